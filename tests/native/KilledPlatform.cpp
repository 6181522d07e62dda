/*
 * Puts a whole platform behind one shared call counter, so that a test can cut a run off at a
 * chosen call as if its process had been killed there. KilledPlatform builds a wrapper around each
 * service of an inner platform, and all the wrappers refer to the same gate. Most methods first
 * ask CallGate::Pass, then either forward the call or return a refusal value. Objects handed out
 * by successful calls are wrapped as well, so their calls join the same numbering. The clock and
 * the event log only ask whether the gate is killed and use no numbers. The gate and the inner
 * platform must outlive all wrappers.
 */
#include "KilledPlatform.h"

#include <new>
#include <utility>

namespace kdc::test {

// Numbers run from 0 across all services together. With throwAt 4 and killAt 10, calls 0 to 3
// pass, 4 throws, 5 to 9 pass, and 10 onwards are refused. A killAt of 0 refuses the very first
// call.
bool CallGate::Pass(const char* what) {
  // The number is taken before the hook runs, so calls the hook itself makes through the gate get
  // later numbers and cannot share this one.
  const std::uint64_t index = calls++;
  // The hook also sees calls that are about to throw or be refused. Since throwAt and killAt are
  // read afterwards, a change the hook makes to them already applies to this call.
  if (onCall) onCall(index, what);
  // The test is for equality, so one call throws and the ones after it go on normally. It comes
  // before the killAt test, so this number throws even if it lies past the kill.
  if (index == throwAt) throw std::bad_alloc();
  // The count only grows, so once one call is refused, later ones are refused too for as long as
  // killAt stays the same.
  return index < killAt;
}

namespace {

// The refusal of a killed process's call, by what the call returns.
#define KDC_PASS_OR(what, refused) \
  if (!gate_.Pass(what)) return refused

// What a call handed out, wrapped so that its own calls go through the gate too.
template <class Wrapper, class Inner>
Win32Error Wrap(Win32Error error, std::unique_ptr<Inner>& out, CallGate& gate) {
  // A failure, or a success that gave no object, leaves out as the inner call left it. Otherwise
  // the wrapper takes over the old pointer before out is assigned, so the inner object changes
  // owner without being closed.
  if (error == kErrorSuccess && out) out = std::make_unique<Wrapper>(std::move(out), gate);
  return error;
}

// Owns one object that came from the inner platform and refers to the gate it reports to. The gate
// is not owned and is used even in the destructor, so a handle must be gone before the gate is.
template <class Inner>
class Held : public Inner {
 public:
  Held(std::unique_ptr<Inner> inner, CallGate& gate) : inner_(std::move(inner)), gate_(gate) {}
  // This body runs before inner_ is destroyed, so the gate gets the object while it is still held
  // here. Whatever Release leaves in inner_ is then destroyed in the usual way. A destructor has
  // no result to refuse with, so it does not ask Pass itself.
  ~Held() override { gate_.Release(inner_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 protected:
  std::unique_ptr<Inner> inner_;
  CallGate& gate_;
};

// Subkeys come back as Key too, so a walk to any depth stays on the one gate.
class Key : public Held<IRegKey> {
 public:
  using Held::Held;
  // A refusal returns before the inner call, so out keeps whatever the caller had in it and is not
  // cleared. The same holds for the output arguments of the other wrappers, except the error of
  // WaitForMutex.
  Win32Error OpenSubKey(const std::wstring& path, std::uint32_t access, std::unique_ptr<IRegKey>& out) override {
    KDC_PASS_OR("IRegKey::OpenSubKey", kErrorProcessKilled);
    // Wrap takes out by reference, so it sees the pointer the inner call has just filled in,
    // whichever argument is evaluated first.
    return Wrap<Key>(inner_->OpenSubKey(path, access, out), out, gate_);
  }
  // Each index is a call of its own. Walking three subkeys and then asking for a fourth uses four
  // numbers, so a kill can fall between two names.
  Win32Error EnumSubKey(std::uint32_t index, std::uint32_t capacity, std::wstring& name) override {
    KDC_PASS_OR("IRegKey::EnumSubKey", kErrorProcessKilled);
    return inner_->EnumSubKey(index, capacity, name);
  }
  Win32Error OpenChild(const std::wstring& name, std::uint32_t access, std::unique_ptr<IRegKey>& out) override {
    KDC_PASS_OR("IRegKey::OpenChild", kErrorProcessKilled);
    return Wrap<Key>(inner_->OpenChild(name, access, out), out, gate_);
  }
  // A bool has no room for an error, so a refusal reads as "not a link". A deletion tried through
  // the gate on the strength of that answer is refused as well.
  bool IsLink() override {
    KDC_PASS_OR("IRegKey::IsLink", false);
    return inner_->IsLink();
  }
  Win32Error ReadSecurity(EntrySecurity& out) override {
    KDC_PASS_OR("IRegKey::ReadSecurity", kErrorProcessKilled);
    return inner_->ReadSecurity(out);
  }
  // The kill falls before the call and not inside it: either the inner key is asked to delete, or
  // it is not touched.
  Win32Error Delete() override {
    KDC_PASS_OR("IRegKey::Delete", kErrorProcessKilled);
    return inner_->Delete();
  }
  Win32Error QueryString(const std::wstring& name, std::uint32_t capacity, std::wstring& value,
                         RegValueType& type) override {
    KDC_PASS_OR("IRegKey::QueryString", kErrorProcessKilled);
    return inner_->QueryString(name, capacity, value, type);
  }
  Win32Error EnumValueName(std::uint32_t index, std::uint32_t capacity, std::wstring& name) override {
    KDC_PASS_OR("IRegKey::EnumValueName", kErrorProcessKilled);
    return inner_->EnumValueName(index, capacity, name);
  }
  Win32Error DeleteValue(const std::wstring& name) override {
    KDC_PASS_OR("IRegKey::DeleteValue", kErrorProcessKilled);
    return inner_->DeleteValue(name);
  }
  Win32Error SetString(const std::wstring& name, const std::wstring& value) override {
    KDC_PASS_OR("IRegKey::SetString", kErrorProcessKilled);
    return inner_->SetString(name, value);
  }
  Win32Error EnumValue(std::uint32_t index, std::wstring& name, std::uint32_t& type,
                       std::vector<std::uint8_t>& data) override {
    KDC_PASS_OR("IRegKey::EnumValue", kErrorProcessKilled);
    return inner_->EnumValue(index, name, type, data);
  }
  Win32Error SetValue(const std::wstring& name, std::uint32_t type, const std::vector<std::uint8_t>& data) override {
    KDC_PASS_OR("IRegKey::SetValue", kErrorProcessKilled);
    return inner_->SetValue(name, type, data);
  }
  // An existing key and a new one are wrapped alike. On refusal neither out nor created is set, so
  // only the returned error may be relied on.
  Win32Error CreateChild(const std::wstring& name, std::uint32_t access, std::unique_ptr<IRegKey>& out,
                         bool& created) override {
    KDC_PASS_OR("IRegKey::CreateChild", kErrorProcessKilled);
    return Wrap<Key>(inner_->CreateChild(name, access, out, created), out, gate_);
  }
};

// Methods that return an error refuse with kErrorProcessKilled, while the bool ones can only
// return false, which looks the same as an ordinary failure.
class Entry : public Held<IOpenEntry> {
 public:
  using Held::Held;
  bool FinalPath(std::wstring& out) override {
    KDC_PASS_OR("IOpenEntry::FinalPath", false);
    return inner_->FinalPath(out);
  }
  bool Attributes(std::uint32_t& out) override {
    KDC_PASS_OR("IOpenEntry::Attributes", false);
    return inner_->Attributes(out);
  }
  bool SetAttributes(std::uint32_t attributes) override {
    KDC_PASS_OR("IOpenEntry::SetAttributes", false);
    return inner_->SetAttributes(attributes);
  }
  Win32Error Delete() override {
    KDC_PASS_OR("IOpenEntry::Delete", kErrorProcessKilled);
    return inner_->Delete();
  }
  Win32Error DeleteFileInside(const std::wstring& name) override {
    KDC_PASS_OR("IOpenEntry::DeleteFileInside", kErrorProcessKilled);
    return inner_->DeleteFileInside(name);
  }
  Win32Error OpenFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) override {
    KDC_PASS_OR("IOpenEntry::OpenFileInside", kErrorProcessKilled);
    return Wrap<Entry>(inner_->OpenFileInside(name, out), out, gate_);
  }
  // Not gated and not counted. Each wrapper passes the question inwards, so a platform wrapped
  // several times still gives the entry at the bottom.
  IOpenEntry& Innermost() override { return inner_->Innermost(); }
  bool Info(EntryInfo& out) override {
    KDC_PASS_OR("IOpenEntry::Info", false);
    return inner_->Info(out);
  }
  bool SecurityText(std::wstring& out) override {
    KDC_PASS_OR("IOpenEntry::SecurityText", false);
    return inner_->SecurityText(out);
  }
  // The folder is passed on as given, possibly still an Entry. If the inner entry calls gated
  // methods on it, those calls take numbers too.
  Win32Error MoveInto(IOpenEntry& folder, const std::wstring& name) override {
    KDC_PASS_OR("IOpenEntry::MoveInto", kErrorProcessKilled);
    return inner_->MoveInto(folder, name);
  }
  using IOpenEntry::CopyInto;
  // Counts once here however much data is copied, so a kill on this number leaves no part of the
  // copy begun.
  Win32Error CopyInto(IOpenEntry& folder, const std::wstring& name, std::unique_ptr<IOpenEntry>* made) override {
    KDC_PASS_OR("IOpenEntry::CopyInto", kErrorProcessKilled);
    const Win32Error error = inner_->CopyInto(folder, name, made);
    // A null made means the caller wants no handle on the copy. Otherwise the handle is wrapped so
    // that later calls on it are counted. The result of Wrap is dropped because it is the same
    // error.
    if (made) Wrap<Entry>(error, *made, gate_);
    return error;
  }
  // One number covers both making the file and writing its bytes. CreateFileInside followed by
  // Append and Flush takes three, so a kill can leave the file made but empty.
  Win32Error WriteNewFileInside(const std::wstring& name, const std::vector<std::uint8_t>& bytes) override {
    KDC_PASS_OR("IOpenEntry::WriteNewFileInside", kErrorProcessKilled);
    return inner_->WriteNewFileInside(name, bytes);
  }
  Win32Error CreateFolderInside(const std::wstring& name, const std::wstring& sddl,
                                std::unique_ptr<IOpenEntry>& out) override {
    KDC_PASS_OR("IOpenEntry::CreateFolderInside", kErrorProcessKilled);
    return Wrap<Entry>(inner_->CreateFolderInside(name, sddl, out), out, gate_);
  }
  Win32Error OpenInside(const std::wstring& name, EntryKind kind, EntryAccess access,
                        std::unique_ptr<IOpenEntry>& out) override {
    KDC_PASS_OR("IOpenEntry::OpenInside", kErrorProcessKilled);
    return Wrap<Entry>(inner_->OpenInside(name, kind, access, out), out, gate_);
  }
  Win32Error CreateFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) override {
    KDC_PASS_OR("IOpenEntry::CreateFileInside", kErrorProcessKilled);
    return Wrap<Entry>(inner_->CreateFileInside(name, out), out, gate_);
  }
  // Each block is a separate call. If the third Append is the one refused, the first two have
  // already been passed to the inner entry and nothing here takes them back.
  Win32Error Append(const std::uint8_t* data, std::size_t size) override {
    KDC_PASS_OR("IOpenEntry::Append", kErrorProcessKilled);
    return inner_->Append(data, size);
  }
  Win32Error Flush() override {
    KDC_PASS_OR("IOpenEntry::Flush", kErrorProcessKilled);
    return inner_->Flush();
  }
  // Reads are numbered like changes, so one more read in a run shifts the number of every later
  // call, and a fixed killAt then falls somewhere else.
  Win32Error ReadAt(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) override {
    KDC_PASS_OR("IOpenEntry::ReadAt", kErrorProcessKilled);
    return inner_->ReadAt(offset, count, out);
  }
  bool SetInfo(const EntryInfo& info) override {
    KDC_PASS_OR("IOpenEntry::SetInfo", false);
    return inner_->SetInfo(info);
  }
  Win32Error SetSecurityText(const std::wstring& sddl) override {
    KDC_PASS_OR("IOpenEntry::SetSecurityText", kErrorProcessKilled);
    return inner_->SetSecurityText(sddl);
  }
  // Gives a second Entry with an inner object of its own. This one keeps its object, and each is
  // released by its own destructor.
  Win32Error Reopen(EntryKind kind, EntryAccess access, std::unique_ptr<IOpenEntry>& out) override {
    KDC_PASS_OR("IOpenEntry::Reopen", kErrorProcessKilled);
    return Wrap<Entry>(inner_->Reopen(kind, access, out), out, gate_);
  }
};

class Process : public Held<IProcess> {
 public:
  using Held::Held;
  // A refused wait returns false at once, without spending timeoutMs. It does not mean that the
  // inner process is still running.
  bool WaitForExit(std::uint32_t timeoutMs) override {
    KDC_PASS_OR("IProcess::WaitForExit", false);
    return inner_->WaitForExit(timeoutMs);
  }
  bool WaitForExitPumpingMessages(std::uint32_t timeoutMs) override {
    KDC_PASS_OR("IProcess::WaitForExitPumpingMessages", false);
    return inner_->WaitForExitPumpingMessages(timeoutMs);
  }
  bool ExitCode(std::uint32_t& code) override {
    KDC_PASS_OR("IProcess::ExitCode", false);
    return inner_->ExitCode(code);
  }
};

class Token : public Held<IAccessToken> {
 public:
  using Held::Held;
  // On refusal luid is not set, so its value must not be used after a false.
  bool LookupPrivilege(const std::wstring& name, std::uint64_t& luid) override {
    KDC_PASS_OR("IAccessToken::LookupPrivilege", false);
    return inner_->LookupPrivilege(name, luid);
  }
  Win32Error EnablePrivilege(std::uint64_t luid) override {
    KDC_PASS_OR("IAccessToken::EnablePrivilege", kErrorProcessKilled);
    return inner_->EnablePrivilege(luid);
  }
};

// It has no calls to gate: holding the object is its whole use. The inherited destructor is what
// matters, since it hands the object to the gate's Release.
class HeldObject : public Held<IHeldObject> {
 public:
  using Held::Held;
};

class Service : public Held<IService> {
 public:
  using Held::Held;
  Win32Error QueryStatus(ServiceStatus& status) override {
    KDC_PASS_OR("IService::QueryStatus", kErrorProcessKilled);
    return inner_->QueryStatus(status);
  }
  // The stop request and each later QueryStatus take separate numbers, so a kill can fall after
  // the request and before the state that confirms it.
  Win32Error ControlStop(ServiceStatus& status) override {
    KDC_PASS_OR("IService::ControlStop", kErrorProcessKilled);
    return inner_->ControlStop(status);
  }
  Win32Error Start() override {
    KDC_PASS_OR("IService::Start", kErrorProcessKilled);
    return inner_->Start();
  }
};

// Services opened here are wrapped in turn, so opening the manager, opening a service and
// controlling it are three numbers in one sequence.
class ServiceManager : public Held<IServiceManager> {
 public:
  using Held::Held;
  Win32Error OpenNamedService(const std::wstring& serviceName, std::uint32_t access,
                              std::unique_ptr<IService>& out) override {
    KDC_PASS_OR("IServiceManager::OpenNamedService", kErrorProcessKilled);
    return Wrap<Service>(inner_->OpenNamedService(serviceName, access, out), out, gate_);
  }
  Win32Error KeyNameFromDisplayName(const std::wstring& displayName, std::wstring& serviceName) override {
    KDC_PASS_OR("IServiceManager::KeyNameFromDisplayName", kErrorProcessKilled);
    return inner_->KeyNameFromDisplayName(displayName, serviceName);
  }
};

// Devices are addressed by index within the set, so no objects are handed out and nothing here
// needs Wrap.
class DeviceInfoSet : public Held<IDeviceInfoSet> {
 public:
  using Held::Held;
  bool EnumInterface(std::uint32_t index) override {
    KDC_PASS_OR("IDeviceInfoSet::EnumInterface", false);
    return inner_->EnumInterface(index);
  }
  bool InterfacePath(std::uint32_t index, std::uint32_t detailBytes, bool withDeviceData,
                     std::wstring& path) override {
    KDC_PASS_OR("IDeviceInfoSet::InterfacePath", false);
    return inner_->InterfacePath(index, detailBytes, withDeviceData, path);
  }
  bool SetRemoveParams(std::uint32_t index) override {
    KDC_PASS_OR("IDeviceInfoSet::SetRemoveParams", false);
    return inner_->SetRemoveParams(index);
  }
  // SetRemoveParams and CallRemove are two numbers. A kill on the second leaves the parameters set
  // and the device not asked to go.
  bool CallRemove(std::uint32_t index) override {
    KDC_PASS_OR("IDeviceInfoSet::CallRemove", false);
    return inner_->CallRemove(index);
  }
  // A refusal gives the same answer as a removal that needs no restart.
  bool RemovalNeedsRestart(std::uint32_t index) override {
    KDC_PASS_OR("IDeviceInfoSet::RemovalNeedsRestart", false);
    return inner_->RemovalNeedsRestart(index);
  }
};

}  // namespace

// Unlike the Held wrappers, this refers to its inner service and does not own it, so there is
// nothing to release and the inner service must live longer. The other service wrappers below are
// built the same way.
class KilledPlatform::Registry : public IRegistry {
 public:
  Registry(IRegistry& inner, CallGate& gate) : inner_(inner), gate_(gate) {}
  Win32Error OpenKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                     std::unique_ptr<IRegKey>& out) override {
    KDC_PASS_OR("IRegistry::OpenKey", kErrorProcessKilled);
    return Wrap<Key>(inner_.OpenKey(root, path, access, out), out, gate_);
  }
  Win32Error OpenRoot(RegRoot root, std::uint32_t access, std::unique_ptr<IRegKey>& out) override {
    KDC_PASS_OR("IRegistry::OpenRoot", kErrorProcessKilled);
    return Wrap<Key>(inner_.OpenRoot(root, access, out), out, gate_);
  }
  Win32Error CreateKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                       std::unique_ptr<IRegKey>& out) override {
    KDC_PASS_OR("IRegistry::CreateKey", kErrorProcessKilled);
    return Wrap<Key>(inner_.CreateKey(root, path, access, out), out, gate_);
  }
  // Loading and unloading take separate numbers. If the kill falls between them, UnloadHive is
  // refused and the hive stays loaded in the inner registry.
  Win32Error LoadHive(const std::wstring& name, const std::wstring& file) override {
    KDC_PASS_OR("IRegistry::LoadHive", kErrorProcessKilled);
    return inner_.LoadHive(name, file);
  }
  Win32Error UnloadHive(const std::wstring& name) override {
    KDC_PASS_OR("IRegistry::UnloadHive", kErrorProcessKilled);
    return inner_.UnloadHive(name);
  }

 private:
  IRegistry& inner_;
  CallGate& gate_;
};

class KilledPlatform::Files : public IFileSystem {
 public:
  Files(IFileSystem& inner, CallGate& gate) : inner_(inner), gate_(gate) {}
  // The return value has no separate error, so a refusal uses the invalid-attributes value. After
  // the kill, a check for existence finds nothing at any path.
  std::uint32_t GetAttributes(const std::wstring& path) override {
    KDC_PASS_OR("IFileSystem::GetAttributes", kInvalidFileAttributes);
    return inner_.GetAttributes(path);
  }
  // The whole listing is one number, unlike registry enumeration, which takes one for each name.
  Win32Error ListEntries(const std::wstring& pattern, std::vector<FindEntry>& out) override {
    KDC_PASS_OR("IFileSystem::ListEntries", kErrorProcessKilled);
    return inner_.ListEntries(pattern, out);
  }
  Win32Error TryOpen(const std::wstring& path, std::uint32_t access) override {
    KDC_PASS_OR("IFileSystem::TryOpen", kErrorProcessKilled);
    return inner_.TryOpen(path, access);
  }
  bool ScheduleDeleteAtRestart(const std::wstring& path) override {
    KDC_PASS_OR("IFileSystem::ScheduleDeleteAtRestart", false);
    return inner_.ScheduleDeleteAtRestart(path);
  }
  Win32Error OpenEntry(const std::wstring& path, EntryKind kind, EntryAccess access,
                       std::unique_ptr<IOpenEntry>& out) override {
    KDC_PASS_OR("IFileSystem::OpenEntry", kErrorProcessKilled);
    return Wrap<Entry>(inner_.OpenEntry(path, kind, access, out), out, gate_);
  }
  // The held folder is an Entry, so work done inside it is counted, and letting go of it goes
  // through the gate's Release.
  Win32Error HoldFolder(const std::wstring& path, std::unique_ptr<IOpenEntry>& out) override {
    KDC_PASS_OR("IFileSystem::HoldFolder", kErrorProcessKilled);
    return Wrap<Entry>(inner_.HoldFolder(path, out), out, gate_);
  }
  Win32Error FolderFinalPath(const std::wstring& path, std::wstring& out) override {
    KDC_PASS_OR("IFileSystem::FolderFinalPath", kErrorProcessKilled);
    return inner_.FolderFinalPath(path, out);
  }
  Win32Error ReadSecurity(const std::wstring& path, EntrySecurity& out) override {
    KDC_PASS_OR("IFileSystem::ReadSecurity", kErrorProcessKilled);
    return inner_.ReadSecurity(path, out);
  }
  // A refusal reads as "not protected". That cannot let a deletion through, because the deletion
  // would have to pass the same gate later.
  bool IsProtectedByWindows(const std::wstring& path) override {
    KDC_PASS_OR("IFileSystem::IsProtectedByWindows", false);
    return inner_.IsProtectedByWindows(path);
  }
  bool ReadBytes(const std::wstring& path, std::uint64_t offset, std::size_t count,
                 std::vector<std::uint8_t>& out) override {
    KDC_PASS_OR("IFileSystem::ReadBytes", false);
    return inner_.ReadBytes(path, offset, count, out);
  }
  bool FreeBytes(const std::wstring& path, std::uint64_t& out) override {
    KDC_PASS_OR("IFileSystem::FreeBytes", false);
    return inner_.FreeBytes(path, out);
  }

 private:
  IFileSystem& inner_;
  CallGate& gate_;
};

class KilledPlatform::Processes : public IProcesses {
 public:
  Processes(IProcesses& inner, CallGate& gate) : inner_(inner), gate_(gate) {}
  // Starting a process and waiting for it are separate numbers, so a kill can leave a started
  // process that the run can no longer wait for.
  Win32Error Start(const ProcessStart& start, std::unique_ptr<IProcess>& out) override {
    KDC_PASS_OR("IProcesses::Start", kErrorProcessKilled);
    return Wrap<Process>(inner_.Start(start, out), out, gate_);
  }
  bool Snapshot(std::vector<ProcessEntry>& out) override {
    KDC_PASS_OR("IProcesses::Snapshot", false);
    return inner_.Snapshot(out);
  }
  Win32Error OpenAndTerminate(std::uint32_t processId, std::uint32_t exitCode) override {
    KDC_PASS_OR("IProcesses::OpenAndTerminate", kErrorProcessKilled);
    return inner_.OpenAndTerminate(processId, exitCode);
  }
  Win32Error OpenOwnToken(std::unique_ptr<IAccessToken>& out) override {
    KDC_PASS_OR("IProcesses::OpenOwnToken", kErrorProcessKilled);
    return Wrap<Token>(inner_.OpenOwnToken(out), out, gate_);
  }
  MutexWait WaitForMutex(const std::wstring& name, std::uint32_t timeoutMs, Win32Error& openError) override {
    // Set before the gate is asked, because the macro can only supply the return value. Without
    // this line a refused wait would give NotOpened together with whatever error the caller had
    // left in the variable.
    openError = kErrorProcessKilled;
    KDC_PASS_OR("IProcesses::WaitForMutex", MutexWait::NotOpened);
    return inner_.WaitForMutex(name, timeoutMs, openError);
  }
  ProductState QueryProductState(const std::wstring& bracedCode) override {
    KDC_PASS_OR("IProcesses::QueryProductState", ProductState::NotAsked);
    return inner_.QueryProductState(bracedCode);
  }
  // Success gives a HeldObject, so dropping the mutex goes through the gate's Release first.
  Win32Error CreateNamedMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) override {
    KDC_PASS_OR("IProcesses::CreateNamedMutex", kErrorProcessKilled);
    return Wrap<HeldObject>(inner_.CreateNamedMutex(name, out), out, gate_);
  }
  Win32Error CreateAdministratorsMutex(const std::wstring& name, std::unique_ptr<IHeldObject>& out) override {
    KDC_PASS_OR("IProcesses::CreateAdministratorsMutex", kErrorProcessKilled);
    return Wrap<HeldObject>(inner_.CreateAdministratorsMutex(name, out), out, gate_);
  }
  Win32Error MutexOwner(const std::wstring& name, std::wstring& ownerSid) override {
    KDC_PASS_OR("IProcesses::MutexOwner", kErrorProcessKilled);
    return inner_.MutexOwner(name, ownerSid);
  }
  bool UserNameSamCompatible(std::wstring& name) override {
    KDC_PASS_OR("IProcesses::UserNameSamCompatible", false);
    return inner_.UserNameSamCompatible(name);
  }
  bool AccountSid(std::wstring& sid) override {
    KDC_PASS_OR("IProcesses::AccountSid", false);
    return inner_.AccountSid(sid);
  }
  bool AccountName(const std::wstring& sid, std::wstring& name) override {
    KDC_PASS_OR("IProcesses::AccountName", false);
    return inner_.AccountName(sid, name);
  }
  // The empty braces become the return value, so a refusal is an empty list and there is no error
  // to tell it from a computer that gave no names.
  std::vector<std::wstring> ComputerNames() override {
    KDC_PASS_OR("IProcesses::ComputerNames", {});
    return inner_.ComputerNames();
  }

 private:
  IProcesses& inner_;
  CallGate& gate_;
};

class KilledPlatform::Services : public IServices {
 public:
  Services(IServices& inner, CallGate& gate) : inner_(inner), gate_(gate) {}
  Win32Error OpenManager(std::uint32_t access, std::unique_ptr<IServiceManager>& out) override {
    KDC_PASS_OR("IServices::OpenManager", kErrorProcessKilled);
    return Wrap<ServiceManager>(inner_.OpenManager(access, out), out, gate_);
  }

 private:
  IServices& inner_;
  CallGate& gate_;
};

class KilledPlatform::Devices : public IDevices {
 public:
  Devices(IDevices& inner, CallGate& gate) : inner_(inner), gate_(gate) {}
  std::unique_ptr<IDeviceInfoSet> OpenImageInterfaces() override {
    KDC_PASS_OR("IDevices::OpenImageInterfaces", nullptr);
    // The inner call returns a pointer and no error code, so a null set is its only sign of
    // failure.
    std::unique_ptr<IDeviceInfoSet> set = inner_.OpenImageInterfaces();
    // Success is passed in because there is no error to give. Wrap still checks the pointer, so a
    // null set stays null, and a real one is replaced in place.
    Wrap<DeviceInfoSet>(kErrorSuccess, set, gate_);
    return set;
  }

 private:
  IDevices& inner_;
  CallGate& gate_;
};

class KilledPlatform::Folders : public IFolders {
 public:
  Folders(IFolders& inner, CallGate& gate) : inner_(inner), gate_(gate) {}
  bool SystemFolder(std::wstring& out) override {
    KDC_PASS_OR("IFolders::SystemFolder", false);
    return inner_.SystemFolder(out);
  }
  bool WindowsFolder(std::wstring& out) override {
    KDC_PASS_OR("IFolders::WindowsFolder", false);
    return inner_.WindowsFolder(out);
  }
  bool ShellFolderPath(ShellFolder which, std::wstring& out) override {
    KDC_PASS_OR("IFolders::ShellFolderPath", false);
    return inner_.ShellFolderPath(which, out);
  }
  // A refusal is a value-initialised answer, since this method has no error result of its own.
  Wow64DirectoryAnswer SystemWow64Folder() override {
    KDC_PASS_OR("IFolders::SystemWow64Folder", Wow64DirectoryAnswer{});
    return inner_.SystemWow64Folder();
  }
  // A refusal cannot be told from a real normal boot, so after the kill this answer says nothing
  // about the machine.
  BootMode Boot() override {
    KDC_PASS_OR("IFolders::Boot", BootMode::Normal);
    return inner_.Boot();
  }
  MachineAnswer Machine() override {
    KDC_PASS_OR("IFolders::Machine", MachineAnswer{});
    return inner_.Machine();
  }

 private:
  IFolders& inner_;
  CallGate& gate_;
};

// Time keeps moving after the kill without real waiting, so a loop that sleeps until a deadline
// still ends, and quickly. Neither method asks Pass, so polling the time does not shift the
// numbers of other calls.
class KilledPlatform::Clock : public IClock {
 public:
  Clock(IClock& inner, CallGate& gate) : inner_(inner), gate_(gate) {}
  std::uint32_t TickCount() override {
    // Each reading is remembered, so that time after the kill goes on from the last one and does
    // not jump back.
    if (!gate_.Killed()) return ownTicks_ = inner_.TickCount();
    return ownTicks_;
  }
  void Sleep(std::uint32_t ms) override {
    if (!gate_.Killed()) return inner_.Sleep(ms);
    // If the last reading was 5000, two sleeps of 250 after the kill make TickCount return 5500,
    // with no time really spent.
    ownTicks_ += ms;
  }

 private:
  IClock& inner_;
  CallGate& gate_;
  // Only TickCount copies the inner time here; a Sleep before the kill does not. If the time was
  // not read before the kill, counting starts from 0.
  std::uint32_t ownTicks_ = 0;
};

class KilledPlatform::DriverStore : public IDriverStore {
 public:
  DriverStore(IDriverStore& inner, CallGate& gate) : inner_(inner), gate_(gate) {}
  bool DriverStoreLocation(const std::wstring& infPath, std::wstring& storePath) override {
    KDC_PASS_OR("IDriverStore::DriverStoreLocation", false);
    return inner_.DriverStoreLocation(infPath, storePath);
  }
  bool OriginalInfName(const std::wstring& infPath, std::wstring& name) override {
    KDC_PASS_OR("IDriverStore::OriginalInfName", false);
    return inner_.OriginalInfName(infPath, name);
  }
  // A refusal reads as the function being absent. If the caller then turns to
  // SetupUninstallOEMInfW, that call is refused too.
  bool HasDiUninstallDriver() override {
    KDC_PASS_OR("IDriverStore::HasDiUninstallDriver", false);
    return inner_.HasDiUninstallDriver();
  }
  Win32Error DiUninstallDriverW(const std::wstring& infPath, bool& needReboot) override {
    KDC_PASS_OR("IDriverStore::DiUninstallDriverW", kErrorProcessKilled);
    return inner_.DiUninstallDriverW(infPath, needReboot);
  }
  Win32Error SetupUninstallOEMInfW(const std::wstring& infFileName) override {
    KDC_PASS_OR("IDriverStore::SetupUninstallOEMInfW", kErrorProcessKilled);
    return inner_.SetupUninstallOEMInfW(infFileName);
  }
  Win32Error AddDriverPackage(const std::wstring& infPath, std::wstring& publishedInf) override {
    KDC_PASS_OR("IDriverStore::AddDriverPackage", kErrorProcessKilled);
    return inner_.AddDriverPackage(infPath, publishedInf);
  }

 private:
  IDriverStore& inner_;
  CallGate& gate_;
};

class KilledPlatform::SystemRestore : public ISystemRestore {
 public:
  SystemRestore(ISystemRestore& inner, CallGate& gate) : inner_(inner), gate_(gate) {}
  bool BeginSystemChange(const std::wstring& description, RestorePointStatus& out) override {
    KDC_PASS_OR("ISystemRestore::BeginSystemChange", false);
    return inner_.BeginSystemChange(description, out);
  }
  // A separate number from BeginSystemChange, so a kill between the two leaves a change that was
  // begun and is not ended.
  bool EndSystemChange(std::int64_t sequenceNumber, bool cancel) override {
    KDC_PASS_OR("ISystemRestore::EndSystemChange", false);
    return inner_.EndSystemChange(sequenceNumber, cancel);
  }
  Win32Error ListRestorePoints(std::vector<std::int64_t>& sequenceNumbers) override {
    KDC_PASS_OR("ISystemRestore::ListRestorePoints", kErrorProcessKilled);
    return inner_.ListRestorePoints(sequenceNumbers);
  }
  Win32Error QueryCreationFrequency(std::optional<std::uint32_t>& minutes) override {
    KDC_PASS_OR("ISystemRestore::QueryCreationFrequency", kErrorProcessKilled);
    return inner_.QueryCreationFrequency(minutes);
  }
  // Changing the setting and putting it back are two numbers. A kill between them leaves the
  // changed value in the inner platform. An empty optional is forwarded as it is.
  Win32Error SetCreationFrequency(std::optional<std::uint32_t> minutes) override {
    KDC_PASS_OR("ISystemRestore::SetCreationFrequency", kErrorProcessKilled);
    return inner_.SetCreationFrequency(minutes);
  }

 private:
  ISystemRestore& inner_;
  CallGate& gate_;
};

#undef KDC_PASS_OR

// Not counted: the kill points stay where the run's changes are. A killed process reports nothing.
class KilledPlatform::Events : public IEventLog {
 public:
  Events(IEventLog& inner, CallGate& gate) : inner_(inner), gate_(gate) {}
  // Since Pass is not asked, an event cannot be the call that throws, and the onCall hook does not
  // hear of it.
  Win32Error Report(EventType type, std::uint32_t id, const std::wstring& text) override {
    return gate_.Killed() ? kErrorProcessKilled : inner_.Report(type, id, text);
  }

 private:
  IEventLog& inner_;
  CallGate& gate_;
};

// The wrappers keep references into the inner platform's services, so those must outlive this
// object. The constructors only store references and make no platform calls, so the count is
// untouched when the run starts.
KilledPlatform::KilledPlatform(Platform inner, std::uint64_t killAt)
    : inner_(inner),
      registry_(std::make_unique<Registry>(inner.registry, gate_)),
      files_(std::make_unique<Files>(inner.files, gate_)),
      processes_(std::make_unique<Processes>(inner.processes, gate_)),
      services_(std::make_unique<Services>(inner.services, gate_)),
      devices_(std::make_unique<Devices>(inner.devices, gate_)),
      folders_(std::make_unique<Folders>(inner.folders, gate_)),
      clock_(std::make_unique<Clock>(inner.clock, gate_)),
      driverStore_(std::make_unique<DriverStore>(inner.driverStore, gate_)),
      systemRestore_(std::make_unique<SystemRestore>(inner.systemRestore, gate_)),
      events_(std::make_unique<Events>(inner.events, gate_)) {
  // Setting this after the wrappers are built is early enough, because killAt is first read when a
  // call reaches the gate.
  gate_.killAt = killAt;
}

// Defined after the nested classes because deleting an object through a unique_ptr needs its
// complete type.
KilledPlatform::~KilledPlatform() = default;

// Each call builds a new Platform over the same wrappers, so all copies share one gate and one
// count. None of them may be used after this object is gone.
Platform KilledPlatform::platform() {
  return Platform{*registry_, *files_, *processes_, *services_,      *devices_,
                  *folders_,  *clock_, *driverStore_, *systemRestore_, *events_};
}

}  // namespace kdc::test
