#pragma once
// The programs' version, kept here only: the version resource, the usage text, the first line of a
// quiet run and the release archive's name (tools/version.sh) all take it from this file. Plain
// preprocessor text, so that the resource compiler, C++ and the shell read it alike.
#define KDC_VERSION_MAJOR 1
#define KDC_VERSION_MINOR 0
#define KDC_VERSION_PATCH 0
#define KDC_VERSION_BUILD 0

#define KDC_VERSION_QUOTE(text) #text
#define KDC_VERSION_TEXT_OF(major, minor, patch, build) KDC_VERSION_QUOTE(major.minor.patch.build)
// "1.0.0.0"
#define KDC_VERSION_TEXT KDC_VERSION_TEXT_OF(KDC_VERSION_MAJOR, KDC_VERSION_MINOR, KDC_VERSION_PATCH, KDC_VERSION_BUILD)
