#pragma once
// Image-class device interfaces held in memory. As with SetupAPI without DIGCF_PRESENT, a set
// lists every registered interface, plugged in or not; removing a device removes all its interfaces.
#include <deque>
#include <string>
#include <vector>

#include "platform/Devices.h"

namespace kdc::sim {

struct SimDeviceInterface {
  std::wstring path;                 // as SetupDiGetDeviceInterfaceDetailW returns it
  std::wstring instanceId;           // the device that owns the interface
  bool present = true;               // plugged in
  bool detailFails = false;          // SetupDiGetDeviceInterfaceDetailW fails for it
  bool setParamsFails = false;       // SetupDiSetClassInstallParamsW fails on its device
  bool removeFails = false;          // the class installer fails to remove its device
  bool removalNeedsRestart = false;  // its removal leaves DI_NEEDREBOOT in the install parameters
};

class SimDevices : public IDevices {
 public:
  SimDeviceInterface& Add(const std::wstring& path, const std::wstring& instanceId = L"");
  std::unique_ptr<IDeviceInfoSet> OpenImageInterfaces() override;

  // A path fits a detail buffer after its 4-byte size field, as UTF-16 with its terminator.
  static bool PathFits(const std::wstring& path, std::uint32_t detailBytes) {
    return detailBytes == kDetailSizeAsNeeded || 4 + 2 * (path.size() + 1) <= detailBytes;
  }

  std::deque<SimDeviceInterface> interfaces;  // in enumeration order; Add keeps references
  std::vector<std::wstring> removed;          // instance ids, in removal order
  int setParamsCalls = 0;
  int removeCalls = 0;
  int setsOpened = 0;
  bool openFails = false;  // SetupDiGetClassDevsW gives INVALID_HANDLE_VALUE
};

}  // namespace kdc::sim
