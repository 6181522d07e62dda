/*
 * Walks a registry path from its root, opening each component from its parent's handle and
 * checking it for a link before going deeper.
 */
#include "engine/safety/RegistryLinks.h"

#include <algorithm>

#include "engine/formats/RegistryNames.h"
#include "platform/PathText.h"

namespace kdc {

Win32Error OpenKeyWithoutLinks(IRegistry& registry, RegRoot root, const std::wstring& path, std::uint32_t access,
                               std::unique_ptr<IRegKey>& out, std::wstring& linkAt) {
  std::unique_ptr<IRegKey> key;
  if (Win32Error error = registry.OpenRoot(root, kKeyRead, key)) return error;
  std::size_t start = 0;
  for (;;) {
    // Without another backslash find gives npos, the largest value, so min ends the last component
    // at the path's end.
    const std::size_t end = std::min(path.find(L'\\', start), path.size());
    const bool last = end == path.size();
    std::unique_ptr<IRegKey> next;
    // Parents are opened for reading; only the last key gets the caller's access.
    if (Win32Error error = key->OpenChild(path.substr(start, end - start), last ? access : kKeyRead, next))
      return error;
    if (next->IsLink()) {
      linkAt = FullKeyPath(root, path.substr(0, end));
      return kErrorFileNotFound;
    }
    key = std::move(next);
    if (last) break;
    start = end + 1;
  }
  // Set only here, so a failure leaves out as it was.
  out = std::move(key);
  return kErrorSuccess;
}

}  // namespace kdc
