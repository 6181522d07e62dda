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

// The path of a "takeown /f "PATH"" command line; empty for any other program or form.
std::wstring TakenOwnershipOf(const ProcessStart& start) {
  const std::wstring program = Folded(start.applicationName);
  const std::wstring tool = L"\\TAKEOWN.EXE";
  if (program.size() < tool.size() || program.compare(program.size() - tool.size(), tool.size(), tool) != 0) return {};
  const std::wstring& line = start.commandLine;
  std::wstring upper = line;
  for (auto& c : upper)
    if (c == L'f') c = L'F';
  const std::size_t open = upper.find(L" /F \"");
  if (open == std::wstring::npos || line.size() < open + 6 || line.back() != L'"') return {};
  return line.substr(open + 5, line.size() - open - 6);
}

}  // namespace

Win32Error WhatIfProcesses::Start(const ProcessStart& start, std::unique_ptr<IProcess>& out) {
  const std::wstring owned = TakenOwnershipOf(start);
  if (!owned.empty()) files_.PretendOwned(owned);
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
