#pragma once
// A registry held in memory: HKEY_LOCAL_MACHINE as a native-width process of a 64-bit Windows sees
// it (the 32-bit view under SOFTWARE\Wow6432Node), HKEY_USERS with its hives, and the other roots.
// Key names compare without regard to case; subkeys enumerate in Windows' sorted order. Names are
// counted, as Windows keeps them (a NUL inside is part of the name), and links are modelled as
// measured: a path opened or deleted by name follows them, a key opened as itself does not.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace kdc::sim {

enum class RegView { Native, Wow32 };

struct SimRegValue {
  std::wstring name;
  RegValueType type = RegValueType::String;
  std::wstring data;
  // A value of another type as RegEnumValueW gives it: its REG_* type and raw bytes. A value set as
  // text of type Other reads back as REG_BINARY holding that text.
  std::uint32_t rawType = 0;
  std::vector<std::uint8_t> raw;
};

struct SimRegNode {
  std::wstring name;
  SimRegNode* parent = nullptr;
  std::vector<std::shared_ptr<SimRegNode>> children;  // sorted by upper-cased name
  std::map<std::wstring, SimRegValue> values;         // by upper-cased name
  bool deleted = false;
  // Fault injection.
  bool openDenied = false;         // RegOpenKeyExW of this key fails with access denied
  bool deleteDenied = false;       // deleting this key, or opening it for DELETE, fails with access denied
  std::uint32_t deniedAccess = 0;  // opening this key asking for any of these rights fails
  bool recreated = false;          // deleting it succeeds, but another program makes it again at once
  // A registry link (REG_OPTION_CREATE_LINK): opened by path it is its target; null when that is gone.
  bool isLink = false;
  std::weak_ptr<SimRegNode> linkTarget;
  // Its descriptor; none set reads as HKEY_LOCAL_MACHINE\SOFTWARE's keys do: owned by the
  // administrators, changed by SYSTEM and the administrators, read by users.
  std::optional<EntrySecurity> security;
  std::uint32_t enumError = 0;       // enumerating this key's subkeys fails with this error
  std::uint32_t enumValueError = 0;  // reading this key's values (EnumValue) fails with this error

  SimRegNode* Child(const std::wstring& childName) const;
  void SetString(const std::wstring& valueName, const std::wstring& data, RegValueType type = RegValueType::String);
  // A value of any REG_* type with these bytes, as RegSetValueExW stores it.
  void SetRaw(const std::wstring& valueName, std::uint32_t type, std::vector<std::uint8_t> data);
  // The type and bytes RegEnumValueW returns for a value.
  static void RawOf(const SimRegValue& value, std::uint32_t& type, std::vector<std::uint8_t>& data);
};

class SimRegistry : public IRegistry {
 public:
  SimRegistry();

  // Creates a key with every missing key above it. A Wow32 path is the path as a 32-bit program
  // writes it ("SOFTWARE\X", or "<hive>\SOFTWARE\X" below HKEY_USERS); it lands below Wow6432Node.
  SimRegNode& AddKey(RegRoot root, const std::wstring& path, RegView view = RegView::Native);
  // Creates and finds keys by their names taken whole (a NUL in a name is part of it); a link on the
  // path is not followed.
  SimRegNode* Find(RegRoot root, const std::wstring& path, RegView view = RegView::Native);
  bool Exists(RegRoot root, const std::wstring& path, RegView view = RegView::Native) {
    return Find(root, path, view) != nullptr;
  }
  // Every key path below a root, depth first, for comparing a whole tree before and after.
  std::vector<std::wstring> AllPaths(RegRoot root);
  // A key made with NtCreateKey under an existing one, its name taken whole (a NUL in it included).
  SimRegNode& AddChild(SimRegNode& parent, const std::wstring& countedName);
  // Makes the key at path (made if missing, with no subkeys) a link to another key.
  SimRegNode& MakeLink(RegRoot root, const std::wstring& path, SimRegNode& target);

  Win32Error OpenKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                     std::unique_ptr<IRegKey>& out) override;
  Win32Error OpenRoot(RegRoot root, std::uint32_t access, std::unique_ptr<IRegKey>& out) override;
  Win32Error CreateKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                       std::unique_ptr<IRegKey>& out) override;

  Win32Error LoadHive(const std::wstring& name, const std::wstring& file) override;
  Win32Error UnloadHive(const std::wstring& name) override;

  // Hive files on the disk, by path (no case): what LoadHive loads. Changes made while one is loaded
  // stay in it, as Windows writes them back.
  SimRegNode& AddHiveFile(const std::wstring& file);
  std::map<std::wstring, Win32Error> failingHiveFiles;  // LoadHive of these paths fails so
  std::vector<std::wstring> loadedHives;                // names LoadHive loaded and UnloadHive has not unloaded
  int hiveLoads = 0;
  // The keys open now, by the node each was opened on.
  std::multiset<const SimRegNode*> openNodes;

  // Run with the key's name each time CreateChild has made a key: an ordinary user (or Windows
  // signing one in) acting in the instant between two keys the engine makes.
  std::function<void(const std::wstring&)> afterCreateChild;
  // Run with the hive's name each time LoadHive has loaded one.
  std::function<void(const std::wstring&)> afterLoadHive;

  // Run as a key is opened from a root: a test makes it throw to stand for memory running out there.
  std::function<void()> beforeOpen;

  bool createDenied = false;  // CreateKey of a key that is not there fails
  long long openCalls = 0;    // RegOpenKeyExW, from a root or from a key
  long long enumCalls = 0;    // RegEnumKeyW / RegEnumKeyExW
  int deleteCalls = 0;        // NtDeleteKey

  // Where a path written in a view lands for a native-width process.
  static std::wstring ViewPath(const std::wstring& path, RegView view);

 private:
  std::map<RegRoot, std::shared_ptr<SimRegNode>> roots_;
  std::map<std::wstring, std::shared_ptr<SimRegNode>> hiveFiles_;  // by folded path
};

}  // namespace kdc::sim
