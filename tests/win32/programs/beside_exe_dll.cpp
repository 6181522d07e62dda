// A library that sits beside the test programs: the start-up test checks it is no longer found
// by its bare name once library loading is restricted to the system folder.
#include <windows.h>

extern "C" __declspec(dllexport) int BesideExe() { return 7; }
