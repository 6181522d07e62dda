#include "engine/InstalledProducts.h"

// Placeholders until product discovery lands.
namespace kdc {

std::wstring ListInstalledProducts(CleanupContext&, std::wstring& productCodes) {
  productCodes.clear();
  return {};
}
void UninstallProducts(CleanupContext&, const std::wstring&, CleanupJob&) {}

}  // namespace kdc
