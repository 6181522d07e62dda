// A tiny Windows service for tests: runs until asked to stop. With "--slow-stop" it reports
// STOP_PENDING with a wait hint and check points for about two seconds before it stops.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace {

SERVICE_STATUS_HANDLE g_status;
HANDLE g_stop;
bool g_slowStop;
SERVICE_STATUS g_state = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, NO_ERROR, 0, 0, 0};

void Report(DWORD state, DWORD checkPoint, DWORD waitHint) {
  g_state.dwCurrentState = state;
  g_state.dwCheckPoint = checkPoint;
  g_state.dwWaitHint = waitHint;
  g_state.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  SetServiceStatus(g_status, &g_state);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING, 1, 500);
    SetEvent(g_stop);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_status = RegisterServiceCtrlHandlerExW(L"", Handler, nullptr);
  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Report(SERVICE_RUNNING, 0, 0);
  WaitForSingleObject(g_stop, INFINITE);
  if (g_slowStop)
    for (DWORD i = 2; i < 6; ++i) {
      Sleep(500);
      Report(SERVICE_STOP_PENDING, i, 500);
    }
  Report(SERVICE_STOPPED, 0, 0);
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i)
    if (wcscmp(argv[i], L"--slow-stop") == 0) g_slowStop = true;
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
