#include "engine/restore/Repair.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "engine/backup/RepairMarks.h"
#include "engine/records/Events.h"
#include "engine/stages/SafeMode.h"
#include "engine/stages/ServiceControl.h"
#include "engine/targets/UserProfiles.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr std::size_t kLongestKeyName = 255;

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
    if (!ctx_.run.Preview) ClearMark(ctx_, mark.name);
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
        Failed(L"Unloading HKEY_USERS\\" + hive + L" failed (" + ErrorNumber(error) +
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
      return Failed(L"Putting back SystemRestorePointCreationFrequency failed (" + ErrorNumber(error) +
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
      return Failed(L"Removing the Safe Mode registration of Windows Installer failed (" + ErrorNumber(error) +
                    L"); the next start of the cleaner tries again.");
    ClearInstallerSafeBootMark(ctx_);
  }

  void StartImageService(const MarkValue& mark) {
    if (!EqualsNoCase(mark.text, kImageServiceName)) return Ignore(mark, L"it names another service");
    // It cannot run now; its mark stays for the first start outside Safe Mode.
    if (InSafeMode(ctx_))
      return Say(
          L"An earlier run left the WIA service stopped; it cannot run in Safe Mode, so the next start of the "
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

void RepairInterruptedRun(CleanupContext& ctx, bool onWindowThread) { Repair(ctx, onWindowThread).Run(); }

}  // namespace kdc
