#include "platform/measure/MeasuredPlatform.h"

#include <utility>

namespace kdc {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Adds the time from its making to its end to a total.
class Stopwatch {
 public:
  explicit Stopwatch(SteadyClock::duration& total) : total_(total), start_(SteadyClock::now()) {}
  ~Stopwatch() { total_ += SteadyClock::now() - start_; }
  Stopwatch(const Stopwatch&) = delete;
  Stopwatch& operator=(const Stopwatch&) = delete;

 private:
  SteadyClock::duration& total_;
  SteadyClock::time_point start_;
};

class CountedEntry : public IOpenEntry {
 public:
  CountedEntry(std::unique_ptr<IOpenEntry> inner, RunCost& cost) : inner_(std::move(inner)), cost_(cost) {}
  bool FinalPath(std::wstring& out) override { return ++cost_.fileCalls, inner_->FinalPath(out); }
  bool Attributes(std::uint32_t& out) override { return ++cost_.fileCalls, inner_->Attributes(out); }
  bool SetAttributes(std::uint32_t attributes) override { return ++cost_.fileCalls, inner_->SetAttributes(attributes); }
  Win32Error Delete() override { return ++cost_.fileCalls, inner_->Delete(); }
  Win32Error DeleteFileInside(const std::wstring& name) override {
    return ++cost_.fileCalls, inner_->DeleteFileInside(name);
  }
  Win32Error OpenFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) override {
    ++cost_.fileCalls;
    return Wrap(inner_->OpenFileInside(name, out), out, cost_);
  }
  IOpenEntry& Innermost() override { return inner_->Innermost(); }
  bool Info(EntryInfo& out) override { return ++cost_.fileCalls, inner_->Info(out); }
  bool SecurityText(std::wstring& out) override { return ++cost_.fileCalls, inner_->SecurityText(out); }
  Win32Error MoveInto(IOpenEntry& folder, const std::wstring& name) override {
    return ++cost_.fileCalls, inner_->MoveInto(folder, name);
  }
  using IOpenEntry::CopyInto;
  Win32Error CopyInto(IOpenEntry& folder, const std::wstring& name, std::unique_ptr<IOpenEntry>* made) override {
    ++cost_.fileCalls;
    const Win32Error error = inner_->CopyInto(folder, name, made);
    if (made) Wrap(error, *made, cost_);
    return error;
  }
  Win32Error WriteNewFileInside(const std::wstring& name, const std::vector<std::uint8_t>& bytes) override {
    return ++cost_.fileCalls, inner_->WriteNewFileInside(name, bytes);
  }
  Win32Error CreateFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) override {
    ++cost_.fileCalls;
    return Wrap(inner_->CreateFileInside(name, out), out, cost_);
  }
  Win32Error Append(const std::uint8_t* data, std::size_t size) override {
    return ++cost_.fileCalls, inner_->Append(data, size);
  }
  Win32Error Flush() override {
    ++cost_.fileCalls, ++cost_.flushes;
    Stopwatch watch(cost_.inFlushes);
    return inner_->Flush();
  }
  Win32Error ReadAt(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) override {
    return ++cost_.fileCalls, inner_->ReadAt(offset, count, out);
  }
  Win32Error CreateFolderInside(const std::wstring& name, const std::wstring& sddl,
                                std::unique_ptr<IOpenEntry>& out) override {
    ++cost_.fileCalls;
    return Wrap(inner_->CreateFolderInside(name, sddl, out), out, cost_);
  }
  Win32Error OpenInside(const std::wstring& name, EntryKind kind, EntryAccess access,
                        std::unique_ptr<IOpenEntry>& out) override {
    ++cost_.fileCalls;
    return Wrap(inner_->OpenInside(name, kind, access, out), out, cost_);
  }
  bool SetInfo(const EntryInfo& info) override { return ++cost_.fileCalls, inner_->SetInfo(info); }
  Win32Error SetSecurityText(const std::wstring& sddl) override {
    return ++cost_.fileCalls, inner_->SetSecurityText(sddl);
  }
  Win32Error Reopen(EntryKind kind, EntryAccess access, std::unique_ptr<IOpenEntry>& out) override {
    ++cost_.fileCalls;
    return Wrap(inner_->Reopen(kind, access, out), out, cost_);
  }
  // The inner entry of an open that succeeded, counted from then on.
  static Win32Error Wrap(Win32Error error, std::unique_ptr<IOpenEntry>& out, RunCost& cost) {
    if (!error && out) out = std::make_unique<CountedEntry>(std::move(out), cost);
    return error;
  }

 private:
  std::unique_ptr<IOpenEntry> inner_;
  RunCost& cost_;
};

class TimedProcess : public IProcess {
 public:
  TimedProcess(std::unique_ptr<IProcess> inner, RunCost& cost) : inner_(std::move(inner)), cost_(cost) {}
  bool WaitForExit(std::uint32_t timeoutMs) override {
    Stopwatch watch(cost_.inChildren);
    return inner_->WaitForExit(timeoutMs);
  }
  bool WaitForExitPumpingMessages(std::uint32_t timeoutMs) override {
    Stopwatch watch(cost_.inChildren);
    return inner_->WaitForExitPumpingMessages(timeoutMs);
  }
  bool ExitCode(std::uint32_t& code) override { return inner_->ExitCode(code); }

 private:
  std::unique_ptr<IProcess> inner_;
  RunCost& cost_;
};

}  // namespace

class MeasuredPlatform::Files : public IFileSystem {
 public:
  Files(IFileSystem& inner, RunCost& cost) : inner_(inner), cost_(cost) {}
  std::uint32_t GetAttributes(const std::wstring& path) override {
    return ++cost_.fileCalls, inner_.GetAttributes(path);
  }
  Win32Error ListEntries(const std::wstring& pattern, std::vector<FindEntry>& out) override {
    ++cost_.fileCalls, ++cost_.listings;
    return inner_.ListEntries(pattern, out);
  }
  Win32Error TryOpen(const std::wstring& path, std::uint32_t access) override {
    return ++cost_.fileCalls, inner_.TryOpen(path, access);
  }
  bool ScheduleDeleteAtRestart(const std::wstring& path) override {
    return ++cost_.fileCalls, inner_.ScheduleDeleteAtRestart(path);
  }
  Win32Error OpenEntry(const std::wstring& path, EntryKind kind, EntryAccess access,
                       std::unique_ptr<IOpenEntry>& out) override {
    ++cost_.fileCalls;
    return CountedEntry::Wrap(inner_.OpenEntry(path, kind, access, out), out, cost_);
  }
  Win32Error HoldFolder(const std::wstring& path, std::unique_ptr<IOpenEntry>& out) override {
    ++cost_.fileCalls;
    return CountedEntry::Wrap(inner_.HoldFolder(path, out), out, cost_);
  }
  bool ReadBytes(const std::wstring& path, std::uint64_t offset, std::size_t count,
                 std::vector<std::uint8_t>& out) override {
    return ++cost_.fileCalls, inner_.ReadBytes(path, offset, count, out);
  }
  Win32Error FolderFinalPath(const std::wstring& path, std::wstring& out) override {
    return ++cost_.fileCalls, inner_.FolderFinalPath(path, out);
  }
  Win32Error ReadSecurity(const std::wstring& path, EntrySecurity& out) override {
    return ++cost_.fileCalls, inner_.ReadSecurity(path, out);
  }
  bool IsProtectedByWindows(const std::wstring& path) override {
    return ++cost_.fileCalls, inner_.IsProtectedByWindows(path);
  }
  bool FreeBytes(const std::wstring& path, std::uint64_t& out) override {
    return ++cost_.fileCalls, inner_.FreeBytes(path, out);
  }

 private:
  IFileSystem& inner_;
  RunCost& cost_;
};

class MeasuredPlatform::Processes : public IProcesses {
 public:
  Processes(IProcesses& inner, RunCost& cost) : inner_(inner), cost_(cost) {}
  Win32Error Start(const ProcessStart& start, std::unique_ptr<IProcess>& out) override {
    const Win32Error error = inner_.Start(start, out);
    if (!error && out) out = std::make_unique<TimedProcess>(std::move(out), cost_);
    return error;
  }
  bool Snapshot(std::vector<ProcessEntry>& out) override { return inner_.Snapshot(out); }
  Win32Error OpenAndTerminate(std::uint32_t processId, std::uint32_t exitCode) override {
    return inner_.OpenAndTerminate(processId, exitCode);
  }
  Win32Error OpenOwnToken(std::unique_ptr<IAccessToken>& out) override { return inner_.OpenOwnToken(out); }
  // Waiting for another installation is no work of the run's own.
  MutexWait WaitForMutex(const std::wstring& name, std::uint32_t timeoutMs, Win32Error& openError) override {
    ++cost_.pauses;
    Stopwatch watch(cost_.inPauses);
    return inner_.WaitForMutex(name, timeoutMs, openError);
  }
  ProductState QueryProductState(const std::wstring& bracedCode) override {
    return inner_.QueryProductState(bracedCode);
  }
  Win32Error CreateNamedMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) override {
    return inner_.CreateNamedMutex(name, out);
  }
  Win32Error CreateAdministratorsMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) override {
    return inner_.CreateAdministratorsMutex(name, out);
  }
  Win32Error MutexOwner(const std::wstring& name, std::wstring& ownerSid) override {
    return inner_.MutexOwner(name, ownerSid);
  }
  bool UserNameSamCompatible(std::wstring& name) override { return inner_.UserNameSamCompatible(name); }
  bool AccountSid(std::wstring& sid) override { return inner_.AccountSid(sid); }
  bool AccountName(const std::wstring& sid, std::wstring& name) override { return inner_.AccountName(sid, name); }
  std::vector<std::wstring> ComputerNames() override { return inner_.ComputerNames(); }

 private:
  IProcesses& inner_;
  RunCost& cost_;
};

class MeasuredPlatform::Clock : public IClock {
 public:
  Clock(IClock& inner, RunCost& cost) : inner_(inner), cost_(cost) {}
  std::uint32_t TickCount() override { return inner_.TickCount(); }
  void Sleep(std::uint32_t ms) override {
    ++cost_.pauses;
    Stopwatch watch(cost_.inPauses);
    inner_.Sleep(ms);
  }

 private:
  IClock& inner_;
  RunCost& cost_;
};

MeasuredPlatform::MeasuredPlatform(Platform inner)
    : inner_(inner),
      files_(std::make_unique<Files>(inner.files, cost_)),
      processes_(std::make_unique<Processes>(inner.processes, cost_)),
      clock_(std::make_unique<Clock>(inner.clock, cost_)) {}

MeasuredPlatform::~MeasuredPlatform() = default;

Platform MeasuredPlatform::platform() {
  return Platform{inner_.registry, *files_, *processes_,        inner_.services,     inner_.devices,
                  inner_.folders,  *clock_, inner_.driverStore, inner_.systemRestore, inner_.events};
}

}  // namespace kdc
