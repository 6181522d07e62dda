#pragma once
#include <memory>
#include <set>
#include <vector>

#include "platform/Processes.h"
#include "platform/preview/Pretence.h"
#include "platform/preview/WhatIfFileSystem.h"

namespace kdc::preview {

class WhatIfProcesses : public IProcesses {
 public:
  WhatIfProcesses(IProcesses& processes, WhatIfFiles& files, Pretence& pretence)
      : processes_(processes), files_(files), pretence_(pretence) {}
  // The program is not run. What it would change is known only for the ownership tool.
  Win32Error Start(const ProcessStart& start, std::unique_ptr<IProcess>& out) override;
  bool Snapshot(std::vector<ProcessEntry>& out) override {
    std::vector<ProcessEntry> all;
    if (!processes_.Snapshot(all)) return false;
    out.clear();
    for (auto& entry : all)
      if (!ended_.count(entry.processId)) out.push_back(std::move(entry));
    return true;
  }
  Win32Error OpenAndTerminate(std::uint32_t processId, std::uint32_t) override {
    std::vector<ProcessEntry> running;
    if (!Snapshot(running)) return kErrorInvalidParameter;
    for (const auto& entry : running)
      if (entry.processId == processId) {
        ended_.insert(processId);
        ++pretence_.changes;
        return kErrorSuccess;
      }
    return kErrorInvalidParameter;
  }
  Win32Error OpenOwnToken(std::unique_ptr<IAccessToken>& out) override;
  // No installer of ours runs, so none is waited for.
  MutexWait WaitForMutex(const std::wstring&, std::uint32_t, Win32Error& openError) override {
    openError = kErrorSuccess;
    return MutexWait::Acquired;
  }
  // Only asks: what Windows Installer knows now is what the preview starts from.
  ProductState QueryProductState(const std::wstring& bracedCode) override {
    return processes_.QueryProductState(bracedCode);
  }
  // Holding a mutex changes nothing: a preview is one run at a time too.
  Win32Error CreateNamedMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) override {
    return processes_.CreateNamedMutex(name, out);
  }
  Win32Error CreateAdministratorsMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) override {
    return processes_.CreateAdministratorsMutex(name, out);
  }
  Win32Error MutexOwner(const std::wstring& name, std::wstring& ownerSid) override {
    return processes_.MutexOwner(name, ownerSid);
  }
  bool UserNameSamCompatible(std::wstring& name) override { return processes_.UserNameSamCompatible(name); }
  bool AccountSid(std::wstring& sid) override { return processes_.AccountSid(sid); }
  bool AccountName(const std::wstring& sid, std::wstring& name) override { return processes_.AccountName(sid, name); }
  std::vector<std::wstring> ComputerNames() override { return processes_.ComputerNames(); }

 private:
  IProcesses& processes_;
  WhatIfFiles& files_;
  Pretence& pretence_;
  std::set<std::uint32_t> ended_;
};

}  // namespace kdc::preview
