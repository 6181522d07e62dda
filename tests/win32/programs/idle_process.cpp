// Sleeps for a minute: a process for tests to find and end.
#include <windows.h>

int main() {
  Sleep(60000);
  return 7;
}
