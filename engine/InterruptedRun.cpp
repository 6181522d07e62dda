#include "engine/InterruptedRun.h"

#include <algorithm>
#include <set>
#include <vector>

#include "engine/FolderTrust.h"
#include "engine/SafeMode.h"
#include "engine/RunEvents.h"
#include "engine/ServiceControl.h"
#include "engine/UserProfiles.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr wchar_t kSoftwareKey[] = L"SOFTWARE";
constexpr wchar_t kCleanerKeyLeaf[] = L"QVRFileCleaner";
constexpr wchar_t kClassesSuffix[] = L"_Classes";
constexpr std::uint32_t kMarkAccess = kKeyRead | kKeyWrite | kDelete;
constexpr std::size_t kLongestKeyName = 255;

enum class MarkKey { Usable, Absent, Link, OthersMayChange, Unreadable };

// The cleaner's key as itself: a link is never followed (writing through one would put the marks
// wherever it points), and a key others may change holds nothing to believe.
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
  if (out->IsLink())
    state = MarkKey::Link;
  else if (out->ReadSecurity(security))
    state = MarkKey::Unreadable;
  else if (!OnlyTrustedMayChange(security, RunAccountSid(ctx), kKeyChangeRights))
    state = MarkKey::OthersMayChange;
  if (state != MarkKey::Usable) out.reset();
  return state;
}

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
  if (key.EnumValueName(0, 16384, other) == kErrorNoMoreItems && key.EnumSubKey(0, 256, other) == kErrorNoMoreItems)
    key.Delete();
}

void Clear(CleanupContext& ctx, const std::wstring& name) {
  if (ctx.run.Preview) return;
  std::unique_ptr<IRegKey> key;
  if (OpenMarkKey(ctx, false, key) != MarkKey::Usable) return;
  if (key->DeleteValue(name) == kErrorSuccess) DeleteIfEmpty(*key);
}

struct MarkValue {
  std::wstring name;
  std::wstring text;  // a REG_SZ value's text up to its terminator; empty for any other type
};

std::vector<MarkValue> ReadMarks(IRegKey& key) {
  std::vector<MarkValue> marks;
  std::wstring name;
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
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

// A mark's text is shown escaped by the channel; only its start is shown, a mark may be long.
void SayIgnored(CleanupContext& ctx, bool onWindowThread, const MarkValue& mark, const wchar_t* why) {
  const std::wstring line =
      L"Ignored the repair mark \"" + mark.name.substr(0, 80) + L"\" in " + kCleanerKeyName + L": " + why + L".";
  onWindowThread ? ctx.status.ShowStatusLine(line) : ctx.status.PostStatusLine(line);
}

// The frequency a mark holds (nullopt: the value was absent); false for anything else.
bool ParseFrequency(const std::wstring& text, std::optional<std::uint32_t>& minutes) {
  minutes.reset();
  if (text == kFrequencyWasAbsent) return true;
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - L'0');
  }
  if (value > 0xFFFFFFFFu) return false;
  minutes = static_cast<std::uint32_t>(value);
  return true;
}

// One repair after another, each with its line; what could not be repaired keeps its mark.
class Repair {
 public:
  Repair(CleanupContext& ctx, bool onWindowThread) : ctx_(ctx), onWindowThread_(onWindowThread) {}

  void Run() {
    std::unique_ptr<IRegKey> key;
    const MarkKey state = OpenMarkKey(ctx_, false, key);
    if (state == MarkKey::Link)
      Say(std::wstring(L"The repair marks are not used: ") + kCleanerKeyName + L" is a registry link.");
    if (state == MarkKey::OthersMayChange)
      Say(std::wstring(L"The repair marks are not used: users other than administrators can change ") +
          kCleanerKeyName + L".");
    const std::vector<MarkValue> marks = key ? ReadMarks(*key) : std::vector<MarkValue>();
    key.reset();  // each repair opens it again to clear its own mark
    std::set<std::wstring> hiveMarks;
    for (const auto& mark : marks) {
      if (!StartsWithNoCase(mark.name, kOwnHivePrefix)) continue;
      if (IsOwnHiveName(mark.name))
        hiveMarks.insert(mark.name);
      else
        Ignore(mark, L"it names no hive this program loads");
    }
    UnloadHivesLeft(hiveMarks);
    for (const auto& mark : marks)
      if (EqualsNoCase(mark.name, kFrequencyMark)) PutBackFrequency(mark);
    for (const auto& mark : marks)
      if (EqualsNoCase(mark.name, kInstallerSafeBootMark)) RemoveInstallerSafeBoot(mark);
    for (const auto& mark : marks)
      if (EqualsNoCase(mark.name, kImageServiceMark)) StartImageService(mark);
    ReportRepair(ctx_, said_, failed_);
  }

 private:
  void Say(const std::wstring& line) {
    onWindowThread_ ? ctx_.status.ShowStatusLine(line) : ctx_.status.PostStatusLine(line);
    said_.push_back(line);
  }
  void Ignore(const MarkValue& mark, const wchar_t* why) {
    SayIgnored(ctx_, onWindowThread_, mark, why);
    if (!ctx_.run.Preview) Clear(ctx_, mark.name);
  }
  void Failed(const std::wstring& line) {
    Say(line);
    ++ctx_.run.ErrorCount;
    failed_ = true;
  }

  // The hives a dead run left loaded: those its marks name, and any of the cleaner's own names
  // loaded now (a preview, or a program from before the marks, loads without one).
  void UnloadHivesLeft(const std::set<std::wstring>& marked) {
    std::set<std::wstring> loaded;
    std::unique_ptr<IRegKey> users;
    if (ctx_.os.registry.OpenRoot(RegRoot::Users, kKeyRead, users) == kErrorSuccess) {
      std::wstring name;
      for (std::uint32_t index = 0;; ++index) {
        const Win32Error error = users->EnumSubKey(index, kLongestKeyName + 1, name);
        if (error == kErrorMoreData) continue;  // longer than any name of the cleaner's
        if (error) break;
        if (IsOwnHiveName(name)) loaded.insert(name);
      }
    }
    for (const auto& hive : loaded) {
      if (ctx_.run.Preview) {
        Say(L"Would unload HKEY_USERS\\" + hive + L": an earlier run loaded this user's registry and did not finish.");
        continue;
      }
      Say(L"An earlier run left HKEY_USERS\\" + hive + L" loaded; unloading it...");
      if (Win32Error error = ctx_.os.registry.UnloadHive(hive)) {
        Failed(L"Unloading HKEY_USERS\\" + hive + L" failed (error " + ErrorCodeText(error) +
               L"); the next start of the cleaner tries again. Restarting Windows unloads it too.");
        MarkHiveLoaded(ctx_, hive);  // a hive found without its mark is tried again all the same
      } else {
        ClearHiveMark(ctx_, hive);
      }
    }
    // Marked before a load that never came, or cleared too late: nothing is loaded, nothing to say.
    if (!ctx_.run.Preview)
      for (const auto& hive : marked)
        if (!std::any_of(loaded.begin(), loaded.end(), [&](const auto& l) { return EqualsNoCase(l, hive); }))
          ClearHiveMark(ctx_, hive);
  }

  // Only a value still at the 0 the run set goes back: one changed since is someone's choice.
  void PutBackFrequency(const MarkValue& mark) {
    std::optional<std::uint32_t> previous;
    if (!ParseFrequency(mark.text, previous)) return Ignore(mark, L"it holds no frequency");
    std::optional<std::uint32_t> now;
    const Win32Error read = ctx_.os.systemRestore.QueryCreationFrequency(now);
    if (read == kErrorSuccess && now != std::optional<std::uint32_t>(0)) {
      if (!ctx_.run.Preview) ClearFrequencyMark(ctx_);
      return;
    }
    const std::wstring what =
        previous ? L"setting it to " + std::to_wstring(*previous) + L" again" : std::wstring(L"removing it again");
    if (ctx_.run.Preview)
      return Say(L"Would put back SystemRestorePointCreationFrequency (" + what +
                 L"): an earlier run changed it and did not finish.");
    Say(L"An earlier run left SystemRestorePointCreationFrequency at 0; " + what + L"...");
    Win32Error error = read;
    if (!error) error = ctx_.os.systemRestore.SetCreationFrequency(previous);
    if (error)
      return Failed(L"Putting back SystemRestorePointCreationFrequency failed (error " + ErrorCodeText(error) +
                    L"); the next start of the cleaner tries again.");
    ClearFrequencyMark(ctx_);
  }

  // Only the two keys a run registers under are ever touched.
  void RemoveInstallerSafeBoot(const MarkValue& mark) {
    if (mark.text != L"Minimal" && mark.text != L"Network") return Ignore(mark, L"it names no kind of Safe Mode");
    if (ctx_.run.Preview)
      return Say(L"Would remove the Safe Mode registration of Windows Installer that an earlier run left.");
    Say(L"An earlier run left Windows Installer allowed to start in Safe Mode; removing that...");
    if (Win32Error error = RemoveInstallerSafeBootKey(ctx_, mark.text))
      return Failed(L"Removing the Safe Mode registration of Windows Installer failed (error " + ErrorCodeText(error) +
                    L"); the next start of the cleaner tries again.");
    ClearInstallerSafeBootMark(ctx_);
  }

  void StartImageService(const MarkValue& mark) {
    if (!EqualsNoCase(mark.text, kImageServiceName)) return Ignore(mark, L"it names another service");
    // It cannot run now; its mark stays for the first start outside Safe Mode.
    if (InSafeMode(ctx_))
      return Say(L"An earlier run left the WIA service stopped; it cannot run in Safe Mode, so the next start of the "
                 L"cleaner outside Safe Mode starts it again.");
    if (ctx_.run.Preview) return Say(L"Would start the WIA service again: an earlier run left it stopped.");
    Say(L"An earlier run left the WIA service stopped; starting it again...");
    const ServiceOutcome outcome = ControlNamedService(ctx_.os, ServiceAction::Start, kImageServiceName);
    if (outcome.result != ServiceOutcome::Result::NoSuchService)
      ctx_.run.Record(
          ActionKind::Service, L"start", kImageServiceName,
          outcome.result == ServiceOutcome::Result::Failed ? ActionResult::Failed : ActionResult::Done,
          outcome.result == ServiceOutcome::Result::Failed ? std::optional<Win32Error>(outcome.error) : std::nullopt);
    // Disabled since: an administrator's choice, which no later start would undo either.
    if (outcome.result == ServiceOutcome::Result::Failed && outcome.error == kErrorServiceDisabled) {
      Say(L"The WIA service is disabled; it is left so.");
    } else if (outcome.result == ServiceOutcome::Result::Failed) {
      return Failed(ImageServiceDidNotStartLine(outcome.error));
    }
    ClearImageServiceMark(ctx_);  // runs again, disabled, or there is no such service
  }

  CleanupContext& ctx_;
  bool onWindowThread_;
  std::vector<std::wstring> said_;  // for the event
  bool failed_ = false;
};

}  // namespace

bool IsOwnHiveName(const std::wstring& name) {
  if (name.size() > kLongestKeyName || !StartsWithNoCase(name, kOwnHivePrefix)) return false;
  std::wstring sid = name.substr(std::wstring_view(kOwnHivePrefix).size());
  const std::size_t suffix = std::wstring_view(kClassesSuffix).size();
  if (sid.size() > suffix && EqualsNoCase(std::wstring_view(sid).substr(sid.size() - suffix), kClassesSuffix))
    sid.resize(sid.size() - suffix);
  return IsUserSid(sid);
}

bool MarkImageServiceStopped(CleanupContext& ctx) { return Mark(ctx, kImageServiceMark, kImageServiceName); }
void ClearImageServiceMark(CleanupContext& ctx) { Clear(ctx, kImageServiceMark); }
bool MarkHiveLoaded(CleanupContext& ctx, const std::wstring& hive) { return Mark(ctx, hive, L"loaded"); }
void ClearHiveMark(CleanupContext& ctx, const std::wstring& hive) { Clear(ctx, hive); }

bool MarkFrequencyChanged(CleanupContext& ctx, std::optional<std::uint32_t> previous) {
  return Mark(ctx, kFrequencyMark, previous ? std::to_wstring(*previous) : std::wstring(kFrequencyWasAbsent));
}
void ClearFrequencyMark(CleanupContext& ctx) { Clear(ctx, kFrequencyMark); }
bool MarkInstallerSafeBoot(CleanupContext& ctx, const std::wstring& kind) {
  return Mark(ctx, kInstallerSafeBootMark, kind);
}
void ClearInstallerSafeBootMark(CleanupContext& ctx) { Clear(ctx, kInstallerSafeBootMark); }

std::wstring ImageServiceDidNotStartLine(Win32Error error) {
  return L"The WIA service could not be started again (error " + ErrorCodeText(error) +
         L"): scanners do not work until it runs. Start \"Windows Image Acquisition (WIA)\" in Services, or restart "
         L"Windows; the next start of the cleaner tries again.";
}

void RepairInterruptedRun(CleanupContext& ctx, bool onWindowThread) { Repair(ctx, onWindowThread).Run(); }

}  // namespace kdc
