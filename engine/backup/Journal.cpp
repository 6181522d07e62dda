/*
 * Turns a run's backup steps into journal lines of JSON and reads them back into a manifest. The
 * Journal functions only build text; writing and flushing it is left to the caller.
 * ReadBackupJournal takes the lines from offset 0 through LineReader, fills in each item as it
 * comes and joins later outcomes to it by number, so an outcome must follow its item. Values are
 * passed over there and fetched later by ForEachKeptValue, which starts a LineReader at the item's
 * valuesAt.
 */
#include "engine/backup/Journal.h"

#include <algorithm>
#include <map>

#include "engine/backup/Json.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

using namespace backup_json;

// Far beyond any line the run writes (a path and a descriptor); a longer one is no line of its.
constexpr std::size_t kMaxLine = 1u << 20;
constexpr std::size_t kReadChunk = 64u << 10;

// Dumped without indentation, JSON stays on one line, since a newline inside a string is escaped;
// the newline added here is thus the only one, which LineReader relies on.
std::string Line(const Json& json) { return json.dump() + "\n"; }

// The lines of a file from an offset, read through its open in chunks.
class LineReader {
 public:
  LineReader(IOpenEntry& file, std::uint64_t from) : file_(file), next_(from), at_(from) {}

  // The next whole line, without its newline, and where it begins. False at the end (a last line
  // without its newline was cut short and is no line) or on an error.
  bool Next(std::string& line, std::uint64_t& at, Win32Error& error) {
    line.clear();
    at = at_;
    for (;;) {
      // The chunk is used up, or none has been read yet. next_ runs ahead by whole chunks while
      // at_ counts only the bytes handed out: reading from offset 80, one full chunk puts next_ at
      // 65616 with at_ still 80.
      if (used_ == chunk_.size()) {
        if ((error = file_.ReadAt(next_, kReadChunk, chunk_)) || chunk_.empty()) return false;
        next_ += chunk_.size();
        used_ = 0;
      }
      const auto begin = chunk_.begin() + static_cast<std::ptrdiff_t>(used_);
      const auto end = std::find(begin, chunk_.end(), std::uint8_t('\n'));
      line.append(begin, end);
      at_ += static_cast<std::uint64_t>(end - begin);
      used_ = static_cast<std::size_t>(end - chunk_.begin());
      // Checked after each chunk's part is added, so a file without newlines is given up soon
      // after the limit and not gathered whole in memory.
      if (line.size() > kMaxLine) {
        error = kErrorInvalidParameter;
        return false;
      }
      if (end != chunk_.end()) {
        ++used_, ++at_;
        return true;
      }
    }
  }

 private:
  IOpenEntry& file_;
  std::uint64_t next_, at_;
  std::vector<std::uint8_t> chunk_;
  std::size_t used_ = 0;
};

bool IsPlainName(const std::wstring& name) {
  return IsPlainRelativePath(name) && name.find(L'\\') == std::wstring::npos;
}

bool ReadJournalItem(Reader& read, const Json& entry, BackupItem& item) {
  if (!read.Unsigned(entry, "n", item.number) || !ReadCommonFields(read, entry, item)) return false;
  item.outcome = BackupItem::Outcome::Unknown;
  // JournalItem writes no content fields for such an item, so none are asked for, and its outcome
  // is settled without an outcome line.
  if (!item.restorable) {
    item.outcome = BackupItem::Outcome::NotKept;
    return true;
  }
  switch (item.kind) {
    case BackupItemKind::File:
      if (!read.Unsigned(entry, "file", item.kept) || !read.Unsigned(entry, "size", item.size)) return false;
      item.stored = KeptFilePath(item.kept);
      return true;
    case BackupItemKind::RegistryKey:
      return read.Unsigned(entry, "values", item.valueCount) && read.Unsigned(entry, "valuesAt", item.valuesAt);
    case BackupItemKind::DriverPackage: {
      std::wstring inf;
      if (!read.Unsigned(entry, "package", item.kept) || !read.Text(entry, "inf", inf)) return false;
      // The name becomes the last part of a path in the backup, so one with a backslash is
      // refused; package 1 with kv.inf gives drivers\1\kv.inf.
      if (!IsPlainName(inf)) return read.Fail("inf");
      item.stored = KeptPackageFolder(item.kept) + L"\\" + inf;
      return true;
    }
    case BackupItemKind::Folder:
    case BackupItemKind::Product:
    case BackupItemKind::Device:
      return true;
  }
  return false;
}

}  // namespace

// Files are numbered from 1, hence the subtraction: 64 gives files\1\64 and 65 gives files\2\65.
// The reader works the path out again from the number, so a change here would lose the files of
// existing backups.
std::wstring KeptFilePath(std::uint64_t file) {
  return L"files\\" + std::to_wstring((file - 1) / kKeptFilesPerFolder + 1) + L"\\" + std::to_wstring(file);
}
std::wstring KeptPackageFolder(std::uint64_t package) { return L"drivers\\" + std::to_wstring(package); }
std::wstring KeptValuesPath(std::uint64_t item) { return L"values\\" + std::to_wstring(item); }

std::string JournalHeader(const std::wstring& startedAt, const std::wstring& computer) {
  return Line({{"journal", kBackupJournalFormat}, {"startedAt", Text(startedAt)}, {"computer", Text(computer)}});
}

std::string JournalItem(const BackupItem& item) {
  Json entry = {{"n", item.number}};
  entry.update(CommonFields(item));
  if (item.restorable) {
    if (item.kind == BackupItemKind::File) entry["file"] = item.kept;
    if (item.kind == BackupItemKind::RegistryKey) {
      entry["values"] = item.valueCount;
      entry["valuesAt"] = item.valuesAt;
    }
    if (item.kind == BackupItemKind::DriverPackage) {
      entry["package"] = item.kept;
      // Here stored must be the bare INF name. An item from ReadBackupJournal has the whole path
      // in stored, and writing that one back would give a line the reader refuses.
      entry["inf"] = Text(item.stored);
    }
  }
  return Line(entry);
}

std::string JournalValue(std::uint64_t item, const std::wstring& name, std::uint32_t type, std::uint64_t size,
                         const std::vector<std::uint8_t>* data) {
  Json entry = {{"v", item}, {"name", Text(name)}, {"type", type}, {"size", size}};
  if (data) entry["data"] = Hex(*data);
  return Line(entry);
}

std::string JournalOutcome(std::uint64_t item, bool kept) { return Line({{kept ? "done" : "notKept", item}}); }
std::string JournalStopped(const std::wstring& why) { return Line({{"stopped", Text(why)}}); }
std::string JournalEnd() { return Line({{"end", true}}); }

bool ReadBackupJournal(IOpenEntry& journal, BackupManifest& out, std::wstring& why) {
  LineReader lines(journal, 0);
  std::string line, failed;
  std::uint64_t at = 0, lineNumber = 0;
  Win32Error error = kErrorSuccess;
  Reader read(failed);
  BackupManifest manifest;
  manifest.finished = false;
  // Item number to its index in manifest.items; an index stays good while the vector grows, where
  // a pointer would not.
  std::map<std::uint64_t, std::size_t> byNumber;
  bool ok = true;
  while (ok && lines.Next(line, at, error)) {
    ++lineNumber;
    // With exceptions off, text that is not JSON gives a discarded value, which is no object, so a
    // blank or broken line ends the reading below.
    const Json entry = Json::parse(line, nullptr, false);
    ok = entry.is_object() && !manifest.finished;  // nothing follows the end
    if (!ok) break;
    if (lineNumber == 1) {
      int format = 0;
      ok = read.Unsigned(entry, "journal", format) && format == kBackupJournalFormat &&
           read.Text(entry, "startedAt", manifest.startedAt) && read.Text(entry, "computer", manifest.computer);
    } else if (entry.contains("n")) {
      BackupItem item;
      // A number used twice fails the emplace and with it the whole journal, as outcomes could not
      // tell the two items apart.
      ok = ReadJournalItem(read, entry, item) && byNumber.emplace(item.number, manifest.items.size()).second;
      if (ok) manifest.items.push_back(std::move(item));
    } else if (entry.contains("done") || entry.contains("notKept")) {
      const bool kept = entry.contains("done");
      std::uint64_t number = 0;
      auto found = byNumber.end();
      ok = read.Unsigned(entry, kept ? "done" : "notKept", number) && (found = byNumber.find(number)) != byNumber.end();
      // The first outcome stands: a second one changes nothing, and an item that was not
      // restorable stays NotKept even if a done line names it.
      if (ok && manifest.items[found->second].outcome == BackupItem::Outcome::Unknown)
        manifest.items[found->second].outcome = kept ? BackupItem::Outcome::Done : BackupItem::Outcome::NotKept;
    } else if (entry.contains("stopped")) {
      // Reading goes on after a stop, as further items, outcomes and the end line may follow.
      manifest.complete = false;
      ok = read.Text(entry, "stopped", manifest.incompleteWhy);
    } else if (entry.contains("end")) {
      manifest.finished = true;
    } else {
      ok = entry.contains("v");  // a value, read with its key
    }
  }
  if (error || !ok || lineNumber == 0) {
    why = error ? L"its journal cannot be read (" + ErrorNumber(error) + L")"
          : lineNumber == 0
              ? std::wstring(L"its journal is empty")
              : L"line " + std::to_wstring(lineNumber) + L" of its journal is not of this program" +
                    (failed.empty() ? L"" : L" (\"" + std::wstring(failed.begin(), failed.end()) + L"\")");
    return false;
  }
  // Handed over only when every line was accepted; on failure out is left as it was.
  out = std::move(manifest);
  return true;
}

Win32Error ForEachKeptValue(IOpenEntry& journal, IOpenEntry* data, const BackupItem& item,
                            const std::function<Win32Error(const BackedUpValue&)>& each) {
  LineReader lines(journal, item.valuesAt);
  std::string line, failed;
  // dataAt is the place in the values file and moves only for values kept there. With sizes 90000,
  // 12 (in its line) and 1000, the file is read at 0 and then at 90000.
  std::uint64_t at = 0, dataAt = 0;
  Reader read(failed);
  for (std::uint64_t index = 0; index < item.valueCount; ++index) {
    Win32Error error = kErrorSuccess;
    if (!lines.Next(line, at, error)) return error ? error : kErrorInvalidParameter;
    const Json entry = Json::parse(line, nullptr, false);
    std::uint64_t owner = 0, size = 0;
    BackedUpValue value;
    // The value lines must stand together from valuesAt on; a line of another item, or one that is
    // no value, ends the reading with an error.
    if (!entry.is_object() || !read.Unsigned(entry, "v", owner) || owner != item.number ||
        !read.Text(entry, "name", value.name) || !read.Unsigned(entry, "type", value.type) ||
        !read.Unsigned(entry, "size", size) || size > 0xFFFFFFFFu)
      return kErrorInvalidParameter;
    if (auto inLine = entry.find("data"); inLine != entry.end()) {
      if (!inLine->is_string() || !FromHex(inLine->get<std::string>(), value.data)) return kErrorInvalidParameter;
    } else {
      if (!data) return kErrorInvalidParameter;
      if ((error = data->ReadAt(dataAt, static_cast<std::size_t>(size), value.data))) return error;
      dataAt += size;
    }
    // Catches a values file that ends early as well as line data of another length than its size
    // says.
    if (value.data.size() != size) return kErrorInvalidParameter;
    if ((error = each(value))) return error;
  }
  return kErrorSuccess;
}

}  // namespace kdc
