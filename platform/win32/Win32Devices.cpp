#include "platform/win32/Win32Devices.h"

#include <windows.h>
#include <setupapi.h>

#include <cstddef>
#include <vector>

#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {
namespace {

// The structure sizes SetupAPI checks: packed in the 32-bit build, 8-aligned in the 64-bit one.
#ifdef _WIN64
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 32 && sizeof(SP_DEVINFO_DATA) == 32);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 8);
#else
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == 28 && sizeof(SP_DEVINFO_DATA) == 28);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) == 6);
#endif
static_assert(sizeof(SP_CLASSINSTALL_HEADER) == 8 && sizeof(SP_REMOVEDEVICE_PARAMS) == 16);
static_assert(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) == 4);

// The Image class: {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}.
const GUID kImageClass = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

struct DeviceInfoSetTraits {
  using Type = HDEVINFO;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::SetupDiDestroyDeviceInfoList(h); }
};
using UniqueDeviceInfoSet = Unique<DeviceInfoSetTraits>;

class DeviceInfoSet : public IDeviceInfoSet {
 public:
  explicit DeviceInfoSet(UniqueDeviceInfoSet set) : set_(std::move(set)) {}

  bool EnumInterface(std::uint32_t index) override {
    interface_ = {};
    interface_.cbSize = sizeof(interface_);
    interfaceIndex_ = -1;
    if (!::SetupDiEnumDeviceInterfaces(set_.get(), nullptr, &kImageClass, index, &interface_)) return false;
    interfaceIndex_ = static_cast<long>(index);
    return true;
  }

  bool InterfacePath(std::uint32_t index, std::uint32_t detailBytes, bool withDeviceData, std::wstring& path) override {
    if (interfaceIndex_ != static_cast<long>(index) && !EnumInterface(index)) return false;
    if (detailBytes == kDetailSizeAsNeeded) {
      DWORD required = 0;
      if (::SetupDiGetDeviceInterfaceDetailW(set_.get(), &interface_, nullptr, 0, &required, nullptr) ||
          ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
      detailBytes = required;
    }
    if (detailBytes < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
    std::vector<std::max_align_t> storage(detailBytes / sizeof(std::max_align_t) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    if (!::SetupDiGetDeviceInterfaceDetailW(set_.get(), &interface_, detail, detailBytes, nullptr,
                                            withDeviceData ? &device : nullptr))
      return false;
    const std::size_t room = (detailBytes - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < room && detail->DevicePath[length] != L'\0') ++length;
    path.assign(detail->DevicePath, length);
    if (withDeviceData) {
      device_ = device;
      deviceIndex_ = static_cast<long>(index);
    }
    return true;
  }

  bool SetRemoveParams(std::uint32_t index) override {
    if (deviceIndex_ != static_cast<long>(index)) return false;
    SP_REMOVEDEVICE_PARAMS params = {};
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
    params.Scope = DI_REMOVEDEVICE_GLOBAL;
    params.HwProfile = 0;
    return ::SetupDiSetClassInstallParamsW(set_.get(), &device_, &params.ClassInstallHeader, sizeof(params));
  }

  bool CallRemove(std::uint32_t index) override {
    if (deviceIndex_ != static_cast<long>(index)) return false;
    return ::SetupDiCallClassInstaller(DIF_REMOVE, set_.get(), &device_);
  }

  bool RemovalNeedsRestart(std::uint32_t index) override {
    if (deviceIndex_ != static_cast<long>(index)) return false;
    SP_DEVINSTALL_PARAMS_W params = {};
    params.cbSize = sizeof(params);
    if (!::SetupDiGetDeviceInstallParamsW(set_.get(), &device_, &params)) return false;
    return (params.Flags & (DI_NEEDREBOOT | DI_NEEDRESTART)) != 0;
  }

 private:
  UniqueDeviceInfoSet set_;
  SP_DEVICE_INTERFACE_DATA interface_ = {};
  long interfaceIndex_ = -1;
  SP_DEVINFO_DATA device_ = {};
  long deviceIndex_ = -1;
};

}  // namespace

std::unique_ptr<IDeviceInfoSet> Win32Devices::OpenImageInterfaces() {
  UniqueDeviceInfoSet set(::SetupDiGetClassDevsW(&kImageClass, nullptr, nullptr, DIGCF_DEVICEINTERFACE));
  if (!set) return nullptr;
  return std::make_unique<DeviceInfoSet>(std::move(set));
}

}  // namespace kdc::win32
