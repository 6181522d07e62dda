#include "engine/records/KeptLog.h"

#include <algorithm>
#include <vector>

#include "engine/backup/Backup.h"
#include "engine/run/Options.h"

namespace kdc {
namespace {

constexpr const wchar_t* kLogExtension = L".log";
constexpr int kNameAttempts = 9;  // runs started in the same second

bool IsDigits(std::wstring_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// The name without ".log", which sorts by start time, a second try after the first.
std::wstring Stem(const std::wstring& name) { return name.substr(0, name.size() - 4); }

}  // namespace

std::wstring RunLogName(std::chrono::system_clock::time_point startedAt, int attempt) {
  return BackupFolderName(startedAt) + (attempt > 1 ? L"-" + std::to_wstring(attempt) : L"") + kLogExtension;
}

bool IsRunLogName(const std::wstring& name) {
  if (name.size() < 4 || name.compare(name.size() - 4, 4, kLogExtension) != 0) return false;
  const std::wstring stem = Stem(name);
  const std::size_t stamp = 15;  // "20261218-082500"
  if (stem.size() < stamp || !IsBackupFolderName(stem.substr(0, stamp))) return false;
  if (stem.size() == stamp) return true;
  return stem[stamp] == L'-' && stem.size() <= stamp + 2 && IsDigits(std::wstring_view(stem).substr(stamp + 1));
}

KeptLog::KeptLog(Platform machine, LogFormat format, std::uint32_t thread)
    : machine_(machine), format_(format), thread_(thread) {}

void KeptLog::Begin(CleanupContext& ctx) {
  RunState& run = ctx.run;
  run_ = &run;
  // A preview's own platform only pretends to write; its log is the one thing it really writes.
  CleanupContext real{machine_, run, ctx.status};
  std::wstring folderPath, why;
  bool made = false;
  if (!OpenCleanerFolder(real, kLogsFolder, folderPath, folder_, made, why)) {
    run.LogWhy = why;
    return;
  }
  if (!made) RemoveOldLogs(real, folderPath);
  Win32Error error = kErrorAlreadyExists;
  std::wstring name;
  for (int attempt = 1; error == kErrorAlreadyExists && attempt <= kNameAttempts; ++attempt) {
    name = RunLogName(run.StartedAt, attempt);
    error = folder_->CreateFileInside(name, file_);
  }
  if (error) {
    run.LogWhy = folderPath + L"\\" + name + L" cannot be made (" + ErrorNumber(error) + L")";
    folder_.reset();
    return;
  }
  run.LogFile = folderPath + L"\\" + name;
  const std::string start = LogFileStart(format_);
  if (!start.empty()) failed_ = file_->Append(reinterpret_cast<const std::uint8_t*>(start.data()), start.size()) != 0;
  Write(std::wstring(ProgramTitle()) + L"\r\n" + ctx.status.StatusText());
  ctx.status.SetRecorder([this](const std::wstring& text) { Write(text); });
}

void KeptLog::SayWhere(CleanupContext& ctx) const {
  ctx.status.ShowStatusLine(ctx.run.LogFile.empty() ? L"No log of this run: " + ctx.run.LogWhy + L"."
                                                    : L"Log of this run: " + ctx.run.LogFile);
}

void KeptLog::Write(const std::wstring& text) {
  if (!file_ || failed_) return;
  const std::string bytes = LogFileBytes(format_, text, {std::chrono::system_clock::now(), thread_});
  // Written, not flushed: what was written outlives a killed process. The end of the run is
  // flushed too, to outlive a power cut.
  failed_ = file_->Append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) != kErrorSuccess;
  if (run_->Stop.Ended()) Flush();
}

void KeptLog::Flush() {
  if (file_ && !failed_) file_->Flush();
}

// Only names this program gives, only files (a folder or a link of such a name stays), each
// deleted as itself inside the held folder.
void KeptLog::RemoveOldLogs(CleanupContext& ctx, const std::wstring& folderPath) {
  std::vector<FindEntry> entries;
  if (!ctx.os.files.FindEntries(folderPath + L"\\*", entries)) return;
  std::vector<std::wstring> names;
  for (const auto& entry : entries)
    if (IsRunLogName(entry.name) && !(entry.attributes & (kFileAttributeDirectory | kFileAttributeReparsePoint)))
      names.push_back(entry.name);
  if (names.size() < kRunLogsKept) return;
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return Stem(a) < Stem(b); });
  names.resize(names.size() - (kRunLogsKept - 1));
  for (const auto& name : names) folder_->DeleteFileInside(name);
}

void BeginKeptLog(CleanupContext& ctx) {
  if (ctx.run.Log) ctx.run.Log->Begin(ctx);
}

void SayWhereLogIs(CleanupContext& ctx) {
  if (ctx.run.Log) ctx.run.Log->SayWhere(ctx);
}

void FinishKeptLog(CleanupContext& ctx) {
  if (ctx.run.Log) ctx.run.Log->Flush();
}

}  // namespace kdc
