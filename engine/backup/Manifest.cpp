/*
 * Turns the record of what a run removed into JSON text and back. WriteBackupManifest builds each
 * item from CommonFields and adds what its kind needs; ReadBackupManifest goes the other way
 * through ReadItem, where ReadCommonFields comes first because the kind it reads decides which
 * fields follow. One Reader passes through all the reading calls and keeps the name of the first
 * field that failed, from which the line for the user is made. Writing and reading are separate
 * code, so a field changed on one side must be changed on the other.
 */
#include "engine/backup/Manifest.h"

#include <string_view>

#include "engine/backup/Json.h"
#include "engine/formats/Encoding.h"
#include "engine/formats/InfText.h"
#include "platform/PathText.h"

namespace kdc {
namespace {
// Indexed by BackupItemKind, so the order must be the enum's, and a new kind needs its name at the
// same position. These names stand in written manifests: after a change here KindFromName refuses
// the old ones.
constexpr const char* kKindNames[] = {"file", "folder", "registry key", "driver package", "product", "device"};
}  // namespace

namespace backup_json {
namespace {

const char kHexDigits[] = "0123456789abcdef";

// Gives -1 for a character that is no hex digit. Capitals are accepted too, though Hex writes
// small letters.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Two digits a byte, the high half first: 0x4F becomes "4f".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 15];
  }
  return out;
}

// An odd length is refused before out is touched, but after a bad digit out holds the bytes
// decoded so far: use it only on true. An empty text gives no bytes and true.
bool FromHex(const std::string& text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2) return false;
  out.clear();
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]), low = HexValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return true;
}

// A name with a lone surrogate has no UTF-8 form: its code units go as hex, two bytes each, high first.
Json Text(const std::wstring& text) {
  if (IsValidUtf16(text)) return Utf8(text);
  return Json{{"utf16", Utf16Hex(text)}};
}

// Takes both forms Text writes: a plain string, or an object whose single field is "utf16".
bool ReadText(const Json& value, std::wstring& out) {
  if (value.is_string()) {
    const std::string& utf8 = value.get_ref<const std::string&>();
    return DecodeUtf8(std::vector<std::uint8_t>(utf8.begin(), utf8.end()), 0, out);
  }
  std::vector<std::uint8_t> units;
  // The order of these tests matters: operator[] on a const object needs a key that is there, so
  // contains comes first. An odd number of bytes would end in half a code unit and is refused.
  if (!value.is_object() || value.size() != 1 || !value.contains("utf16") || !value["utf16"].is_string() ||
      !FromHex(value["utf16"].get<std::string>(), units) || units.size() % 2)
    return false;
  out.clear();
  // "d800" came out of FromHex as D8 and 00, which join again to the unit 0xD800.
  for (std::size_t i = 0; i < units.size(); i += 2) out += static_cast<wchar_t>(units[i] << 8 | units[i + 1]);
  return true;
}

// The match is exact, case included, and kind is left alone when there is none.
bool KindFromName(const std::wstring& name, BackupItemKind& kind) {
  for (std::size_t k = 0; k < std::size(kKindNames); ++k)
    if (Utf8(name) == kKindNames[k]) {
      kind = static_cast<BackupItemKind>(k);
      return true;
    }
  return false;
}

Json CommonFields(const BackupItem& item) {
  Json entry = {{"kind", kKindNames[static_cast<std::size_t>(item.kind)]}, {"place", Text(item.place)}};
  // An empty name or reason is left out, and ReadCommonFields takes a missing one as empty.
  if (!item.name.empty()) entry["name"] = Text(item.name);
  entry["restorable"] = item.restorable;
  if (!item.why.empty()) entry["why"] = Text(item.why);
  if (item.kind == BackupItemKind::File || item.kind == BackupItemKind::Folder) {
    if (item.kind == BackupItemKind::File) entry["size"] = item.size;
    entry["attributes"] = item.attributes;
    entry["created"] = item.created;
    entry["accessed"] = item.accessed;
    entry["written"] = item.written;
    entry["security"] = Text(item.security);
  }
  return entry;
}

bool ReadCommonFields(Reader& read, const Json& entry, BackupItem& item) {
  std::wstring kind;
  // Fail keeps the first name it was given, so this one call covers an entry that is no object, a
  // missing kind and an unknown one.
  if (!entry.is_object() || !read.Text(entry, "kind", kind) || !KindFromName(kind, item.kind)) return read.Fail("kind");
  if (!read.Text(entry, "place", item.place) || !read.Flag(entry, "restorable", item.restorable)) return false;
  if (entry.contains("name") && !read.Text(entry, "name", item.name)) return false;
  if (entry.contains("why") && !read.Text(entry, "why", item.why)) return false;
  // An item that cannot be put back needs no attributes, times or descriptor, so they are not
  // asked for even where CommonFields wrote them.
  if (!item.restorable || (item.kind != BackupItemKind::File && item.kind != BackupItemKind::Folder)) return true;
  return read.Unsigned(entry, "attributes", item.attributes) && read.Unsigned(entry, "created", item.created) &&
         read.Unsigned(entry, "accessed", item.accessed) && read.Unsigned(entry, "written", item.written) &&
         read.Text(entry, "security", item.security);
}

}  // namespace backup_json

namespace {

using namespace backup_json;

// Appends to out as it goes, so after a failure the values before the bad one are in it; the
// caller then drops the whole item.
bool ReadValues(Reader& read, const Json& item, std::vector<BackedUpValue>& out) {
  auto it = item.find("values");
  if (it == item.end() || !it->is_array()) return read.Fail("values");
  for (const Json& entry : *it) {
    BackedUpValue value;
    std::wstring data;
    // If the name or type failed, the Reader already holds that field's name and "values" does not
    // replace it; "values" is reported only for an entry that is no object.
    if (!entry.is_object() || !read.Text(entry, "name", value.name) || !read.Unsigned(entry, "type", value.type))
      return read.Fail("values");
    auto hex = entry.find("data");
    if (hex == entry.end() || !hex->is_string() || !FromHex(hex->get<std::string>(), value.data))
      return read.Fail("data");
    out.push_back(std::move(value));
  }
  return true;
}

// Reads the common fields, then those the kind adds. There is no default case: a kind without a
// case of its own ends at the false below.
bool ReadItem(Reader& read, const Json& entry, BackupItem& item) {
  if (!ReadCommonFields(read, entry, item)) return false;
  if (!item.restorable) return true;
  switch (item.kind) {
    case BackupItemKind::File:
      return read.Text(entry, "stored", item.stored) && read.Unsigned(entry, "size", item.size);
    case BackupItemKind::RegistryKey:
      return ReadValues(read, entry, item.values);
    case BackupItemKind::DriverPackage:
      return read.Text(entry, "stored", item.stored);
    case BackupItemKind::Folder:
    case BackupItemKind::Product:
    case BackupItemKind::Device:
      return true;
  }
  return false;
}

}  // namespace

const char* BackupItemKindName(BackupItemKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// Only what ReadBackupManifest reads back, plus details of items that cannot be restored, is
// written; the fields that come from a journal are not.
std::string WriteBackupManifest(const BackupManifest& manifest) {
  Json items = Json::array();
  for (const BackupItem& item : manifest.items) {
    Json entry = CommonFields(item);
    if (!item.stored.empty()) entry["stored"] = Text(item.stored);
    if (item.kind == BackupItemKind::RegistryKey) {
      Json values = Json::array();
      for (const BackedUpValue& value : item.values)
        values.push_back({{"name", Text(value.name)}, {"type", value.type}, {"data", Hex(value.data)}});
      entry["values"] = std::move(values);
    }
    items.push_back(std::move(entry));
  }
  Json root = {{"format", manifest.format},
               {"startedAt", Text(manifest.startedAt)},
               {"computer", Text(manifest.computer)},
               {"complete", manifest.complete}};
  if (!manifest.complete) root["incompleteWhy"] = Text(manifest.incompleteWhy);
  // The JSON type keeps the order of insertion, so the items follow the header fields in the text.
  root["items"] = std::move(items);
  return root.dump(1, '\t') + "\n";
}

bool ReadBackupManifest(std::string_view json, BackupManifest& out, std::wstring& why) {
  // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
  const Json root = Json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    why = L"it is not JSON";
    return false;
  }
  std::string failed;
  Reader read(failed);
  BackupManifest manifest;
  if (!read.Unsigned(root, "format", manifest.format)) {
    why = L"it has no format number";
    return false;
  }
  // Checked before the other fields, so a manifest of another format is reported as that and not
  // as one with a missing field.
  if (manifest.format != kBackupManifestFormat) {
    why = L"it is of format " + std::to_wstring(manifest.format) + L", not " + std::to_wstring(kBackupManifestFormat);
    return false;
  }
  bool ok = read.Text(root, "startedAt", manifest.startedAt) && read.Text(root, "computer", manifest.computer) &&
            read.Flag(root, "complete", manifest.complete) &&
            (manifest.complete || read.Text(root, "incompleteWhy", manifest.incompleteWhy));
  auto items = root.find("items");
  // When items is missing, ok turns false here, and the loop below tests ok before it touches the
  // iterator.
  if (ok && (items == root.end() || !items->is_array())) ok = read.Fail("items");
  std::size_t index = 0;
  for (; ok && index < items->size(); ++index) {
    BackupItem item;
    ok = ReadItem(read, (*items)[index], item);
    // ReadItem checks only that the path is text. Its form is checked here, before the item is
    // kept, because a restore will look for the file at this path below the backup folder.
    if (ok && !item.stored.empty() && !IsPlainRelativePath(item.stored)) ok = read.Fail("stored");
    if (ok) manifest.items.push_back(std::move(item));
  }
  if (!ok) {
    why = L"its field \"" + std::wstring(failed.begin(), failed.end()) + L"\" is missing or wrong";
    // The loop still counts up after the item that failed, so index is its number from one: a
    // failure at position 0 reads "item 1". It stays 0 when a header field failed, and no item is
    // named.
    if (items != root.end() && index > 0) why += L" (item " + std::to_wstring(index) + L")";
    return false;
  }
  // out is replaced only here, so a failed read leaves the caller's manifest as it was.
  out = std::move(manifest);
  return true;
}

}  // namespace kdc
