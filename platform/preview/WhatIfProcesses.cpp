#include "platform/preview/WhatIfProcesses.h"

namespace kdc::preview {
namespace {

// A program that "ran" instantly and succeeded; what it would have changed is not known here.
class PretendedProcess : public IProcess {
 public:
  bool WaitForExit(std::uint32_t) override { return true; }
  bool WaitForExitPumpingMessages(std::uint32_t) override { return true; }
  bool ExitCode(std::uint32_t& code) override {
    code = 0;
    return true;
  }
};

class PretendedToken : public IAccessToken {
 public:
  explicit PretendedToken(std::unique_ptr<IAccessToken> token) : token_(std::move(token)) {}
  bool LookupPrivilege(const std::wstring& name, std::uint64_t& luid) override {
    return token_->LookupPrivilege(name, luid);
  }
  Win32Error EnablePrivilege(std::uint64_t) override { return kErrorSuccess; }

 private:
  std::unique_ptr<IAccessToken> token_;
};

}  // namespace

Win32Error WhatIfProcesses::Start(const ProcessStart&, std::unique_ptr<IProcess>& out) {
  ++pretence_.changes;
  out = std::make_unique<PretendedProcess>();
  return kErrorSuccess;
}

Win32Error WhatIfProcesses::OpenOwnToken(std::unique_ptr<IAccessToken>& out) {
  std::unique_ptr<IAccessToken> inner;
  if (Win32Error error = processes_.OpenOwnToken(inner)) return error;
  out = std::make_unique<PretendedToken>(std::move(inner));
  return kErrorSuccess;
}

}  // namespace kdc::preview
