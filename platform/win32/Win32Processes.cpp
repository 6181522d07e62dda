/*
 * Starts, lists and ends processes, enables token privileges, creates, waits on and inspects named
 * mutexes, and answers questions about accounts, computer names and installed products. What has
 * to outlast a call is handed out on success as an interface pointer that owns its handles, so a
 * process, token or mutex is held just as long as the caller keeps the object. Failures come back
 * as a Win32 error, false or an enum value. Calls that some systems lack are looked up at run
 * time, and their absence is reported as an ordinary result.
 */
#include "platform/win32/Win32Processes.h"

#define SECURITY_WIN32
#include <windows.h>
#include <aclapi.h>
#include <security.h>
#include <tlhelp32.h>
#include <sddl.h>

#include <vector>

#include "platform/win32/SidText.h"
#include "platform/win32/SystemLibrary.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {
namespace {

// Timeouts are passed to the Win32 waits unchanged, so the two constants must be the same value.
static_assert(kWaitForever == INFINITE);

// Owns both handles of a started process. Destroying it lets go of the handles and leaves the
// process running.
class Process : public IProcess {
 public:
  Process(UniqueHandle process, UniqueHandle thread) : process_(std::move(process)), thread_(std::move(thread)) {}
  // False covers a timeout, a failed wait and a missing handle alike. A timeout of 0 only asks
  // whether the process has already ended.
  bool WaitForExit(std::uint32_t timeoutMs) override {
    return process_ && ::WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
  }
  // Waits as WaitForExit does, but also wakes for window messages, dispatches them and waits again
  // for the time that remains.
  bool WaitForExitPumpingMessages(std::uint32_t timeoutMs) override {
    if (!process_) return false;
    HANDLE handle = process_.get();
    const ULONGLONG start = ::GetTickCount64();
    // Keep the thread's queue served while an installer runs for minutes.
    for (;;) {
      DWORD left = INFINITE;
      if (timeoutMs != INFINITE) {
        // Worked out anew on each round, so a stream of messages can't stretch the wait: with a
        // timeout of 5000 and 1200 ms gone, 3800 are left. Once the time is used up the value is
        // 0, not a wrapped unsigned difference, and the handle is polled one last time.
        const ULONGLONG waited = ::GetTickCount64() - start;
        left = waited >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - waited);
      }
      // With one handle in the list, WAIT_OBJECT_0 means the process ended and WAIT_OBJECT_0 + 1
      // means the queue has input.
      const DWORD woken = ::MsgWaitForMultipleObjects(1, &handle, FALSE, left, QS_ALLINPUT);
      if (woken == WAIT_OBJECT_0) return true;
      if (woken != WAIT_OBJECT_0 + 1) return false;  // the time is up, or the wait failed
      MSG msg;
      // The queue is emptied before the next wait, because that wait wakes for new input only and
      // would sleep over messages already seen but left behind.
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
  }
  // A process that is still running gives true with STILL_ACTIVE (259) as its code, so ask only
  // after a wait has reported the exit.
  bool ExitCode(std::uint32_t& code) override {
    DWORD value = 0;
    if (!process_ || !::GetExitCodeProcess(process_.get(), &value)) return false;
    code = value;
    return true;
  }

 private:
  UniqueHandle process_;
  UniqueHandle thread_;
};

class Token : public IAccessToken {
 public:
  explicit Token(UniqueHandle token) : token_(std::move(token)) {}
  bool LookupPrivilege(const std::wstring& name, std::uint64_t& luid) override {
    LUID value = {};
    if (!::LookupPrivilegeValueW(nullptr, name.c_str(), &value)) return false;
    // High part above low part: 1 and 0x14 become 0x100000014. EnablePrivilege splits the value
    // the same way.
    luid = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(value.HighPart)) << 32) | value.LowPart;
    return true;
  }
  // Switches on a privilege the token already holds; it can't add one. A privilege that is not
  // held comes back as ERROR_NOT_ALL_ASSIGNED.
  Win32Error EnablePrivilege(std::uint64_t luid) override {
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid.LowPart = static_cast<DWORD>(luid);
    privileges.Privileges[0].Luid.HighPart = static_cast<LONG>(luid >> 32);
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!::AdjustTokenPrivileges(token_.get(), FALSE, &privileges, sizeof(privileges), nullptr, nullptr))
      return ::GetLastError();
    // The call succeeds even when the privilege was not granted; only the last error says so.
    DWORD error = ::GetLastError();
    return error == ERROR_NOT_ALL_ASSIGNED ? error : ERROR_SUCCESS;
  }

 private:
  UniqueHandle token_;
};

}  // namespace

Win32Error Win32Processes::Start(const ProcessStart& start, std::unique_ptr<IProcess>& out) {
  if (start.applicationName.empty()) return ERROR_INVALID_PARAMETER;  // never a search-path start
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  if (start.hidden) {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  UniqueProcessInformation info;
  std::vector<wchar_t> commandLine(start.commandLine.begin(), start.commandLine.end());
  commandLine.push_back(L'\0');  // CreateProcessW may write into its command line
  const DWORD flags = start.noWindow ? CREATE_NO_WINDOW : 0;
  // The child starts in the system folder instead of inheriting this process's current directory.
  // If that folder can't be found, the null passed below makes it inherit after all.
  const std::wstring folder = SystemFolderPath();
  if (!::CreateProcessW(start.applicationName.c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, info.put()))
    return ::GetLastError();
  // Ownership moves out of info here, so each handle has a single owner from now on.
  const PROCESS_INFORMATION started = info.release();
  UniqueHandle process(started.hProcess), thread(started.hThread);
  out = std::make_unique<Process>(std::move(process), std::move(thread));
  return ERROR_SUCCESS;
}

bool Win32Processes::Snapshot(std::vector<ProcessEntry>& out) {
  // A failed snapshot is INVALID_HANDLE_VALUE and not null, so it is held in the same wrapper as a
  // CreateFileW handle.
  UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
  if (!snapshot) return false;
  // Cleared only once the snapshot exists, so a failure leaves the caller's list as it was.
  out.clear();
  PROCESSENTRY32W entry = {};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
    out.push_back({entry.th32ProcessID, entry.szExeFile});
  return true;
}

Win32Error Win32Processes::OpenAndTerminate(std::uint32_t processId, std::uint32_t exitCode) {
  UniqueHandle process(::OpenProcess(PROCESS_TERMINATE, FALSE, processId));
  if (!process) return ::GetLastError();
  ::TerminateProcess(process.get(), exitCode);
  return ERROR_SUCCESS;
}

Win32Error Win32Processes::OpenOwnToken(std::unique_ptr<IAccessToken>& out) {
  UniqueHandle token;
  // Adjusting is the right EnablePrivilege needs on this token.
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.put()))
    return ::GetLastError();
  out = std::make_unique<Token>(std::move(token));
  return ERROR_SUCCESS;
}

// openError carries the reason for NotOpened, whether the open or the wait failed; with the other
// answers it is ERROR_SUCCESS.
MutexWait Win32Processes::WaitForMutex(const std::wstring& name, std::uint32_t timeoutMs, Win32Error& openError) {
  // Holding a handle to a mutex says nothing about its owner: only a wait on it tells whether it is
  // owned. A mutex taken is released at once, so no installation is kept from starting.
  UniqueHandle mutex(::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
  if (!mutex) {
    openError = ::GetLastError();
    return MutexWait::NotOpened;
  }
  openError = ERROR_SUCCESS;
  switch (::WaitForSingleObject(mutex.get(), timeoutMs)) {
    case WAIT_OBJECT_0:
      ::ReleaseMutex(mutex.get());
      return MutexWait::Acquired;
    // The owning thread ended without releasing the mutex. The wait still makes this thread the
    // owner, so it must be released here too.
    case WAIT_ABANDONED:
      ::ReleaseMutex(mutex.get());
      return MutexWait::Abandoned;
    case WAIT_TIMEOUT:
      return MutexWait::TimedOut;
    default:
      openError = ::GetLastError();
      return MutexWait::NotOpened;
  }
}

ProductState Win32Processes::QueryProductState(const std::wstring& bracedCode) {
  constexpr int kInstallStateUnknown = -1;  // INSTALLSTATE_UNKNOWN
  using MsiQueryProductStateWFunction = int(WINAPI*)(LPCWSTR);
  // Looked up on the first call and kept, a failed lookup included, so the answer then stays
  // NotAsked for the life of the process.
  static const auto query = SystemFunction<MsiQueryProductStateWFunction>(L"msi.dll", "MsiQueryProductStateW");
  if (!query) return ProductState::NotAsked;
  // Installed is meant broadly: a product that is only advertised, or installed for another user,
  // counts as well.
  return query(bracedCode.c_str()) == kInstallStateUnknown ? ProductState::Unknown : ProductState::Installed;
}

namespace {

// Keeps a mutex in existence, and its name taken, until destroyed. The mutex itself is not owned
// by any thread through this.
class HeldHandle : public IHeldObject {
 public:
  explicit HeldHandle(UniqueHandle handle) : handle_(std::move(handle)) {}

 private:
  UniqueHandle handle_;
};

// Only SYSTEM and the administrators may open what is made with it.
constexpr wchar_t kAdministratorsOnly[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";

// Succeeds only when this call made the mutex. One that already exists is closed again and
// reported as ERROR_ALREADY_EXISTS, so its lifetime is not prolonged.
Win32Error MakeMutex(const std::wstring& name, UniqueHandle& mutex) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1, &descriptor,
                                                              nullptr))
    return ::GetLastError();
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  mutex.reset(::CreateMutexW(&attributes, FALSE, name.c_str()));
  // Read before LocalFree can change it, and read on success too: a valid handle with
  // ERROR_ALREADY_EXISTS means that an existing mutex was opened.
  const DWORD error = ::GetLastError();
  ::LocalFree(descriptor);
  if (!mutex) return error;
  if (error == ERROR_ALREADY_EXISTS) {
    mutex.reset();
    return ERROR_ALREADY_EXISTS;
  }
  return ERROR_SUCCESS;
}

// Looked up at run time: systems without private namespaces (and Wine) lack some of these.
struct NamespaceCalls {
  using CreateBoundary = HANDLE(WINAPI*)(LPCWSTR, ULONG);
  using AddSid = BOOL(WINAPI*)(HANDLE*, PSID);
  using DeleteBoundary = VOID(WINAPI*)(HANDLE);
  using CreateNamespace = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LPVOID, LPCWSTR);
  using OpenNamespace = HANDLE(WINAPI*)(LPVOID, LPCWSTR);
  using CloseNamespace = BOOLEAN(WINAPI*)(HANDLE, ULONG);
  // Must stay ahead of the pointers below: members are initialised in declaration order, and each
  // lookup uses this handle.
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  CreateBoundary createBoundary = ProcAddress<CreateBoundary>(kernel, "CreateBoundaryDescriptorW");
  AddSid addSid = ProcAddress<AddSid>(kernel, "AddSIDToBoundaryDescriptor");
  DeleteBoundary deleteBoundary = ProcAddress<DeleteBoundary>(kernel, "DeleteBoundaryDescriptor");
  CreateNamespace createNamespace = ProcAddress<CreateNamespace>(kernel, "CreatePrivateNamespaceW");
  OpenNamespace openNamespace = ProcAddress<OpenNamespace>(kernel, "OpenPrivateNamespaceW");
  CloseNamespace closeNamespace = ProcAddress<CloseNamespace>(kernel, "ClosePrivateNamespace");
  // The calls are only of use as a set, so one missing counts as all missing.
  bool Complete() const {
    return createBoundary && addSid && deleteBoundary && createNamespace && openNamespace && closeNamespace;
  }
};

// The namespace stays while a handle to it is open; the mutex inside it is held with it.
class HeldInNamespace : public IHeldObject {
 public:
  HeldInNamespace(NamespaceCalls::CloseNamespace close, HANDLE space, UniqueHandle mutex)
      : close_(close), space_(space), mutex_(std::move(mutex)) {}
  ~HeldInNamespace() override {
    // The mutex goes before the namespace it lives in. Left to member destruction, it would be
    // closed only after this body had run.
    mutex_.reset();
    // Flag 0 closes this handle without destroying the namespace, which another run may have open.
    close_(space_, 0);
  }

 private:
  NamespaceCalls::CloseNamespace close_;
  HANDLE space_;
  UniqueHandle mutex_;
};

// Both the boundary's name and the namespace's alias.
constexpr wchar_t kNamespaceName[] = L"KestrovanDriverFileCleaner";

}  // namespace

Win32Error Win32Processes::CreateNamedMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) {
  UniqueHandle mutex;
  if (const Win32Error error = MakeMutex(name, mutex)) return error;
  out = std::make_unique<HeldHandle>(std::move(mutex));
  return ERROR_SUCCESS;
}

// Makes the mutex inside a private namespace whose boundary requires the administrators' SID, so a
// process without that SID in its token can't open the namespace or take the name first.
Win32Error Win32Processes::CreateAdministratorsMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) {
  static const NamespaceCalls calls;
  if (!calls.Complete()) return ERROR_CALL_NOT_IMPLEMENTED;
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = sizeof(administrators);
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize)) return ::GetLastError();
  HANDLE boundary = calls.createBoundary(kNamespaceName, 0);
  if (!boundary) return ::GetLastError();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  HANDLE space = nullptr;
  DWORD error = ERROR_SUCCESS;
  // The boundary is passed by address because the call may change the handle; the later calls must
  // use it as it stands afterwards.
  if (!calls.addSid(&boundary, administrators) ||
      !::ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdministratorsOnly, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
    error = ::GetLastError();
  } else {
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    space = calls.createNamespace(&attributes, boundary, kNamespaceName);
    // Another run of the cleaner made it: open it, and its mutex answers whether that run still goes.
    if (!space && ::GetLastError() == ERROR_ALREADY_EXISTS) space = calls.openNamespace(boundary, kNamespaceName);
    // Holds the error of whichever call failed last, create or open, saved before the cleanup
    // below can overwrite it.
    if (!space) error = ::GetLastError();
    ::LocalFree(descriptor);
  }
  // The boundary serves only to make or find the namespace, so it is freed on success and failure
  // alike.
  calls.deleteBoundary(boundary);
  if (!space) return error;
  UniqueHandle mutex;
  // An object in a private namespace is named by the alias, a backslash and its own name. Nothing
  // owns the namespace handle yet, so a failure, an existing mutex included, has to close it by
  // hand.
  if ((error = MakeMutex(std::wstring(kNamespaceName) + L"\\" + name, mutex))) {
    calls.closeNamespace(space, 0);
    return error;
  }
  out = std::make_unique<HeldInNamespace>(calls.closeNamespace, space, std::move(mutex));
  return ERROR_SUCCESS;
}

Win32Error Win32Processes::MutexOwner(const std::wstring& name, std::wstring& ownerSid) {
  UniqueHandle mutex(::OpenMutexW(READ_CONTROL, FALSE, name.c_str()));
  if (!mutex) return ::GetLastError();
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The owner points into the descriptor, so it is turned into text before the descriptor is
  // freed.
  const DWORD error = ::GetSecurityInfo(mutex.get(), SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                        nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return error;
  const bool read = owner && SidText(owner, ownerSid);
  ::LocalFree(descriptor);
  // Covers both a mutex without an owner and an owner that could not be written as text.
  return read ? ERROR_SUCCESS : ERROR_INVALID_SID;
}

bool Win32Processes::UserNameSamCompatible(std::wstring& name) {
  using GetUserNameExWFunction = BOOLEAN(WINAPI*)(EXTENDED_NAME_FORMAT, LPWSTR, PULONG);
  static const auto getUserNameEx = SystemFunction<GetUserNameExWFunction>(L"secur32.dll", "GetUserNameExW");
  if (!getUserNameEx) return false;
  wchar_t buffer[260] = {};
  ULONG size = 260;
  if (!getUserNameEx(NameSamCompatible, buffer, &size)) return false;
  name = buffer;
  return true;
}

bool Win32Processes::AccountSid(std::wstring& sid) {
  UniqueHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  // The first call has no buffer and is expected to fail, so its result is ignored; a size still
  // at 0 afterwards is the sign of a real failure.
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return false;
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return false;
  // The SID lies inside the buffer, so it has to be converted while the buffer is alive.
  return SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid);
}

bool Win32Processes::AccountName(const std::wstring& sid, std::wstring& name) {
  PSID binary = nullptr;
  if (!::ConvertStringSidToSidW(sid.c_str(), &binary)) return false;
  wchar_t account[256] = {}, domain[256] = {};
  DWORD accountSize = 256, domainSize = 256;
  SID_NAME_USE use;
  const BOOL found = ::LookupAccountSidW(nullptr, binary, account, &accountSize, domain, &domainSize, &use);
  ::LocalFree(binary);
  if (!found) return false;
  // Domain BUILTIN and account Administrators give BUILTIN\Administrators; without a domain the
  // account stands alone, with no leading backslash.
  name = domain[0] ? std::wstring(domain) + L"\\" + account : std::wstring(account);
  return true;
}

std::vector<std::wstring> Win32Processes::ComputerNames() {
  std::vector<std::wstring> names;
  for (COMPUTER_NAME_FORMAT format : {ComputerNameNetBIOS, ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
    wchar_t buffer[256] = {};
    DWORD size = 256;
    // A form that can't be read or is empty is left out, so the list may be empty. Equal names are
    // kept, so it may also hold duplicates.
    if (::GetComputerNameExW(format, buffer, &size) && buffer[0]) names.emplace_back(buffer);
  }
  return names;
}

}  // namespace kdc::win32
