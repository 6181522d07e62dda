#pragma once
// A registry held in memory: HKEY_LOCAL_MACHINE as a native-width process of a 64-bit Windows sees
// it (the 32-bit view under SOFTWARE\Wow6432Node), HKEY_USERS with its hives, and the other roots.
// Key names compare without regard to case; subkeys enumerate in Windows' sorted order.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace kdc::sim {

enum class RegView { Native, Wow32 };

struct SimRegValue {
  std::wstring name;
  RegValueType type = RegValueType::String;
  std::wstring data;
};

struct SimRegNode {
  std::wstring name;
  SimRegNode* parent = nullptr;
  std::vector<std::shared_ptr<SimRegNode>> children;  // sorted by upper-cased name
  std::map<std::wstring, SimRegValue> values;          // by upper-cased name
  bool deleted = false;
  // Fault injection.
  bool openDenied = false;    // RegOpenKeyExW of this key fails with access denied
  bool deleteDenied = false;  // deleting this key, or opening it for DELETE, fails with access denied
  std::uint32_t deniedAccess = 0;  // opening this key asking for any of these rights fails
  bool recreated = false;     // deleting it succeeds, but another program makes it again at once

  SimRegNode* Child(const std::wstring& childName) const;
  void SetString(const std::wstring& valueName, const std::wstring& data,
                 RegValueType type = RegValueType::String);
};

class SimRegistry : public IRegistry {
 public:
  SimRegistry();

  // Creates a key with every missing key above it. A Wow32 path is the path as a 32-bit program
  // writes it ("SOFTWARE\X", or "<hive>\SOFTWARE\X" below HKEY_USERS); it lands below Wow6432Node.
  SimRegNode& AddKey(RegRoot root, const std::wstring& path, RegView view = RegView::Native);
  SimRegNode* Find(RegRoot root, const std::wstring& path, RegView view = RegView::Native);
  bool Exists(RegRoot root, const std::wstring& path, RegView view = RegView::Native) {
    return Find(root, path, view) != nullptr;
  }
  // Every key path below a root, depth first, for comparing a whole tree before and after.
  std::vector<std::wstring> AllPaths(RegRoot root);

  Win32Error OpenKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                     std::unique_ptr<IRegKey>& out) override;
  Win32Error CreateKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                       std::unique_ptr<IRegKey>& out) override;
  bool HasRegDeleteKeyEx() override;

  bool createDenied = false;          // CreateKey of a key that is not there fails
  bool exportsRegDeleteKeyEx = true;  // false: a Windows whose Advapi32 lacks it
  int regDeleteKeyExLookups = 0;
  long long openCalls = 0;  // RegOpenKeyExW, from a root or from a key
  long long enumCalls = 0;  // RegEnumKeyW / RegEnumKeyExW
  int deleteKeyExCalls = 0;
  int deleteKeyCalls = 0;

  // Where a path written in a view lands for a native-width process.
  static std::wstring ViewPath(const std::wstring& path, RegView view);

 private:
  std::map<RegRoot, std::shared_ptr<SimRegNode>> roots_;
};

}  // namespace kdc::sim
