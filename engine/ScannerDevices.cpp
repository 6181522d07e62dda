#include "engine/ScannerDevices.h"

// Placeholders until device discovery lands.
namespace kdc {

std::vector<std::wstring> FindInstalledScanners(CleanupContext&) { return {}; }
void RemoveScannerDrivers(CleanupContext&, CleanupJob&) {}

}  // namespace kdc
