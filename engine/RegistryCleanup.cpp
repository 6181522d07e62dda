#include "engine/RegistryCleanup.h"

// Placeholders until the registry cleanup lands.
namespace kdc {

std::vector<std::wstring> BuildRegistryList() { return {}; }
void CleanRegistry(CleanupContext&, CleanupJob&) {}

}  // namespace kdc
