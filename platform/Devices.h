#pragma once
// Device-installation seam: the interfaces of the Image class, present or not, and removal of the
// device instance that owns one through the class installer.
#include <cstdint>
#include <memory>
#include <string>

namespace kdc {

inline constexpr std::uint32_t kDetailSizeAsNeeded = 0;

class IDeviceInfoSet {
 public:
  virtual ~IDeviceInfoSet() = default;  // SetupDiDestroyDeviceInfoList
  // SetupDiEnumDeviceInterfaces at a member index; false past the last one.
  virtual bool EnumInterface(std::uint32_t index) = 0;
  // SetupDiGetDeviceInterfaceDetailW for the interface at an index, with a detail buffer of
  // detailBytes (cbSize included); fails when the path does not fit. kDetailSizeAsNeeded asks for
  // the size first and takes a buffer of that size. withDeviceData also fetches the owning
  // device-information element for a later removal.
  virtual bool InterfacePath(std::uint32_t index, std::uint32_t detailBytes, bool withDeviceData,
                             std::wstring& path) = 0;
  // SetupDiSetClassInstallParamsW with DIF_REMOVE, DI_REMOVEDEVICE_GLOBAL, profile 0, on the device
  // element fetched by the last InterfacePath with device data for this index.
  virtual bool SetRemoveParams(std::uint32_t index) = 0;
  virtual bool CallRemove(std::uint32_t index) = 0;  // SetupDiCallClassInstaller(DIF_REMOVE)
  // SetupDiGetDeviceInstallParamsW on that device element after the removal: DI_NEEDREBOOT or
  // DI_NEEDRESTART is set, so Windows must restart to finish it.
  virtual bool RemovalNeedsRestart(std::uint32_t index) = 0;
};

class IDevices {
 public:
  virtual ~IDevices() = default;
  // SetupDiGetClassDevsW(Image class, DIGCF_DEVICEINTERFACE); null for INVALID_HANDLE_VALUE.
  virtual std::unique_ptr<IDeviceInfoSet> OpenImageInterfaces() = 0;
};

}  // namespace kdc
