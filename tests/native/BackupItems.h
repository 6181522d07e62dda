#pragma once
// A manifest item in one call, for the tests that write manifests by hand.
#include <string>
#include <utility>

#include "engine/BackupManifest.h"

namespace kdc::test {

inline BackupItem Item(BackupItemKind kind, std::wstring place, std::wstring stored = {}, std::wstring name = {}) {
  BackupItem item;
  item.kind = kind;
  item.place = std::move(place);
  item.stored = std::move(stored);
  item.name = std::move(name);
  return item;
}

}  // namespace kdc::test
