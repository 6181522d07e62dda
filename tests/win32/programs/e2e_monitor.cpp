// Stands in for the button manager's monitor process: runs until it is ended.
#include <windows.h>

int main() {
  Sleep(INFINITE);
  return 0;
}
