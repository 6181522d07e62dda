#include <gtest/gtest.h>

#include "FakeDialog.h"
#include "engine/TargetCatalogue.h"

namespace kdc::test {
namespace {

struct PassFixture : RunFixture {
  void Run(const std::wstring& fileList, PatternExpansion expansion = PatternExpansion::FolderListing) {
    CleanupContext c = ctx();
    RemoveTargets(c, &dialog, L"KIM-PC\\kim", fileList, expansion);
    dialog.Pump(channel);
  }
  sim::SimFileSystem& fs = machine.files;
};

const std::wstring kModel = L"C:\\Program Files\\Kestrovan\\KF110";

// A model folder holding numbered programs, their look-alikes and other files.
void PlantNumberedFamily(sim::SimFileSystem& fs) {
  for (const wchar_t* name : {L"KF110Tw_0000_0.exe", L"KF110Tw_0000_9.exe", L"KF110Tw_0001_0.exe", L"kf110tw_0002_3.EXE",
                              L"KF110Tw_9999_9.exe", L"KF110Tw_000_1.exe", L"KF110Tw_0001_10.exe", L"KF110Tw_00a1_1.exe",
                              L"KF110Tw_0004.exe", L"KF110Tw_0005_5.exe.bak", L"Other.exe", L"X_0007.dat", L"X_0042.dat",
                              L"X_nnnn.dat"})
    fs.AddFile(kModel + L"\\" + name);
  fs.AddFolder(kModel + L"\\KF110Tw_0003_4.exe");  // a folder with a numbered name is tried, and fails
  fs.AddFile(kModel + L"\\KF110Tw_0003_4.exe\\inside.txt");
}

}  // namespace

TEST(RemoveTargets, MarkersAreDecodedAfterTheFirstCharacterOnly) {
  struct Case {
    const wchar_t* entry;
    const wchar_t* path;
    RemoveOptions options;
  } cases[] = {
      {L"C:\\a.dll*+", L"C:\\a.dll", {false, true, true, false}},
      {L"C:\\a.dll+*", L"C:\\a.dll", {false, true, true, false}},
      {L"C:\\a.exe*?", L"C:\\a.exe", {true, true, false, false}},
      {L"C:\\Folder=", L"C:\\Folder", {false, false, false, true}},
      {L"C:\\a.dll**", L"C:\\a.dll", {false, true, false, false}},  // twice: both go, one flag
      {L"*C:\\a.dll", L"*C:\\a.dll", {}},                           // first character: kept, no flag
      {L"*C:\\a*.dll", L"*C:\\a*.dll", {}},                         // first occurrence decides
      {L"?C:\\a.dll*", L"?C:\\a.dll", {false, true, false, false}},
      {L"C:\\plain.txt", L"C:\\plain.txt", {}},
  };
  for (const auto& c : cases) {
    RemoveOptions options;
    EXPECT_EQ(DecodeMarkers(c.entry, options), c.path) << c.entry;
    EXPECT_EQ(options.StopService, c.options.StopService) << c.entry;
    EXPECT_EQ(options.Unregister, c.options.Unregister) << c.entry;
    EXPECT_EQ(options.TakeOwnership, c.options.TakeOwnership) << c.entry;
    EXPECT_EQ(options.IsFolder, c.options.IsFolder) << c.entry;
  }
}

TEST(RemoveTargets, EmptyListAndBlankLinesRemoveNothing) {
  PassFixture f;
  f.fs.AddFile(L"C:\\a.txt");
  f.Run(L"");
  f.Run(L"\n\n");
  EXPECT_TRUE(f.Lines().empty());
  EXPECT_EQ(f.fs.counters.Total(), 0u);
}

TEST(RemoveTargets, PatternsFormNumberThenDigitAndNothingElse) {
  EXPECT_EQ(FindNumberPattern(L"C:\\a_nnnn_n.exe"), NumberPattern::NumberAndDigit);
  EXPECT_EQ(FindNumberPattern(L"C:\\a_nnnn.exe"), NumberPattern::Number);
  EXPECT_EQ(FindNumberPattern(L"_nnnn_nC:\\a.exe"), NumberPattern::None);  // at the first character
  EXPECT_EQ(FindNumberPattern(L"C:\\a_nnn.exe"), NumberPattern::None);
  EXPECT_EQ(FormNumberedPath(L"C:\\a_nnnn_n\\b_nnnn_n.exe", NumberPattern::NumberAndDigit, 7, 3),
            L"C:\\a_0007_3\\b_0007_3.exe");
  EXPECT_EQ(FormNumberedPath(L"C:\\a_nnnn.exe", NumberPattern::Number, 9999, 0), L"C:\\a_9999.exe");

  sim::SimFileSystem fs;
  std::vector<std::wstring> every;
  ForEachNumberedPath(fs, L"C:\\a_nnnn_n.exe", NumberPattern::NumberAndDigit, PatternExpansion::EveryNumber,
                      [&](const std::wstring& p) { every.push_back(p); });
  ASSERT_EQ(every.size(), 100000u);
  EXPECT_EQ(every[0], L"C:\\a_0000_0.exe");
  EXPECT_EQ(every[1], L"C:\\a_0000_1.exe");
  EXPECT_EQ(every[10], L"C:\\a_0001_0.exe");
  EXPECT_EQ(every.back(), L"C:\\a_9999_9.exe");
  every.clear();
  ForEachNumberedPath(fs, L"C:\\a_nnnn.exe", NumberPattern::Number, PatternExpansion::EveryNumber,
                      [&](const std::wstring& p) { every.push_back(p); });
  ASSERT_EQ(every.size(), 10000u);
  EXPECT_EQ(every.back(), L"C:\\a_9999.exe");
}

TEST(RemoveTargets, FolderListingGivesWhatEveryNumberGives) {
  const std::wstring list = kModel + L"\\KF110Tw_nnnn_n.exe*?\n" + kModel + L"\\X_nnnn.dat=\n" +
                            L"C:\\Elsewhere\\Y_nnnn_n.exe\n";  // a folder that is not there
  PassFixture every, listing;
  for (PassFixture* f : {&every, &listing}) {
    PlantNumberedFamily(f->fs);
    f->machine.processes.InstallProgram(L"C:\\Windows\\system32\\regsvr32.exe", nullptr);
  }
  every.Run(list, PatternExpansion::EveryNumber);
  listing.Run(list, PatternExpansion::FolderListing);

  const std::vector<std::wstring> expected = {
      L"Deleting " + kModel + L"\\KF110Tw_0000_0.exe...",
      L"Deleting " + kModel + L"\\KF110Tw_0000_9.exe...",
      L"Deleting " + kModel + L"\\KF110Tw_0001_0.exe...",
      L"Deleting " + kModel + L"\\KF110Tw_0002_3.exe...",  // found without regard to case, named as formed
      L"Deleting " + kModel + L"\\KF110Tw_0003_4.exe...",
      L"Deleting " + kModel + L"\\KF110Tw_0003_4.exe failed!",  // a folder, and never removed as one
      L"Deleting " + kModel + L"\\KF110Tw_9999_9.exe...",
      L"Deleting " + kModel + L"\\X_0007.dat...",
      L"Deleting " + kModel + L"\\X_0042.dat...",
  };
  EXPECT_EQ(every.Lines(), expected);
  EXPECT_EQ(listing.Lines(), expected);
  EXPECT_EQ(listing.run.DoneCount, every.run.DoneCount);
  EXPECT_EQ(listing.run.ErrorCount, every.run.ErrorCount);
  EXPECT_EQ(listing.fs.AllPaths(), every.fs.AllPaths());
  auto commandLines = [](PassFixture& f) {
    std::vector<std::wstring> out;
    for (const auto& s : f.machine.processes.started) out.push_back(s.commandLine);
    return out;
  };
  EXPECT_EQ(commandLines(listing), commandLines(every));
  EXPECT_EQ(commandLines(listing).size(), 6u);  // "*" reaches every numbered program that was there
  EXPECT_EQ(every.fs.counters.pathExists, 100000u + 10000u + 100000u + 8u);
  EXPECT_EQ(listing.fs.counters.findEntries, 3u);
  EXPECT_LT(listing.fs.counters.Queries(), 30u);
}

TEST(RemoveTargets, WhereAListingCannotAnswerEveryNumberIsAsked) {
  struct Case {
    const char* what;
    std::wstring entry;
    std::function<void(sim::SimFileSystem&)> plant;
    std::uint64_t minimumExistenceTests;
  } cases[] = {
      {"pattern in a folder name", L"C:\\Data_nnnn\\f.txt",
       [](sim::SimFileSystem& fs) { fs.AddFile(L"C:\\Data_0005\\f.txt"); }, 10000},
      {"folder that cannot be listed", L"C:\\Locked\\f_nnnn.txt",
       [](sim::SimFileSystem& fs) {
         fs.AddFile(L"C:\\Locked\\f_0012.txt");
         fs.failingFind.insert(L"C:\\Locked\\*.*");
       },
       10000},
      {"name with a trailing dot", L"C:\\D\\g_nnnn.",
       [](sim::SimFileSystem& fs) { fs.AddFile(L"C:\\D\\g_0003"); }, 10000},
      {"entry too long for a path", L"C:\\D\\" + std::wstring(250, L'h') + L"_nnnn",
       [](sim::SimFileSystem&) {}, 0},
  };
  for (const auto& c : cases) {
    PassFixture every, listing;
    c.plant(every.fs);
    c.plant(listing.fs);
    every.Run(c.entry + L"\n", PatternExpansion::EveryNumber);
    listing.Run(c.entry + L"\n", PatternExpansion::FolderListing);
    EXPECT_EQ(listing.Lines(), every.Lines()) << c.what;
    EXPECT_EQ(listing.fs.AllPaths(), every.fs.AllPaths()) << c.what;
    EXPECT_EQ(listing.run.DoneCount, every.run.DoneCount) << c.what;
    EXPECT_GE(listing.fs.counters.pathExists, c.minimumExistenceTests) << c.what;
  }
  PassFixture f;
  f.fs.AddFile(L"C:\\D\\g_0003");
  f.Run(L"C:\\D\\g_nnnn.\n");
  EXPECT_EQ(f.run.DoneCount, 1);  // Windows drops the trailing dot, so the file is found
}

TEST(RemoveTargets, APatternAtTheFirstCharacterIsAPlainPath) {
  PassFixture f;
  f.fs.AddFile(L"C:\\_nnnn");  // not a path the entry can name: nothing is expanded
  f.Run(L"_nnnn_n\\x.txt\n");
  EXPECT_EQ(f.fs.counters.pathExists, 1u);
}

}  // namespace kdc::test
