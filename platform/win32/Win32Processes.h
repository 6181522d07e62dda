/*
 * Declares the Windows implementation of the IProcesses interface. It has no fields; whatever must
 * outlast a call, such as a started process, a token or a held mutex, goes to the caller as a
 * unique_ptr.
 */
#pragma once
#include "platform/Processes.h"

namespace kdc::win32 {

class Win32Processes : public IProcesses {
 public:
  Win32Error Start(const ProcessStart& start, std::unique_ptr<IProcess>& out) override;
  bool Snapshot(std::vector<ProcessEntry>& out) override;
  Win32Error OpenAndTerminate(std::uint32_t processId, std::uint32_t exitCode) override;
  Win32Error OpenOwnToken(std::unique_ptr<IAccessToken>& out) override;
  MutexWait WaitForMutex(const std::wstring& name, std::uint32_t timeoutMs, Win32Error& openError) override;
  ProductState QueryProductState(const std::wstring& bracedCode) override;
  Win32Error CreateNamedMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) override;
  // Answers ERROR_CALL_NOT_IMPLEMENTED where Windows lacks the private namespace calls, so a
  // caller must be ready to go on without this mutex.
  Win32Error CreateAdministratorsMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) override;
  Win32Error MutexOwner(const std::wstring& name, std::wstring& ownerSid) override;
  bool UserNameSamCompatible(std::wstring& name) override;
  bool AccountSid(std::wstring& sid) override;
  bool AccountName(const std::wstring& sid, std::wstring& name) override;
  std::vector<std::wstring> ComputerNames() override;
};

}  // namespace kdc::win32
