/*
 * Keeps notes of changes a run has yet to undo as named values of one registry key. The Mark and
 * Clear functions for each change go through Mark and ClearMark, and both reach the key through
 * OpenMarkKey, which hands it out only after checking what it is and who may change it. A caller
 * must write the mark before its change and clear it after the undoing, or a run that dies in
 * between leaves nothing to repair from.
 */
#include "engine/backup/RepairMarks.h"

#include <vector>

#include "engine/formats/RegistryNames.h"
#include "engine/safety/FolderTrust.h"
#include "engine/safety/WindowsFolders.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr wchar_t kSoftwareKey[] = L"SOFTWARE";
constexpr wchar_t kCleanerKeyLeaf[] = L"QVRFileCleaner";
constexpr wchar_t kClassesSuffix[] = L"_Classes";
// Delete is asked for at opening because DeleteIfEmpty removes the key through this same handle.
constexpr std::uint32_t kMarkAccess = kKeyRead | kKeyWrite | kDelete;

}  // namespace

// Opens SOFTWARE first and the cleaner's key as its child. Without create nothing is made, and
// SOFTWARE is opened for reading only.
MarkKey OpenMarkKey(CleanupContext& ctx, bool create, std::unique_ptr<IRegKey>& out) {
  out.reset();
  std::unique_ptr<IRegKey> software;
  // SOFTWARE is there on every Windows; made only where a machine lacks it (a bare simulated one).
  const Win32Error opened =
      create ? ctx.os.registry.CreateKey(RegRoot::LocalMachine, kSoftwareKey, kKeyRead | kKeyWrite, software)
             : ctx.os.registry.OpenKey(RegRoot::LocalMachine, kSoftwareKey, kKeyRead, software);
  if (opened) return opened == kErrorFileNotFound ? MarkKey::Absent : MarkKey::Unreadable;
  bool created = false;
  const Win32Error error = create ? software->CreateChild(kCleanerKeyLeaf, kMarkAccess, out, created)
                                  : software->OpenChild(kCleanerKeyLeaf, kMarkAccess, out);
  if (error == kErrorFileNotFound) return MarkKey::Absent;
  if (error) return MarkKey::Unreadable;
  MarkKey state = MarkKey::Usable;
  EntrySecurity security;
  // The checks run on the opened handle, so they speak of the very key the caller will use. A
  // descriptor that cannot be read counts against the key.
  if (out->IsLink())
    state = MarkKey::Link;
  else if (out->ReadSecurity(security))
    state = MarkKey::Unreadable;
  else if (!OnlyTrustedMayChange(security, RunAccountSid(ctx), kKeyChangeRights))
    state = MarkKey::OthersMayChange;
  // A key that failed a check is closed here, so no caller can use it by overlooking the returned
  // state.
  if (state != MarkKey::Usable) out.reset();
  return state;
}

namespace {

// A preview writes and clears no mark: its what-if registry would only pretend to. What it loads
// is found by the hive's name all the same.
bool Mark(CleanupContext& ctx, const std::wstring& name, const std::wstring& data) {
  if (ctx.run.Preview) return false;
  std::unique_ptr<IRegKey> key;
  return OpenMarkKey(ctx, true, key) == MarkKey::Usable && key->SetString(name, data) == kErrorSuccess;
}

// Goes through the handle that found the key empty: no run leaves an empty key behind.
void DeleteIfEmpty(IRegKey& key) {
  std::wstring other;
  // Both listings must end with "no more items". Another error says nothing about what is left, so
  // the key then stays.
  if (key.EnumValueName(0, 16384, other) == kErrorNoMoreItems && key.EnumSubKey(0, 256, other) == kErrorNoMoreItems)
    key.Delete();
}

}  // namespace

void ClearMark(CleanupContext& ctx, const std::wstring& name) {
  if (ctx.run.Preview) return;
  std::unique_ptr<IRegKey> key;
  if (OpenMarkKey(ctx, false, key) != MarkKey::Usable) return;
  // The key is looked at only after a mark was really removed; if the mark was not there or would
  // not go, the key is left alone.
  if (key->DeleteValue(name) == kErrorSuccess) DeleteIfEmpty(*key);
}

std::vector<MarkValue> ReadMarks(IRegKey& key) {
  std::vector<MarkValue> marks;
  std::wstring name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  // Ends at the first error of any kind, not just at the end of the list, and returns the marks
  // read until then.
  for (std::uint32_t index = 0; key.EnumValue(index, name, type, data) == kErrorSuccess; ++index) {
    MarkValue mark{name, L""};
    // REG_SZ, UTF-16LE; only the short values a mark holds are read as text.
    if (type == kRegSz && data.size() <= 64)
      for (std::size_t at = 0; at + 1 < data.size() && (data[at] || data[at + 1]); at += 2)
        mark.text += static_cast<wchar_t>(data[at] | data[at + 1] << 8);
    marks.push_back(std::move(mark));
  }
  return marks;
}

std::wstring OwnHiveName(const std::wstring& sid) { return kOwnHivePrefix + sid; }

// Takes the prefix off, then at most one "_Classes", and what remains must be a user's SID. Prefix
// + "S-1-5-21-1-2-3-1001_Classes" leaves "S-1-5-21-1-2-3-1001". Case is ignored, as the registry
// does in key names.
bool IsOwnHiveName(const std::wstring& name) {
  constexpr std::size_t kLongestKeyName = 255;
  if (name.size() > kLongestKeyName || !StartsWithNoCase(name, kOwnHivePrefix)) return false;
  std::wstring sid = name.substr(std::wstring_view(kOwnHivePrefix).size());
  const std::size_t suffix = std::wstring_view(kClassesSuffix).size();
  if (sid.size() > suffix && EqualsNoCase(std::wstring_view(sid).substr(sid.size() - suffix), kClassesSuffix))
    sid.resize(sid.size() - suffix);
  return IsUserSid(sid);
}

bool MarkImageServiceStopped(CleanupContext& ctx) { return Mark(ctx, kImageServiceMark, kImageServiceName); }
void ClearImageServiceMark(CleanupContext& ctx) { ClearMark(ctx, kImageServiceMark); }
// The hive's name is the value's name, so several loaded hives each have a mark; the other marks
// have one fixed name each.
bool MarkHiveLoaded(CleanupContext& ctx, const std::wstring& hive) { return Mark(ctx, hive, L"loaded"); }
void ClearHiveMark(CleanupContext& ctx, const std::wstring& hive) { ClearMark(ctx, hive); }

bool MarkFrequencyChanged(CleanupContext& ctx, std::optional<std::uint32_t> previous) {
  // A previous value of 0 is stored as "0" and a missing one as a word, so the two stay apart when
  // the mark is read.
  return Mark(ctx, kFrequencyMark, previous ? std::to_wstring(*previous) : std::wstring(kFrequencyWasAbsent));
}
void ClearFrequencyMark(CleanupContext& ctx) { ClearMark(ctx, kFrequencyMark); }
bool MarkInstallerSafeBoot(CleanupContext& ctx, const std::wstring& kind) {
  return Mark(ctx, kInstallerSafeBootMark, kind);
}
void ClearInstallerSafeBootMark(CleanupContext& ctx) { ClearMark(ctx, kInstallerSafeBootMark); }

std::wstring ImageServiceDidNotStartLine(Win32Error error) {
  return L"The WIA service could not be started again (" + ErrorNumber(error) +
         L"): scanners do not work until it runs. Start \"Windows Image Acquisition (WIA)\" in Services, or restart "
         L"Windows; the next start of the cleaner tries again.";
}

}  // namespace kdc
