#include "platform/preview/PreviewPlatform.h"

namespace kdc {
namespace {

// Every refusal answers as Windows answers a caller without the right to change the thing.
constexpr Win32Error kRefused = kErrorAccessDenied;

struct Refusals {
  int count = 0;
  Win32Error Refuse() {
    ++count;
    return kRefused;
  }
};

class ReadOnlyKey : public IRegKey {
 public:
  ReadOnlyKey(std::unique_ptr<IRegKey> key, Refusals& refusals) : key_(std::move(key)), refusals_(refusals) {}
  Win32Error OpenSubKey(const std::wstring& path, std::uint32_t access, std::unique_ptr<IRegKey>& out) override {
    std::unique_ptr<IRegKey> inner;
    Win32Error error = key_->OpenSubKey(path, access & ~kKeyWriteOnlyBits, inner);
    if (error == kErrorSuccess) out = std::make_unique<ReadOnlyKey>(std::move(inner), refusals_);
    return error;
  }
  Win32Error EnumSubKey(std::uint32_t index, std::uint32_t capacity, std::wstring& name) override {
    return key_->EnumSubKey(index, capacity, name);
  }
  Win32Error QueryString(const std::wstring& name, std::uint32_t capacity, std::wstring& value,
                         RegValueType& type) override {
    return key_->QueryString(name, capacity, value, type);
  }
  Win32Error DeleteSubKey(const std::wstring&, bool) override { return refusals_.Refuse(); }

  // KEY_WRITE less the READ_CONTROL bit it shares with KEY_READ.
  static constexpr std::uint32_t kKeyWriteOnlyBits = kKeyWrite & ~kKeyRead;

 private:
  std::unique_ptr<IRegKey> key_;
  Refusals& refusals_;
};

class ReadOnlyRegistry : public IRegistry {
 public:
  ReadOnlyRegistry(IRegistry& registry, Refusals& refusals) : registry_(registry), refusals_(refusals) {}
  Win32Error OpenKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                     std::unique_ptr<IRegKey>& out) override {
    std::unique_ptr<IRegKey> inner;
    Win32Error error = registry_.OpenKey(root, path, access & ~ReadOnlyKey::kKeyWriteOnlyBits, inner);
    if (error == kErrorSuccess) out = std::make_unique<ReadOnlyKey>(std::move(inner), refusals_);
    return error;
  }
  bool HasRegDeleteKeyEx() override { return registry_.HasRegDeleteKeyEx(); }

 private:
  IRegistry& registry_;
  Refusals& refusals_;
};

class ReadOnlyFiles : public IFileSystem {
 public:
  ReadOnlyFiles(IFileSystem& files, Refusals& refusals) : files_(files), refusals_(refusals) {}
  std::uint32_t GetAttributes(const std::wstring& path) override { return files_.GetAttributes(path); }
  bool PathExists(const std::wstring& path) override { return files_.PathExists(path); }
  bool FindEntries(const std::wstring& pattern, std::vector<FindEntry>& out) override {
    return files_.FindEntries(pattern, out);
  }
  bool DeleteOneFile(const std::wstring&) override { return refusals_.Refuse(), false; }
  bool SetAttributes(const std::wstring&, std::uint32_t) override { return refusals_.Refuse(), false; }
  bool RemoveEmptyFolder(const std::wstring&) override { return refusals_.Refuse(), false; }
  bool ReadBytes(const std::wstring& path, std::uint64_t offset, std::size_t count,
                 std::vector<std::uint8_t>& out) override {
    return files_.ReadBytes(path, offset, count, out);
  }

 private:
  IFileSystem& files_;
  Refusals& refusals_;
};

class NoProcesses : public IProcesses {
 public:
  NoProcesses(IProcesses& processes, Refusals& refusals) : processes_(processes), refusals_(refusals) {}
  Win32Error Start(const ProcessStart&, std::unique_ptr<IProcess>&) override { return refusals_.Refuse(); }
  bool Snapshot(std::vector<ProcessEntry>& out) override { return processes_.Snapshot(out); }
  Win32Error OpenAndTerminate(std::uint32_t, std::uint32_t) override { return refusals_.Refuse(); }
  Win32Error OpenOwnToken(std::unique_ptr<IAccessToken>&) override { return refusals_.Refuse(); }
  bool MutexExists(const std::wstring& name) override { return processes_.MutexExists(name); }
  bool UserNameSamCompatible(std::wstring& name) override { return processes_.UserNameSamCompatible(name); }

 private:
  IProcesses& processes_;
  Refusals& refusals_;
};

class QueryOnlyService : public IService {
 public:
  QueryOnlyService(std::unique_ptr<IService> service, Refusals& refusals)
      : service_(std::move(service)), refusals_(refusals) {}
  Win32Error QueryStatus(ServiceStatus& status) override { return service_->QueryStatus(status); }
  Win32Error ControlStop(ServiceStatus&) override { return refusals_.Refuse(); }
  Win32Error Start() override { return refusals_.Refuse(); }

 private:
  std::unique_ptr<IService> service_;
  Refusals& refusals_;
};

class QueryOnlyManager : public IServiceManager {
 public:
  QueryOnlyManager(std::unique_ptr<IServiceManager> manager, Refusals& refusals)
      : manager_(std::move(manager)), refusals_(refusals) {}
  Win32Error OpenNamedService(const std::wstring& name, std::uint32_t access,
                              std::unique_ptr<IService>& out) override {
    std::unique_ptr<IService> inner;
    Win32Error error = manager_->OpenNamedService(name, access, inner);
    if (error == kErrorSuccess) out = std::make_unique<QueryOnlyService>(std::move(inner), refusals_);
    return error;
  }
  Win32Error KeyNameFromDisplayName(const std::wstring& displayName, std::wstring& serviceName) override {
    return manager_->KeyNameFromDisplayName(displayName, serviceName);
  }

 private:
  std::unique_ptr<IServiceManager> manager_;
  Refusals& refusals_;
};

class QueryOnlyServices : public IServices {
 public:
  QueryOnlyServices(IServices& services, Refusals& refusals) : services_(services), refusals_(refusals) {}
  Win32Error OpenManager(std::uint32_t access, std::unique_ptr<IServiceManager>& out) override {
    std::unique_ptr<IServiceManager> inner;
    Win32Error error = services_.OpenManager(access, inner);
    if (error == kErrorSuccess) out = std::make_unique<QueryOnlyManager>(std::move(inner), refusals_);
    return error;
  }

 private:
  IServices& services_;
  Refusals& refusals_;
};

class ListOnlyDeviceSet : public IDeviceInfoSet {
 public:
  ListOnlyDeviceSet(std::unique_ptr<IDeviceInfoSet> set, Refusals& refusals)
      : set_(std::move(set)), refusals_(refusals) {}
  bool EnumInterface(std::uint32_t index) override { return set_->EnumInterface(index); }
  bool InterfacePath(std::uint32_t index, std::uint32_t detailBytes, bool withDeviceData,
                     std::wstring& path) override {
    return set_->InterfacePath(index, detailBytes, withDeviceData, path);
  }
  bool SetRemoveParams(std::uint32_t) override { return refusals_.Refuse(), false; }
  bool CallRemove(std::uint32_t) override { return refusals_.Refuse(), false; }

 private:
  std::unique_ptr<IDeviceInfoSet> set_;
  Refusals& refusals_;
};

class ListOnlyDevices : public IDevices {
 public:
  ListOnlyDevices(IDevices& devices, Refusals& refusals) : devices_(devices), refusals_(refusals) {}
  std::unique_ptr<IDeviceInfoSet> OpenImageInterfaces() override {
    auto set = devices_.OpenImageInterfaces();
    if (!set) return nullptr;
    return std::make_unique<ListOnlyDeviceSet>(std::move(set), refusals_);
  }

 private:
  IDevices& devices_;
  Refusals& refusals_;
};

}  // namespace

struct PreviewPlatform::Parts {
  explicit Parts(Platform machine)
      : registry(machine.registry, refusals),
        files(machine.files, refusals),
        processes(machine.processes, refusals),
        services(machine.services, refusals),
        devices(machine.devices, refusals),
        folders(machine.folders),
        clock(machine.clock) {}
  Refusals refusals;
  ReadOnlyRegistry registry;
  ReadOnlyFiles files;
  NoProcesses processes;
  QueryOnlyServices services;
  ListOnlyDevices devices;
  IFolders& folders;
  IClock& clock;
};

PreviewPlatform::PreviewPlatform(Platform machine) : parts_(std::make_unique<Parts>(machine)) {}
PreviewPlatform::~PreviewPlatform() = default;

Platform PreviewPlatform::platform() {
  return Platform{parts_->registry, parts_->files,   parts_->processes, parts_->services,
                  parts_->devices,  parts_->folders, parts_->clock};
}

int PreviewPlatform::RefusedChanges() const { return parts_->refusals.count; }

}  // namespace kdc
