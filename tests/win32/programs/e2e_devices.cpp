// Image-class USB device interfaces for the sample installation:
//   e2e_devices add <instance id>...   registers a device of each id with an Image-class interface
//   e2e_devices list                   prints the path of every Image-class interface, one a line
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const GUID kImageClass = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

int Add(int count, char** ids) {
  HDEVINFO set = SetupDiCreateDeviceInfoList(&kImageClass, nullptr);
  if (set == INVALID_HANDLE_VALUE) return 1;
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    std::wstring id(ids[i], ids[i] + std::strlen(ids[i]));
    SP_DEVINFO_DATA device = {};
    device.cbSize = sizeof(device);
    SP_DEVICE_INTERFACE_DATA iface = {};
    iface.cbSize = sizeof(iface);
    bool ok = SetupDiCreateDeviceInfoW(set, id.c_str(), &kImageClass, nullptr, nullptr, 0, &device) &&
              SetupDiRegisterDeviceInfo(set, &device, 0, nullptr, nullptr, nullptr) &&
              SetupDiCreateDeviceInterfaceW(set, &device, &kImageClass, nullptr, 0, &iface);
    if (!ok) {
      std::fprintf(stderr, "e2e_devices: %s failed (%lu)\n", ids[i], GetLastError());
      ++failures;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return failures;
}

int List() {
  HDEVINFO set = SetupDiGetClassDevsW(&kImageClass, nullptr, nullptr, DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return 1;
  SP_DEVICE_INTERFACE_DATA iface = {};
  iface.cbSize = sizeof(iface);
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kImageClass, index, &iface); ++index) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
    std::vector<BYTE> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    detail->cbSize = sizeof(*detail);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, nullptr)) continue;
    std::printf("%ls\n", detail->DevicePath);
  }
  SetupDiDestroyDeviceInfoList(set);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "list") return List();
  if (argc >= 3 && std::string(argv[1]) == "add") return Add(argc - 2, argv + 2);
  std::fprintf(stderr, "usage: e2e_devices add <instance id>... | list\n");
  return 2;
}
