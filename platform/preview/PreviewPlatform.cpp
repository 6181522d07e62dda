#include "platform/preview/PreviewPlatform.h"

#include <map>
#include <optional>
#include <set>

namespace kdc {
namespace {

// One spelling per path: names compare without regard to letter case, and doubled or closing
// backslashes name the same folder as the plain path.
std::wstring Folded(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c == L'\\' && !out.empty() && out.back() == L'\\') continue;
    out += (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
  }
  while (out.size() > 1 && out.back() == L'\\') out.pop_back();
  return out;
}

// Paths whose removal was pretended; a path is gone when it or any folder above it is.
class GoneSet {
 public:
  void Add(const std::wstring& path) { gone_.insert(Folded(path)); }
  bool Contains(const std::wstring& path) const {
    if (gone_.empty()) return false;
    const std::wstring folded = Folded(path);
    for (std::size_t end = folded.size(); end != std::wstring::npos && end > 0; end = folded.rfind(L'\\', end - 1)) {
      if (gone_.count(folded.substr(0, end))) return true;
      if (end == 0) break;
    }
    return false;
  }

 private:
  std::set<std::wstring> gone_;
};

struct Pretence {
  int changes = 0;
};

class WhatIfFiles : public IFileSystem {
 public:
  WhatIfFiles(IFileSystem& files, Pretence& pretence) : files_(files), pretence_(pretence) {}

  std::uint32_t GetAttributes(const std::wstring& path) override {
    if (gone_.Contains(path)) return kInvalidFileAttributes;
    const std::uint32_t attributes = files_.GetAttributes(path);
    auto changed = attributes_.find(Folded(path));
    if (attributes == kInvalidFileAttributes || changed == attributes_.end()) return attributes;
    // SetFileAttributesW keeps the directory and link bits; they are not attributes one sets.
    return (attributes & (kFileAttributeDirectory | kFileAttributeReparsePoint)) | changed->second;
  }
  bool PathExists(const std::wstring& path) override { return !gone_.Contains(path) && files_.PathExists(path); }
  bool FindEntries(const std::wstring& pattern, std::vector<FindEntry>& out) override {
    const std::size_t slash = pattern.rfind(L'\\');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : pattern.substr(0, slash);
    if (!folder.empty() && gone_.Contains(folder)) return false;
    std::vector<FindEntry> all;
    if (!files_.FindEntries(pattern, all)) return false;
    out.clear();
    for (auto& entry : all)
      if (entry.name == L"." || entry.name == L".." || !gone_.Contains(folder + L"\\" + entry.name))
        out.push_back(std::move(entry));
    return !out.empty();  // FindFirstFileW fails when nothing matches
  }
  bool DeleteOneFile(const std::wstring& path) override {
    const std::uint32_t attributes = GetAttributes(path);
    if (attributes == kInvalidFileAttributes || (attributes & (kFileAttributeDirectory | kFileAttributeReadOnly)))
      return false;
    if (!CouldOpen(path, kDelete)) return false;
    return Pretend(path);
  }
  bool SetAttributes(const std::wstring& path, std::uint32_t attributes) override {
    if (GetAttributes(path) == kInvalidFileAttributes || !CouldOpen(path, kFileWriteAttributes)) return false;
    attributes_[Folded(path)] = attributes == kFileAttributeNormal ? 0 : attributes;
    ++pretence_.changes;
    return true;
  }
  bool RemoveEmptyFolder(const std::wstring& path) override {
    const std::uint32_t attributes = GetAttributes(path);
    if (attributes == kInvalidFileAttributes || !(attributes & kFileAttributeDirectory) ||
        (attributes & kFileAttributeReadOnly) || !CouldOpen(path, kDelete))
      return false;
    std::vector<FindEntry> entries;
    // A link is removed as itself, whatever it points to; a real folder must be empty.
    if (!(attributes & kFileAttributeReparsePoint) && FindEntries(path + L"\\*.*", entries))
      for (const auto& entry : entries)
        if (entry.name != L"." && entry.name != L"..") return false;
    return Pretend(path);
  }
  // Asked for what a deletion could not take now: it stays in place until Windows restarts.
  bool ScheduleDeleteAtRestart(const std::wstring& path) override {
    if (GetAttributes(path) == kInvalidFileAttributes) return false;
    ++pretence_.changes;
    return true;
  }
  bool ReadBytes(const std::wstring& path, std::uint64_t offset, std::size_t count,
                 std::vector<std::uint8_t>& out) override {
    return !gone_.Contains(path) && files_.ReadBytes(path, offset, count, out);
  }
  Win32Error TryOpen(const std::wstring& path, std::uint32_t access) override {
    if (gone_.Contains(path)) return kErrorFileNotFound;
    return files_.TryOpen(path, access);
  }

  // The run takes ownership of a path and grants itself full access before it deletes it.
  void PretendOwned(const std::wstring& path) { owned_.insert(Folded(path)); }

  Win32Error OpenEntry(const std::wstring& path, EntryKind kind, EntryAccess access,
                       std::unique_ptr<IOpenEntry>& out) override;
  // Nothing is deleted, so nothing needs guarding: looked at as a folder opened for deletion.
  Win32Error HoldFolder(const std::wstring& path, std::unique_ptr<IOpenEntry>& out) override {
    return OpenEntry(path, EntryKind::Folder, EntryAccess::Delete, out);
  }

 private:
  friend class WhatIfEntry;
  // What the real call would meet when it opens the entry: a file someone holds open stays in
  // use whatever the run does; a denial is lifted by taking ownership first.
  bool CouldOpen(const std::wstring& path, std::uint32_t access) {
    const Win32Error error = files_.TryOpen(path, access);
    return error == kErrorSuccess || (error == kErrorAccessDenied && owned_.count(Folded(path)));
  }
  bool Pretend(const std::wstring& path) {
    gone_.Add(path);
    ++pretence_.changes;
    return true;
  }
  IFileSystem& files_;
  Pretence& pretence_;
  GoneSet gone_;
  std::map<std::wstring, std::uint32_t> attributes_;
  std::set<std::wstring> owned_;
};

// The real entry, opened only to look at it; its deletion and attribute change are pretended.
class WhatIfEntry : public IOpenEntry {
 public:
  WhatIfEntry(WhatIfFiles& files, std::unique_ptr<IOpenEntry> entry, std::wstring path)
      : files_(files), entry_(std::move(entry)), path_(std::move(path)) {}
  bool FinalPath(std::wstring& out) override { return entry_->FinalPath(out); }
  bool Attributes(std::uint32_t& out) override { return entry_->Attributes(out); }
  bool SetAttributes(std::uint32_t attributes) override { return files_.SetAttributes(path_, attributes); }
  Win32Error Delete() override {
    const std::uint32_t attributes = files_.GetAttributes(path_);
    if (attributes == kInvalidFileAttributes || (attributes & kFileAttributeReadOnly)) return kErrorAccessDenied;
    std::vector<FindEntry> entries;
    // A link goes as itself, whatever it points to; a real folder must be empty.
    if ((attributes & kFileAttributeDirectory) && !(attributes & kFileAttributeReparsePoint) &&
        files_.FindEntries(path_ + L"\\*.*", entries))
      for (const auto& entry : entries)
        if (entry.name != L"." && entry.name != L"..") return kErrorDirNotEmpty;
    files_.Pretend(path_);
    return kErrorSuccess;
  }
  Win32Error DeleteFileInside(const std::wstring& name) override {
    const std::wstring path = path_ + L"\\" + name;
    const std::uint32_t attributes = files_.GetAttributes(path);
    if (attributes == kInvalidFileAttributes) return kErrorFileNotFound;
    if (attributes & (kFileAttributeDirectory | kFileAttributeReadOnly)) return kErrorAccessDenied;
    if (!files_.CouldOpen(path, kDelete)) return files_.files_.TryOpen(path, kDelete);
    files_.Pretend(path);
    return kErrorSuccess;
  }
  Win32Error OpenFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) override {
    const std::wstring path = path_ + L"\\" + name;
    const std::uint32_t attributes = files_.GetAttributes(path);
    if (attributes == kInvalidFileAttributes) return kErrorFileNotFound;
    if (attributes & kFileAttributeDirectory) return kErrorAccessDenied;
    if (!files_.CouldOpen(path, kDelete)) return files_.files_.TryOpen(path, kDelete);
    std::unique_ptr<IOpenEntry> entry;
    if (Win32Error error = files_.files_.OpenEntry(path, EntryKind::File, EntryAccess::Query, entry)) return error;
    out = std::make_unique<WhatIfEntry>(files_, std::move(entry), path);
    return kErrorSuccess;
  }

 private:
  WhatIfFiles& files_;
  std::unique_ptr<IOpenEntry> entry_;
  std::wstring path_;
};

Win32Error WhatIfFiles::OpenEntry(const std::wstring& path, EntryKind kind, EntryAccess access,
                                  std::unique_ptr<IOpenEntry>& out) {
  if (gone_.Contains(path)) return kErrorFileNotFound;
  std::unique_ptr<IOpenEntry> entry;
  // Asked for looking only: nothing below this layer can be deleted through it.
  if (Win32Error error = files_.OpenEntry(path, kind, EntryAccess::Query, entry)) return error;
  // What the real open for deletion would meet, learnt by an open that is closed at once.
  if (access == EntryAccess::Delete) {
    const std::uint32_t rights = kDelete | (kind == EntryKind::Folder ? kFileWriteAttributes : 0);
    const Win32Error error = files_.TryOpen(path, rights);
    if (error != kErrorSuccess && !(error == kErrorAccessDenied && owned_.count(Folded(path)))) return error;
  }
  out = std::make_unique<WhatIfEntry>(*this, std::move(entry), path);
  return kErrorSuccess;
}

std::wstring JoinKey(const std::wstring& path, const std::wstring& name) {
  return path.empty() ? name : name.empty() ? path : path + L"\\" + name;
}

class WhatIfRegistry;

class WhatIfKey : public IRegKey {
 public:
  WhatIfKey(WhatIfRegistry& registry, std::unique_ptr<IRegKey> key, RegRoot root, std::wstring path)
      : registry_(registry), key_(std::move(key)), root_(root), path_(std::move(path)) {}
  Win32Error OpenSubKey(const std::wstring& path, std::uint32_t access, std::unique_ptr<IRegKey>& out) override;
  Win32Error EnumSubKey(std::uint32_t index, std::uint32_t capacity, std::wstring& name) override;
  Win32Error QueryString(const std::wstring& name, std::uint32_t capacity, std::wstring& value,
                         RegValueType& type) override {
    return key_->QueryString(name, capacity, value, type);
  }
  Win32Error DeleteSubKey(const std::wstring& name, bool useDeleteKeyEx) override;

 private:
  WhatIfRegistry& registry_;
  std::unique_ptr<IRegKey> key_;
  RegRoot root_;
  std::wstring path_;
};

class WhatIfRegistry : public IRegistry {
 public:
  WhatIfRegistry(IRegistry& registry, Pretence& pretence) : registry_(registry), pretence_(pretence) {}

  Win32Error OpenKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                     std::unique_ptr<IRegKey>& out) override {
    if (Gone(root, path)) return kErrorFileNotFound;
    std::unique_ptr<IRegKey> inner;
    // With the access the real run asks for, so a key it could not open fails here too. Opening
    // changes nothing, and this layer never calls a changing operation on what it opened.
    Win32Error error = registry_.OpenKey(root, path, access, inner);
    if (error == kErrorSuccess) out = std::make_unique<WhatIfKey>(*this, std::move(inner), root, path);
    return error;
  }
  bool HasRegDeleteKeyEx() override { return registry_.HasRegDeleteKeyEx(); }

  bool Gone(RegRoot root, const std::wstring& path) const { return gone_[static_cast<int>(root)].Contains(path); }
  void Pretend(RegRoot root, const std::wstring& path) {
    gone_[static_cast<int>(root)].Add(path);
    ++pretence_.changes;
  }

 private:
  IRegistry& registry_;
  Pretence& pretence_;
  GoneSet gone_[5];  // one per root
};

Win32Error WhatIfKey::OpenSubKey(const std::wstring& path, std::uint32_t access, std::unique_ptr<IRegKey>& out) {
  const std::wstring full = JoinKey(path_, path);
  if (registry_.Gone(root_, full)) return kErrorFileNotFound;
  std::unique_ptr<IRegKey> inner;
  Win32Error error = key_->OpenSubKey(path, access, inner);
  if (error == kErrorSuccess) out = std::make_unique<WhatIfKey>(registry_, std::move(inner), root_, full);
  return error;
}

// Index n is the n-th subkey that is not gone, so a walk sees the key as the real run would.
Win32Error WhatIfKey::EnumSubKey(std::uint32_t index, std::uint32_t capacity, std::wstring& name) {
  std::uint32_t seen = 0;
  for (std::uint32_t i = 0;; ++i) {
    std::wstring child;
    Win32Error error = key_->EnumSubKey(i, capacity, child);
    if (error != kErrorSuccess) return error;
    if (registry_.Gone(root_, JoinKey(path_, child))) continue;
    if (seen++ == index) {
      name = std::move(child);
      return kErrorSuccess;
    }
  }
}

Win32Error WhatIfKey::DeleteSubKey(const std::wstring& name, bool) {
  std::unique_ptr<IRegKey> child;
  if (Win32Error error = OpenSubKey(name, kKeyRead, child)) return error;
  std::wstring grandchild;
  // RegDeleteKey refuses a key that still has subkeys.
  if (child->EnumSubKey(0, 256, grandchild) == kErrorSuccess) return kErrorAccessDenied;
  // It opens the key for DELETE first: a key whose security refuses that stays.
  std::unique_ptr<IRegKey> forDelete;
  if (Win32Error error = key_->OpenSubKey(name, kDelete, forDelete)) return error;
  registry_.Pretend(root_, JoinKey(path_, name));
  return kErrorSuccess;
}

class WhatIfService : public IService {
 public:
  WhatIfService(std::unique_ptr<IService> service, std::optional<ServiceStatus>& pretended, Pretence& pretence)
      : service_(std::move(service)), pretended_(pretended), pretence_(pretence) {}
  Win32Error QueryStatus(ServiceStatus& status) override {
    if (pretended_) {
      status = *pretended_;
      return kErrorSuccess;
    }
    return service_->QueryStatus(status);
  }
  Win32Error ControlStop(ServiceStatus& status) override {
    if (Win32Error error = QueryStatus(status)) return error;
    if (status.currentState == kServiceStopped) return kErrorServiceNotActive;
    return Pretend(kServiceStopped, status);
  }
  Win32Error Start() override {
    ServiceStatus status;
    if (Win32Error error = QueryStatus(status)) return error;
    if (status.currentState != kServiceStopped) return kErrorServiceAlreadyRunning;
    return Pretend(kServiceRunning, status);
  }

 private:
  Win32Error Pretend(std::uint32_t state, ServiceStatus& status) {
    pretended_ = ServiceStatus{state, 0, 0};
    status = *pretended_;
    ++pretence_.changes;
    return kErrorSuccess;
  }
  std::unique_ptr<IService> service_;
  std::optional<ServiceStatus>& pretended_;
  Pretence& pretence_;
};

class WhatIfServiceManager : public IServiceManager {
 public:
  WhatIfServiceManager(std::unique_ptr<IServiceManager> manager,
                       std::map<std::wstring, std::optional<ServiceStatus>>& states, Pretence& pretence)
      : manager_(std::move(manager)), states_(states), pretence_(pretence) {}
  Win32Error OpenNamedService(const std::wstring& name, std::uint32_t access,
                              std::unique_ptr<IService>& out) override {
    std::unique_ptr<IService> inner;
    Win32Error error = manager_->OpenNamedService(name, access, inner);
    if (error == kErrorSuccess) out = std::make_unique<WhatIfService>(std::move(inner), states_[Folded(name)], pretence_);
    return error;
  }
  Win32Error KeyNameFromDisplayName(const std::wstring& displayName, std::wstring& serviceName) override {
    return manager_->KeyNameFromDisplayName(displayName, serviceName);
  }

 private:
  std::unique_ptr<IServiceManager> manager_;
  std::map<std::wstring, std::optional<ServiceStatus>>& states_;
  Pretence& pretence_;
};

class WhatIfServices : public IServices {
 public:
  WhatIfServices(IServices& services, Pretence& pretence) : services_(services), pretence_(pretence) {}
  Win32Error OpenManager(std::uint32_t access, std::unique_ptr<IServiceManager>& out) override {
    std::unique_ptr<IServiceManager> inner;
    Win32Error error = services_.OpenManager(access, inner);
    if (error == kErrorSuccess) out = std::make_unique<WhatIfServiceManager>(std::move(inner), states_, pretence_);
    return error;
  }

 private:
  IServices& services_;
  Pretence& pretence_;
  std::map<std::wstring, std::optional<ServiceStatus>> states_;  // by folded service name
};

// A program that "ran" instantly and succeeded; what it would have changed is not known here.
class PretendedProcess : public IProcess {
 public:
  bool WaitForExit(std::uint32_t) override { return true; }
  void WaitForExitPumpingMessages() override {}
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

class WhatIfProcesses : public IProcesses {
 public:
  WhatIfProcesses(IProcesses& processes, WhatIfFiles& files, Pretence& pretence)
      : processes_(processes), files_(files), pretence_(pretence) {}
  // The program is not run. What it would change is known only for the ownership tool.
  Win32Error Start(const ProcessStart& start, std::unique_ptr<IProcess>& out) override {
    const std::wstring owned = TakenOwnershipOf(start);
    if (!owned.empty()) files_.PretendOwned(owned);
    ++pretence_.changes;
    out = std::make_unique<PretendedProcess>();
    return kErrorSuccess;
  }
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
  Win32Error OpenOwnToken(std::unique_ptr<IAccessToken>& out) override {
    std::unique_ptr<IAccessToken> inner;
    if (Win32Error error = processes_.OpenOwnToken(inner)) return error;
    out = std::make_unique<PretendedToken>(std::move(inner));
    return kErrorSuccess;
  }
  bool MutexExists(const std::wstring&) override { return false; }  // no installer of ours ran
  bool UserNameSamCompatible(std::wstring& name) override { return processes_.UserNameSamCompatible(name); }

 private:
  IProcesses& processes_;
  WhatIfFiles& files_;
  Pretence& pretence_;
  std::set<std::uint32_t> ended_;
};

class WhatIfDeviceSet : public IDeviceInfoSet {
 public:
  WhatIfDeviceSet(std::unique_ptr<IDeviceInfoSet> set, Pretence& pretence)
      : set_(std::move(set)), pretence_(pretence) {}
  bool EnumInterface(std::uint32_t index) override { return set_->EnumInterface(index); }
  bool InterfacePath(std::uint32_t index, std::uint32_t detailBytes, bool withDeviceData,
                     std::wstring& path) override {
    return set_->InterfacePath(index, detailBytes, withDeviceData, path);
  }
  bool SetRemoveParams(std::uint32_t) override { return true; }
  bool CallRemove(std::uint32_t) override { return ++pretence_.changes, true; }
  bool RemovalNeedsRestart(std::uint32_t) override { return false; }

 private:
  std::unique_ptr<IDeviceInfoSet> set_;
  Pretence& pretence_;
};

class WhatIfDevices : public IDevices {
 public:
  WhatIfDevices(IDevices& devices, Pretence& pretence) : devices_(devices), pretence_(pretence) {}
  std::unique_ptr<IDeviceInfoSet> OpenImageInterfaces() override {
    auto set = devices_.OpenImageInterfaces();
    if (!set) return nullptr;
    return std::make_unique<WhatIfDeviceSet>(std::move(set), pretence_);
  }

 private:
  IDevices& devices_;
  Pretence& pretence_;
};

// Where a package came from is asked of the machine; a removal is only pretended, and a restart it
// might need cannot be known.
class WhatIfDriverStore : public IDriverStore {
 public:
  WhatIfDriverStore(IDriverStore& store, Pretence& pretence) : store_(store), pretence_(pretence) {}
  bool DriverStoreLocation(const std::wstring& infPath, std::wstring& storePath) override {
    return store_.DriverStoreLocation(infPath, storePath);
  }
  bool OriginalInfName(const std::wstring& infPath, std::wstring& name) override {
    return store_.OriginalInfName(infPath, name);
  }
  bool HasDiUninstallDriver() override { return store_.HasDiUninstallDriver(); }
  Win32Error DiUninstallDriverW(const std::wstring&, bool& needReboot) override {
    needReboot = false;
    return ++pretence_.changes, kErrorSuccess;
  }
  Win32Error SetupUninstallOEMInfW(const std::wstring&) override { return ++pretence_.changes, kErrorSuccess; }

 private:
  IDriverStore& store_;
  Pretence& pretence_;
};

// Waits cost nothing in a preview; the clock still moves by what was "slept", so every wait
// that counts elapsed time still ends.
class WhatIfClock : public IClock {
 public:
  explicit WhatIfClock(IClock& clock) : clock_(clock) {}
  std::uint32_t TickCount() override { return clock_.TickCount() + slept_; }
  void Sleep(std::uint32_t ms) override { slept_ += ms; }

 private:
  IClock& clock_;
  std::uint32_t slept_ = 0;
};

}  // namespace

struct PreviewPlatform::Parts {
  explicit Parts(Platform machine)
      : registry(machine.registry, pretence),
        files(machine.files, pretence),
        processes(machine.processes, files, pretence),
        services(machine.services, pretence),
        devices(machine.devices, pretence),
        folders(machine.folders),
        clock(machine.clock),
        driverStore(machine.driverStore, pretence) {}
  Pretence pretence;
  WhatIfRegistry registry;
  WhatIfFiles files;
  WhatIfProcesses processes;
  WhatIfServices services;
  WhatIfDevices devices;
  IFolders& folders;
  WhatIfClock clock;
  WhatIfDriverStore driverStore;
};

PreviewPlatform::PreviewPlatform(Platform machine) : parts_(std::make_unique<Parts>(machine)) {}
PreviewPlatform::~PreviewPlatform() = default;

Platform PreviewPlatform::platform() {
  return Platform{parts_->registry, parts_->files,   parts_->processes, parts_->services,
                  parts_->devices,  parts_->folders, parts_->clock,     parts_->driverStore};
}

int PreviewPlatform::PretendedChanges() const { return parts_->pretence.changes; }

}  // namespace kdc
