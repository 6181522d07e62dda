#pragma once
// Process seam: start a program and wait for it, list running processes, end one, adjust the
// program's own token, wait for Windows Installer's mutex and ask it about a product, and read the
// account's name and SID.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Win32Values.h"

namespace kdc {

inline constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;  // INFINITE

struct ProcessStart {
  std::wstring applicationName;  // full path of the program; never found by search
  std::wstring commandLine;      // complete command line, argv[0] included
  bool hidden = false;           // STARTF_USESHOWWINDOW with SW_HIDE
  // CREATE_NO_WINDOW: a console tool gets no console, so its output never reaches ours.
  bool noWindow = false;
};

class IProcess {
 public:
  virtual ~IProcess() = default;  // closes the process and thread handles
  // WaitForSingleObject with a time limit; false when the process has not ended by then.
  virtual bool WaitForExit(std::uint32_t timeoutMs) = 0;
  // A MsgWaitForMultipleObjects loop dispatching messages, up to timeoutMs in all (kWaitForever:
  // no limit); false when the process has not ended by then.
  virtual bool WaitForExitPumpingMessages(std::uint32_t timeoutMs) = 0;
  // GetExitCodeProcess once the process has ended.
  virtual bool ExitCode(std::uint32_t& code) = 0;
};

struct ProcessEntry {
  std::uint32_t processId;
  std::wstring exeFile;  // executable file name as the snapshot reports it
};

class IAccessToken {
 public:
  virtual ~IAccessToken() = default;  // CloseHandle
  virtual bool LookupPrivilege(const std::wstring& name, std::uint64_t& luid) = 0;
  // AdjustTokenPrivileges enabling one privilege. kErrorSuccess only when the call succeeded and
  // GetLastError is not ERROR_NOT_ALL_ASSIGNED; otherwise that error.
  virtual Win32Error EnablePrivilege(std::uint64_t luid) = 0;
};

// Something the program holds until it lets go: a named mutex, for the program's life.
class IHeldObject {
 public:
  virtual ~IHeldObject() = default;  // CloseHandle
};

// How a wait on another program's mutex ended.
enum class MutexWait {
  Acquired,   // it was or became free; taken and released at once
  Abandoned,  // its owner ended without releasing it; taken and released at once
  TimedOut,   // still owned when the time was up
  NotOpened,  // it cannot be opened (not there, or not for this account): the error says which
};

// MsiQueryProductStateW of a product code, as far as the run needs it.
enum class ProductState {
  Unknown,    // INSTALLSTATE_UNKNOWN: Windows Installer knows no such product
  Installed,  // any other answer: advertised, installed, for another user, ...
  NotAsked,   // msi.dll or the function cannot be loaded
};

class IProcesses {
 public:
  virtual ~IProcesses() = default;
  virtual Win32Error Start(const ProcessStart& start, std::unique_ptr<IProcess>& out) = 0;
  // CreateToolhelp32Snapshot walk in snapshot order; false when no snapshot can be taken.
  virtual bool Snapshot(std::vector<ProcessEntry>& out) = 0;
  // OpenProcess(PROCESS_TERMINATE); on success TerminateProcess with the exit code and close.
  // Returns OpenProcess's error.
  virtual Win32Error OpenAndTerminate(std::uint32_t processId, std::uint32_t exitCode) = 0;
  // OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY).
  virtual Win32Error OpenOwnToken(std::unique_ptr<IAccessToken>& out) = 0;
  // OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name), then WaitForSingleObject up to
  // timeoutMs; a mutex taken (free or abandoned) is released at once. openError is OpenMutexW's
  // error when it is not opened.
  virtual MutexWait WaitForMutex(const std::wstring& name, std::uint32_t timeoutMs, Win32Error& openError) = 0;
  // MsiQueryProductStateW from the system folder's msi.dll.
  virtual ProductState QueryProductState(const std::wstring& bracedCode) = 0;
  // CreateMutexW(name), not owned, with a DACL for SYSTEM and the administrators only: the new
  // mutex, or kErrorAlreadyExists when one of that name existed (nothing is then held), or the
  // error that kept it from being made or opened.
  virtual Win32Error CreateNamedMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) = 0;
  // CreateMutexW(name) inside the cleaner's private namespace, whose boundary holds the
  // Administrators group (CreatePrivateNamespaceW, else OpenPrivateNamespaceW when it is there):
  // only a token with that group enabled can make or open it, so no ordinary user can take the name
  // first. Errors as CreateNamedMutex; kErrorCallNotImplemented where the system has no private
  // namespaces; kErrorAccessDenied for a token without the group.
  virtual Win32Error CreateAdministratorsMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) = 0;
  // The owner of the named mutex there is (opened with READ_CONTROL), as SID text.
  virtual Win32Error MutexOwner(const std::wstring& name, std::wstring& ownerSid) = 0;
  // GetUserNameExW(NameSamCompatible); false when it fails.
  virtual bool UserNameSamCompatible(std::wstring& name) = 0;
  // The account this process runs as (its token's user), as SID text; false when it cannot be read.
  virtual bool AccountSid(std::wstring& sid) = 0;
  // LookupAccountSidW of a SID given as text: "DOMAIN\\name"; false when the account is unknown.
  virtual bool AccountName(const std::wstring& sid, std::wstring& name) = 0;
  // GetComputerNameExW: the NetBIOS name, the DNS host name and the fully qualified DNS name of this
  // PC, those that can be read.
  virtual std::vector<std::wstring> ComputerNames() = 0;
};

}  // namespace kdc
