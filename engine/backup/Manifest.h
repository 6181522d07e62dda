#pragma once
// The manifest of a run's backup: what the run removed, where each thing was, and where in the
// backup folder it is kept, so that /restore can put it back. Written as JSON (UTF-8) as the last
// step of a run, read before a restore changes anything.
// Tests: native/BackupManifestTest.cpp, native/RunBackupTest.cpp, native/RestoreTest.cpp,
//  native/HiveRestoreHostileTest.cpp.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kdc {

inline constexpr int kBackupManifestFormat = 1;
// The manifest's file name inside a run's backup folder.
inline constexpr const wchar_t* kBackupManifestName = L"manifest.json";

enum class BackupItemKind { File, Folder, RegistryKey, DriverPackage, Product, Device };

// One value of a registry key, as stored: name, type (REG_SZ, REG_BINARY, ...) and raw data.
struct BackedUpValue {
  std::wstring name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

// One thing the run removed. Which fields mean something depends on the kind.
struct BackupItem {
  BackupItemKind kind = BackupItemKind::File;
  // File or folder: its full path. Registry key: its full path as the report names it
  // ("HKEY_LOCAL_MACHINE\..."). Driver package: the published INF ("C:\Windows\INF\oem3.inf").
  // Product: its product code. Device: its instance ID.
  std::wstring place;
  // File: the kept file; driver package: the INF in its kept store folder. A path relative to the
  // backup folder, of plain components (no "." or "..", no drive, no stream). Empty otherwise.
  std::wstring stored;
  // A product's or device's name, a driver package's original INF name: for the lines only.
  std::wstring name;
  // Products and devices cannot be put back; anything else the backup could not keep says why too.
  bool restorable = true;
  std::wstring why;
  // File and folder: kFileAttribute* bits, FILETIME times, the size of a file, and the security
  // descriptor (owner, group, DACL) as SDDL text, empty when it could not be read.
  std::uint32_t attributes = 0;
  std::uint64_t created = 0, accessed = 0, written = 0;
  std::uint64_t size = 0;
  std::wstring security;
  // Registry key: its values (its subkeys are items of their own). From a journal they stay on the
  // disk and are read one at a time (ForEachKeptValue).
  std::vector<BackedUpValue> values;

  // From a journal only. The item's number; the number that names where it is kept (a file in
  // "files\<bucket>\<n>", a driver package in "drivers\<n>"); for a key, where its value lines
  // begin in the journal and how many there are (their data is in "values\<number>").
  std::uint64_t number = 0, kept = 0;
  std::uint64_t valuesAt = 0, valueCount = 0;
  // Whether it left its place into the backup (Done), stayed or is not held by the backup (NotKept),
  // or the run ended before it said (Unknown: where the item is now tells).
  enum class Outcome { Done, NotKept, Unknown } outcome = Outcome::Done;
};

// Items are listed in the order the run removed them: a folder after its content, a key after its
// subkeys. A restore goes through them in the opposite order, so each thing's parent is back first.
struct BackupManifest {
  int format = kBackupManifestFormat;
  std::wstring startedAt;  // the run's start, UTC, "2026-12-16T00:17:17Z"
  std::wstring computer;
  // False when the backup stopped partway: what the run removed after that is not in it.
  bool complete = true;
  std::wstring incompleteWhy;
  // False for a journal the run never closed: it was ended before it finished.
  bool finished = true;
  std::vector<BackupItem> items;
};

// The manifest as UTF-8 JSON. Texts that are not valid UTF-16 (a lone surrogate in a name) are
// written so that they read back unchanged.
std::string WriteBackupManifest(const BackupManifest& manifest);

// Parses a manifest. False, with why set to a line for the user, when the text is not JSON, is of
// another format, lacks a field, holds an unknown kind or a stored path that is not a plain relative
// path: nothing of such a manifest is used.
bool ReadBackupManifest(std::string_view json, BackupManifest& out, std::wstring& why);

const char* BackupItemKindName(BackupItemKind kind);

}  // namespace kdc
