#pragma once
// The JSON both kinds of a backup's record are written in (the manifest of older runs, the journal):
// texts that are not valid UTF-16 kept exactly, raw bytes as hex, and a reader that fails at the
// first field that is missing or of the wrong type.
// Tests: native/BackupJournalTest.cpp, native/BackupManifestTest.cpp.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/backup/Manifest.h"

namespace kdc::backup_json {

using Json = nlohmann::ordered_json;

Json Text(const std::wstring& text);
bool ReadText(const Json& value, std::wstring& out);
std::string Hex(const std::vector<std::uint8_t>& bytes);
bool FromHex(const std::string& text, std::vector<std::uint8_t>& out);
// "file", "folder", ...; false for a name of no kind.
bool KindFromName(const std::wstring& name, BackupItemKind& kind);

class Reader {
 public:
  explicit Reader(std::string& failedField) : failed_(failedField) {}

  bool Text(const Json& object, const char* name, std::wstring& out) {
    auto it = object.find(name);
    return (it != object.end() && ReadText(*it, out)) || Fail(name);
  }
  template <typename Number>
  bool Unsigned(const Json& object, const char* name, Number& out) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_unsigned()) return Fail(name);
    out = it->get<Number>();
    return true;
  }
  bool Flag(const Json& object, const char* name, bool& out) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_boolean()) return Fail(name);
    out = it->get<bool>();
    return true;
  }
  bool Fail(const char* name) {
    if (failed_.empty()) failed_ = name;
    return false;
  }

 private:
  std::string& failed_;
};

// What both records say of an item alike: kind, place, name, whether it can be put back and why
// not, and a file's or folder's attributes, times and descriptor (and a file's size).
Json CommonFields(const BackupItem& item);
// Reads those; the rest is the caller's. A file's size is read by the caller.
bool ReadCommonFields(Reader& read, const Json& entry, BackupItem& item);

}  // namespace kdc::backup_json
