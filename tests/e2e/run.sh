#!/usr/bin/env bash
# End-to-end tests: the dialog scenario with assertions (scenario.sh), then the command line for
# administrators (quiet.sh), each under its own X server.
cd "$(dirname "$0")" || exit 2
timeout 1500 ./scenario.sh test
dialog=$?
timeout 900 ./with-display.sh ./quiet.sh
quiet=$?
echo "end to end: dialog scenario exit $dialog, command-line scenario exit $quiet"
[ $dialog -eq 0 ] && [ $quiet -eq 0 ]
