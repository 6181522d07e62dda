#include <gtest/gtest.h>

#include "engine/run/Options.h"

namespace kdc::test {

TEST(RunOptions, AcceptedAndRefusedCommandLines) {
  struct Case {
    std::vector<std::wstring> args;
    bool ok = false, quiet = false, preview = false, help = false, detect = false;
    const wchar_t* log = L"";
    const wchar_t* report = L"";
    bool noRestorePoint = false;
    bool noBackup = false;
    const wchar_t* restore = L"";
    std::uint32_t timeout = 0;
    LogFormat format = LogFormat::Plain;
  } cases[] = {
      {.args = {}, .ok = true},
      {.args = {L"/quiet"}, .ok = true, .quiet = true},
      {.args = {L"/QUIET", L"/Preview"}, .ok = true, .quiet = true, .preview = true},
      {.args = {L"/preview"}, .ok = true, .preview = true},
      {.args = {L"/quiet", L"/log:C:\\logs\\pc 7.txt"}, .ok = true, .quiet = true, .log = L"C:\\logs\\pc 7.txt"},
      {.args = {L"/?"}, .ok = true, .help = true},
      {.args = {L"/Report:C:\\r.json", L"/quiet", L"/log:l.txt"},
       .ok = true,
       .quiet = true,
       .log = L"l.txt",
       .report = L"C:\\r.json"},
      {.args = {L"/NoRestorePoint", L"/quiet"}, .ok = true, .quiet = true, .noRestorePoint = true},
      {.args = {L"/norestorepoint"}, .ok = true, .noRestorePoint = true},
      {.args = {L"/norestorepoint", L"/NORESTOREPOINT"}},
      {.args = {L"/NoBackup", L"/quiet"}, .ok = true, .quiet = true, .noBackup = true},
      {.args = {L"/nobackup", L"/nobackup"}},
      {.args = {L"/report:C:\\r.json"}},  // a report without /quiet, as a log
      {.args = {L"/quiet", L"/report:"}},
      {.args = {L"/quiet", L"/report:a", L"/REPORT:b"}},
      {.args = {L"/log:C:\\x.txt"}},     // a log without /quiet has nowhere to come from
      {.args = {L"/quiet", L"/log:"}},   // empty path
      {.args = {L"/quiet", L"/quiet"}},  // given twice
      {.args = {L"/quiet", L"/log:a", L"/log:b"}},
      {.args = {L"/quite"}},
      {.args = {L"-quiet"}},
      {.args = {L"quiet"}},
      {.args = {L""}},
      {.args = {L"/quiet", L"/Restore:C:\\ProgramData\\b 1", L"/preview", L"/report:r.json"},
       .ok = true,
       .quiet = true,
       .preview = true,
       .report = L"r.json",
       .restore = L"C:\\ProgramData\\b 1"},
      {.args = {L"/restore:C:\\b"}},  // a restore has no window: it needs /quiet
      {.args = {L"/quiet", L"/restore:"}},
      {.args = {L"/quiet", L"/restore:a", L"/RESTORE:b"}},
      {.args = {L"/quiet", L"/Timeout:60"}, .ok = true, .quiet = true, .timeout = 60},
      {.args = {L"/timeout:1"}, .ok = true, .timeout = 1},  // the dialog's run is bounded too
      {.args = {L"/timeout:1440"}, .ok = true, .timeout = 1440},
      // Anything but plain minutes within a day is refused: a typo must not run an unbounded cleanup.
      {.args = {L"/timeout:0"}},
      {.args = {L"/timeout:1441"}},
      {.args = {L"/timeout:"}},
      {.args = {L"/timeout:+5"}},
      {.args = {L"/timeout:90m"}},
      {.args = {L"/timeout:4294967357"}},  // wraps to 61 in 32 bits
      {.args = {L"/timeout:5", L"/timeout:6"}},
      // A detection never shows a window and takes no switch of a run: it writes and changes nothing.
      {.args = {L"/Detect"}, .ok = true, .quiet = true, .detect = true},
      {.args = {L"/quiet", L"/detect"}, .ok = true, .quiet = true, .detect = true},
      {.args = {L"/detect", L"/quiet"}, .ok = true, .quiet = true, .detect = true},
      {.args = {L"/detect", L"/detect"}},
      {.args = {L"/detect", L"/preview"}},
      {.args = {L"/detect", L"/nobackup"}},
      {.args = {L"/detect", L"/norestorepoint"}},
      {.args = {L"/detect", L"/timeout:5"}},
      {.args = {L"/quiet", L"/detect", L"/log:l.txt"}},
      {.args = {L"/quiet", L"/detect", L"/report:r.json"}},
      {.args = {L"/quiet", L"/detect", L"/restore:C:\\b"}},
      {.args = {L"/detect", L"/logformat:cmtrace"}},
      // The kept log's layout, with a window too; anything but the two layouts is refused.
      {.args = {L"/LogFormat:CMTrace"}, .ok = true, .format = LogFormat::Cmtrace},
      {.args = {L"/quiet", L"/logformat:plain"}, .ok = true, .quiet = true},
      {.args = {L"/logformat:"}},
      {.args = {L"/logformat:xml"}},
      {.args = {L"/logformat:cmtrace", L"/logformat:cmtrace"}},
  };
  for (const auto& c : cases) {
    auto options = ParseRunOptions(c.args);
    ASSERT_EQ(options.has_value(), c.ok) << (c.args.empty() ? "" : std::string(c.args[0].begin(), c.args[0].end()));
    if (!options) continue;
    EXPECT_EQ(options->Quiet, c.quiet);
    EXPECT_EQ(options->Preview, c.preview);
    EXPECT_EQ(options->Help, c.help);
    EXPECT_EQ(options->LogPath, c.log);
    EXPECT_EQ(options->ReportPath, c.report);
    EXPECT_EQ(options->NoRestorePoint, c.noRestorePoint);
    EXPECT_EQ(options->NoBackup, c.noBackup);
    EXPECT_EQ(options->Restore, c.restore);
    EXPECT_EQ(options->TimeoutMinutes, c.timeout);
    EXPECT_EQ(options->Detect, c.detect);
    EXPECT_EQ(options->LogFileFormat, c.format);
  }
}

TEST(RunOptions, ExitCodeOfARun) {
  struct Case {
    int done, errors;
    bool restart;
    int code;
    int busy = 0;  // of the errors, products Windows Installer stayed too busy for
  } cases[] = {
      {0, 0, false, 1}, {0, 0, true, 1},  // nothing was cleaned
      {0, 3, false, 2}, {0, 3, true, 2},  // everything tried failed
      {4, 0, false, 0}, {4, 0, true, 3010}, {4, 1, false, 2}, {4, 1, true, 2},
      // Worth trying again later, unless something else failed.
      {0, 1, false, 1618, 1}, {4, 2, false, 1618, 2}, {4, 1, true, 1618, 1}, {4, 2, false, 2, 1}, {4, 2, true, 2, 1},
  };
  // Every combination of the three is here, so no run ends with 1641 ("restart started"), which
  // deployment tools would take for a restart under way.
  for (const auto& c : cases) {
    RunState run;
    run.DoneCount = c.done;
    run.ErrorCount = c.errors;
    run.RestartRequired = c.restart;
    run.InstallerBusyCount = c.busy;
    EXPECT_EQ(RunExitCode(run), c.code) << c.done << "/" << c.errors << "/" << c.restart << "/" << c.busy;
    run.Preview = true;
    EXPECT_EQ(RunExitCode(run), c.done || c.errors ? 0 : 1);
    run.StoppedFor = StopReason::Timeout;  // a stopped run did not do all it should, preview or not
    EXPECT_EQ(RunExitCode(run), 2);
  }
}

}  // namespace kdc::test

#include "RunFixture.h"
#include "engine/pipeline/WindowlessRun.h"

namespace kdc::test {

TEST(WindowlessRun, EveryLineReachesTheSinkInOrderAndOnce) {
  RunFixture f;
  CleanupContext c = f.ctx();
  std::wstring seen;
  int calls = 0;
  ASSERT_TRUE(RunWithoutWindow(c, [&](const std::wstring& text) {
    seen += text;
    ++calls;
  }));
  EXPECT_EQ(seen, f.channel.StatusText());
  EXPECT_GT(calls, 10);  // lines arrive as the run writes them, not all at the end
  EXPECT_EQ(StatusLines(seen).back(), L"No driver files to clean up.");
}

}  // namespace kdc::test

namespace kdc::test {

TEST(RunOptions, ForwardedArgumentsAreRebuiltFromTheOptions) {
  RunOptions options;
  EXPECT_EQ(ForwardedArguments(options), L"");
  options.Preview = true;
  EXPECT_EQ(ForwardedArguments(options), L"/preview");
  options.Quiet = true;
  options.LogPath = L"C:\\IT logs\\pc 7.txt";
  EXPECT_EQ(ForwardedArguments(options), L"/quiet /preview \"/log:C:\\IT logs\\pc 7.txt\"");
  options.LogPath = L"C:\\odd\\";  // a closing backslash must not escape the quote
  EXPECT_EQ(ForwardedArguments(options), L"/quiet /preview \"/log:C:\\odd\\\\\"");
  // A quote in the value must not end it: its rest would reach the 64-bit program as a switch.
  options.LogPath = L"C:\\a\" /preview";
  EXPECT_EQ(ForwardedArguments(options), L"/quiet /preview \"/log:C:\\a\\\" /preview\"");
  // The report's path is quoted the same way, after the log's.
  options.LogPath = L"l.txt";
  options.ReportPath = L"C:\\r\" x\\";
  EXPECT_EQ(ForwardedArguments(options), L"/quiet /preview \"/log:l.txt\" \"/report:C:\\r\\\" x\\\\\"");
  options = {};
  options.NoRestorePoint = true;
  EXPECT_EQ(ForwardedArguments(options), L"/norestorepoint");
  options.NoBackup = true;
  EXPECT_EQ(ForwardedArguments(options), L"/norestorepoint /nobackup");
  options.TimeoutMinutes = 45;
  EXPECT_EQ(ForwardedArguments(options), L"/norestorepoint /nobackup /timeout:45");
  options.LogFileFormat = LogFormat::Cmtrace;
  EXPECT_EQ(ForwardedArguments(options), L"/norestorepoint /nobackup /timeout:45 /logformat:cmtrace");
  options = {};
  options.Quiet = true;
  options.Restore = L"C:\\Backups\\a\" /preview\\";  // quoted as the log's path is
  EXPECT_EQ(ForwardedArguments(options), L"/quiet \"/restore:C:\\Backups\\a\\\" /preview\\\\\"");
  // The 64-bit program parses a detection back as one.
  options = *ParseRunOptions({L"/detect"});
  EXPECT_EQ(ForwardedArguments(options), L"/quiet /detect");
  EXPECT_TRUE(ParseRunOptions({L"/quiet", L"/detect"})->Detect);
}

}  // namespace kdc::test
