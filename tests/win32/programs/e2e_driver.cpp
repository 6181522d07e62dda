// Drives the cleaner dialog from another process, like a user: e2e_driver <step> [argument]
//   proceed <pane file>  press Proceed, wait until the button reads "Close", write the pane's
//                        text to the file as UTF-16LE and print it as UTF-8
//   save <log file>      press Save, type the file name into the save dialog and confirm it
//                        (a name without extension is expected back with ".txt")
//   close                press Close and wait until the dialog has gone
//   owner                print the full path of the dialog's program and its width ("32" or "64"),
//                        so a test sees which process shows the dialog
//   stage <words>        wait until the stage beside the progress bar begins with the words, and
//                        print it (for a screenshot in the middle of a run)
// Exit code 0 on success; what failed is printed.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/UniqueHandle.h"
#include "resources/ResourceIds.h"

namespace {

constexpr wchar_t kCaption[] = L"Kestrovan Driver File Cleaner";

int Fail(const char* what) {
  std::fprintf(stderr, "e2e_driver: %s\n", what);
  return 1;
}

std::wstring Widen(const char* text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// WM_GETTEXT crosses processes; a hung window must not hang the driver.
std::wstring Text(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 10000, &length)) return L"?";
  std::vector<wchar_t> buffer(length + 1);
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG,
                      10000, &copied);
  return std::wstring(buffer.data(), copied);
}

template <typename Condition>
bool WaitFor(Condition condition, DWORD timeoutMs) {
  for (DWORD waited = 0; waited < timeoutMs; waited += 100) {
    if (condition()) return true;
    Sleep(100);
  }
  return condition();
}

HWND FindCleaner() {
  HWND dialog = nullptr;
  WaitFor([&] { return (dialog = FindWindowW(L"#32770", kCaption)) != nullptr; }, 60000);
  return dialog;
}

void Press(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

int Proceed(HWND dialog, const std::wstring& paneFile) {
  HWND proceed = GetDlgItem(dialog, IDC_PROCEED);
  // A program just started under a loaded machine can be slow to answer its first messages.
  if (!WaitFor([&] { return Text(proceed) == L"Proceed"; }, 30000)) return Fail("the button does not read Proceed");
  Press(dialog, IDC_PROCEED);
  if (!WaitFor([&] { return Text(proceed) == L"Close"; }, 600000)) return Fail("the run did not finish in time");
  // The last lines arrive with the message the completion handler posts.
  std::wstring pane;
  WaitFor(
      [&] {
        pane = Text(GetDlgItem(dialog, IDC_STATUS_PANE));
        return pane.find(L"Driver File") != std::wstring::npos || pane.find(L"No driver files") != std::wstring::npos;
      },
      10000);
  if (!IsWindowEnabled(GetDlgItem(dialog, IDC_SAVE))) return Fail("Save is still disabled");
  kdc::win32::UniqueFileHandle file(
      CreateFileW(paneFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!file) return Fail("cannot write the pane file");
  DWORD written = 0;
  WriteFile(file.get(), pane.data(), static_cast<DWORD>(pane.size() * sizeof(wchar_t)), &written, nullptr);
  file.reset();
  std::string utf8 = Narrow(pane);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  return 0;
}

struct SaveDialogSearch {
  HWND owner;
  HWND found;
};

BOOL CALLBACK FindOwned(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<SaveDialogSearch*>(param);
  wchar_t cls[16] = {};
  GetClassNameW(window, cls, 16);
  if (GetWindow(window, GW_OWNER) == search->owner && IsWindowVisible(window) && lstrcmpW(cls, L"#32770") == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

int Save(HWND dialog, const std::wstring& logFile) {
  DeleteFileW(logFile.c_str());
  Press(dialog, IDC_SAVE);
  SaveDialogSearch search{dialog, nullptr};
  if (!WaitFor(
          [&] {
            EnumWindows(FindOwned, reinterpret_cast<LPARAM>(&search));
            return search.found != nullptr;
          },
          30000))
    return Fail("no save dialog appeared");
  // The file name field: the combo box of the explorer-style dialog, or its plain edit field.
  HWND name = nullptr;
  WaitFor([&] { return (name = GetDlgItem(search.found, 0x47C)) || (name = GetDlgItem(search.found, 0x480)); }, 10000);
  if (!name) return Fail("the save dialog has no file name field");
  SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(logFile.c_str()), SMTO_ABORTIFHUNG, 10000, nullptr);
  PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(search.found, IDOK)));
  if (!WaitFor([&] { return !IsWindow(search.found); }, 30000)) return Fail("the save dialog did not close");
  // A name typed without an extension is saved with the dialog's default one.
  std::wstring expected = logFile;
  if (expected.find(L'.', expected.find_last_of(L'\\') + 1) == std::wstring::npos) expected += L".txt";
  if (!WaitFor([&] { return GetFileAttributesW(expected.c_str()) != INVALID_FILE_ATTRIBUTES; }, 10000))
    return Fail("no log file was written");
  return 0;
}

int Close(HWND dialog) {
  if (!WaitFor([&] { return Text(GetDlgItem(dialog, IDC_PROCEED)) == L"Close"; }, 30000))
    return Fail("the button does not read Close");
  Press(dialog, IDC_PROCEED);
  if (!WaitFor([&] { return !IsWindow(dialog); }, 30000)) return Fail("the dialog did not close");
  return 0;
}

int Stage(HWND dialog, const std::wstring& words) {
  std::wstring stage;
  if (!WaitFor([&] { return (stage = Text(GetDlgItem(dialog, IDC_STAGE))).rfind(words, 0) == 0; }, 600000))
    return Fail("the stage did not come");
  std::printf("%s\n", Narrow(stage).c_str());
  return 0;
}

int Owner(HWND dialog) {
  DWORD pid = 0;
  GetWindowThreadProcessId(dialog, &pid);
  kdc::win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return Fail("cannot open the dialog's process");
  wchar_t image[1024] = {};
  DWORD size = 1024;
  BOOL named = QueryFullProcessImageNameW(process.get(), 0, image, &size);
  BOOL wow64 = FALSE;
  BOOL asked = IsWow64Process(process.get(), &wow64);
  process.reset();
  if (!named || !asked) return Fail("cannot ask the dialog's process its name and width");
  std::printf("%s %s\n", Narrow(image).c_str(), wow64 ? "32" : "64");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail("usage: e2e_driver proceed <pane file> | save <log file> | close");
  HWND dialog = FindCleaner();
  if (!dialog) return Fail("no cleaner dialog found");
  const std::string step = argv[1];
  if (step == "proceed" && argc > 2) return Proceed(dialog, Widen(argv[2]));
  if (step == "save" && argc > 2) return Save(dialog, Widen(argv[2]));
  if (step == "close") return Close(dialog);
  if (step == "owner") return Owner(dialog);
  if (step == "stage" && argc > 2) return Stage(dialog, Widen(argv[2]));
  return Fail("unknown step");
}
