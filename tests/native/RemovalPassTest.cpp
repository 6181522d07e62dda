#include <gtest/gtest.h>

#include "RunFixture.h"
#include "engine/stages/RemovalPass.h"
#include "engine/targets/Catalogue.h"

namespace kdc::test {
namespace {

struct PassFixture : RunFixture {
  void Run(const FileList& fileList, PatternExpansion expansion = PatternExpansion::FolderListing) {
    CleanupContext c = ctx();
    RemoveTargets(c, L"KIM-PC\\kim", fileList, expansion);
    dialog.Pump(channel);
  }
  sim::SimFileSystem& fs = machine.files;
};

const std::wstring kModel = L"C:\\Program Files\\Kestrovan\\KF110";

FileList Template(const std::wstring& path, RemoveOptions options = {}) {
  FileList list;
  list.AddTemplate(path, options);
  return list;
}

// A model folder holding numbered programs, their look-alikes and other files.
void PlantNumberedFamily(sim::SimFileSystem& fs) {
  for (const wchar_t* name :
       {L"KF110Tw_0000_0.exe", L"KF110Tw_0000_9.exe", L"KF110Tw_0001_0.exe", L"kf110tw_0002_3.EXE",
        L"KF110Tw_9999_9.exe", L"KF110Tw_000_1.exe", L"KF110Tw_0001_10.exe", L"KF110Tw_00a1_1.exe", L"KF110Tw_0004.exe",
        L"KF110Tw_0005_5.exe.bak", L"Other.exe", L"X_0007.dat", L"X_0042.dat", L"X_nnnn.dat"})
    fs.AddFile(kModel + L"\\" + name);
  fs.AddFolder(kModel + L"\\KF110Tw_0003_4.exe");  // a folder with a numbered name is tried, and fails
  fs.AddFile(kModel + L"\\KF110Tw_0003_4.exe\\inside.txt");
}

}  // namespace

// An ordinary user owns what they make in their AppData; names there are chosen to look like
// markers and number patterns, next to links that lead to what they name.
TEST(RemoveTargets, WalkedNamesAreTakenLiterally) {
  PassFixture f;
  const std::wstring local = L"C:\\Users\\kim\\AppData\\Local";
  const std::wstring twain = local + L"\\Kestrovan\\TWAIN";
  f.fs.AddFile(L"C:\\Precious\\victim.dll", "keep");
  f.fs.AddFile(L"C:\\Precious\\x.ini", "keep");
  f.fs.AddFile(twain + L"\\A+Z\\victim.dll");
  f.fs.AddFolderLink(twain + L"\\AZ", L"C:\\Precious");
  f.fs.AddFile(twain + L"\\Old_nnnn\\x.ini");
  f.fs.AddFolderLink(twain + L"\\Old_0001", L"C:\\Precious");
  f.fs.AddFile(twain + L"\\Scan+Mail.xml");
  f.fs.AddFile(twain + L"\\*first.txt");
  CleanupContext c = f.ctx();
  const FileList list = BuildAppDataFileList(c, local);
  for (const auto& entry : list.entries) {
    EXPECT_FALSE(entry.numberTemplate) << Narrow(entry.path);
    EXPECT_FALSE(entry.options.Unregister || entry.options.TakeOwnership || entry.options.StopService);
  }
  f.Run(list);
  EXPECT_TRUE(f.fs.Exists(L"C:\\Precious\\victim.dll"));
  EXPECT_TRUE(f.fs.Exists(L"C:\\Precious\\x.ini"));
  EXPECT_FALSE(f.fs.Exists(twain));  // every name deleted as written, the links as themselves
  EXPECT_EQ(f.run.ErrorCount, 0);
  EXPECT_EQ(f.run.DoneCount, 9);
  const auto lines = f.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), L"Deleting " + twain + L"\\Scan+Mail.xml..."), lines.end());
}

TEST(RemoveTargets, AnEmptyListRemovesNothing) {
  PassFixture f;
  f.fs.AddFile(L"C:\\a.txt");
  f.Run(FileList{});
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
  const FileList list = Template(kModel + L"\\KF110Tw_nnnn_n.exe", kUnregisterAndStopService) +
                        Template(kModel + L"\\X_nnnn.dat", kFolder) +
                        Template(L"C:\\Elsewhere\\Y_nnnn_n.exe");  // a folder that is not there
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
  // "*" reaches every numbered program that was there; the folder is not what the entry names.
  EXPECT_EQ(commandLines(listing).size(), 5u);
  // One open per formed path (it is the existence test), and one more for each program deleted after
  // its tools ran.
  EXPECT_EQ(every.fs.counters.openEntry, 100000u + 10000u + 100000u + 5u);
  EXPECT_EQ(listing.fs.counters.findEntries, 3u);
  // The listings, then for each numbered file there its existence test and the opens that check it.
  EXPECT_LT(listing.fs.counters.Queries(), 40u);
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
      {"name with a trailing dot", L"C:\\D\\g_nnnn.", [](sim::SimFileSystem& fs) { fs.AddFile(L"C:\\D\\g_0003"); },
       10000},
      {"entry too long for a path", L"C:\\D\\" + std::wstring(250, L'h') + L"_nnnn", [](sim::SimFileSystem&) {}, 0},
  };
  for (const auto& c : cases) {
    PassFixture every, listing;
    c.plant(every.fs);
    c.plant(listing.fs);
    every.Run(Template(c.entry), PatternExpansion::EveryNumber);
    listing.Run(Template(c.entry), PatternExpansion::FolderListing);
    EXPECT_EQ(listing.Lines(), every.Lines()) << c.what;
    EXPECT_EQ(listing.fs.AllPaths(), every.fs.AllPaths()) << c.what;
    EXPECT_EQ(listing.run.DoneCount, every.run.DoneCount) << c.what;
    EXPECT_GE(listing.fs.counters.openEntry, c.minimumExistenceTests) << c.what;
  }
  PassFixture f;
  f.fs.AddFile(L"C:\\D\\g_0003");
  f.Run(Template(L"C:\\D\\g_nnnn."));
  EXPECT_EQ(f.run.DoneCount, 1);  // Windows drops the trailing dot, so the file is found
}

// A model folder as the catalogue lists it: plain files, which the pass deletes inside the held
// folder, then the numbered programs. A listing does not share deletion with the hold, so the folder
// is let go before it is listed; only a folder that refuses the run is looked through number by
// number, and then a line says so.
TEST(RemoveTargets, AModelFolderHeldForItsFilesIsStillListedForItsNumberedPrograms) {
  struct Case {
    const char* what;
    bool listingDenied;
    std::vector<std::wstring> extraLines;
  } cases[] = {
      {"held for its plain files", false, {}},
      {"listing refused (access denied)",
       true,
       {L"Could not list " + kModel + L" (error 5): looking for KF110Tw_nnnn_n.exe one number at a time."}},
  };
  for (const auto& c : cases) {
    PassFixture f;
    f.machine.processes.InstallProgram(L"C:\\Windows\\system32\\regsvr32.exe", nullptr);
    for (const wchar_t* name : {L"a.dat", L"b.dat", L"KF110Tw_0001_0.exe", L"KF110Tw_0002_3.exe"})
      f.fs.AddFile(kModel + L"\\" + name);
    if (c.listingDenied) f.fs.deniedList.insert(kModel);
    FileList list;
    list.Add(kModel + L"\\a.dat");
    list.Add(kModel + L"\\b.dat");
    list += Template(kModel + L"\\KF110Tw_nnnn_n.exe", kUnregisterAndStopService);
    list.Add(kModel, kFolder);
    f.Run(list);
    std::vector<std::wstring> expected = {L"Deleting " + kModel + L"\\a.dat...", L"Deleting " + kModel + L"\\b.dat..."};
    expected.insert(expected.end(), c.extraLines.begin(), c.extraLines.end());
    for (const wchar_t* name : {L"KF110Tw_0001_0.exe", L"KF110Tw_0002_3.exe", L""})
      expected.push_back(L"Deleting " + kModel + (*name ? L"\\" : L"") + name + L"...");
    EXPECT_EQ(f.Lines(), expected) << c.what;
    EXPECT_FALSE(f.fs.Exists(kModel)) << c.what;
    EXPECT_EQ(f.run.ErrorCount, 0) << c.what;
    EXPECT_EQ(f.fs.counters.holdFolder, 1u) << c.what;
    if (c.listingDenied)
      EXPECT_GE(f.fs.counters.openEntry, 100000u) << c.what;
    else
      EXPECT_LT(f.fs.counters.Queries(), 30u) << c.what;
  }
}

TEST(RemoveTargets, APatternAtTheFirstCharacterIsAPlainPath) {
  PassFixture f;
  f.fs.AddFile(L"C:\\_nnnn");  // not a path the entry can name: nothing is expanded
  f.Run(Template(L"_nnnn_n\\x.txt"));
  EXPECT_EQ(f.fs.counters.Queries(), 1u);
}

// Files that share a folder are deleted by name inside it, with no Win32 reading of the path: a
// name that reading would change (a closing dot or blank, which Windows drops) must still remove
// what a deletion by path removes, and a difference of case is no other file.
TEST(RemoveTargets, NamesInsideAHeldFolderAreReadAsADeletionByPathReadsThem) {
  PassFixture f;
  const std::wstring folder = L"C:\\ProgramData\\Kestrovan\\Names";
  for (const wchar_t* name : {L"x", L"y", L"z", L"q"}) f.fs.AddFile(folder + L"\\" + name);
  FileList list;
  for (const wchar_t* name : {L"x.", L"y ", L"Z", L"q"}) list.Add(folder + L"\\" + name);
  f.Run(list);
  for (const wchar_t* name : {L"x", L"y", L"z", L"q"}) EXPECT_FALSE(f.fs.Exists(folder + L"\\" + name)) << Narrow(name);
  EXPECT_EQ(f.run.DoneCount, 4);
  EXPECT_EQ(f.run.ErrorCount, 0);
  EXPECT_EQ(f.fs.counters.holdFolder, 1u);  // held for the names that read the same either way
}

// Which entries share a held folder: only two or more in a row, in one folder (its letter case
// aside), each a plain file without tools; anything else ends the run.
TEST(LastOfFolderRuns, OnlyConsecutivePlainFilesOfOneFolderFormARun) {
  constexpr std::size_t no = kNotInFolderRun;
  const std::wstring a = L"C:\\Program Files\\Kestrovan\\A\\", b = L"C:\\Program Files\\Kestrovan\\B\\";
  auto file = [](std::wstring path, RemoveOptions options = {}) {
    return FileListEntry{std::move(path), options, false, false};
  };
  auto numbered = [](std::wstring path) { return FileListEntry{std::move(path), {}, true, false}; };
  auto unreachable = [](std::wstring path) { return FileListEntry{std::move(path), {}, false, true}; };
  struct Case {
    const char* what;
    std::vector<FileListEntry> entries;
    std::vector<std::size_t> last;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"alone", {file(a + L"1")}, {no}},
      {"two in one folder", {file(a + L"1"), file(a + L"2")}, {1, 1}},
      {"folder case aside", {file(a + L"1"), file(L"c:\\PROGRAM FILES\\kestrovan\\a\\2")}, {1, 1}},
      {"another folder ends it", {file(a + L"1"), file(a + L"2"), file(b + L"1"), file(a + L"3")}, {1, 1, no, no}},
      {"a tool ends it", {file(a + L"1"), file(a + L"2", kUnregister), file(a + L"3"), file(a + L"4")}, {no, no, 3, 3}},
      {"a folder entry ends it",
       {file(a + L"1"), file(a + L"2"), file(a.substr(0, a.size() - 1), kFolder)},
       {1, 1, no}},
      {"a numbered entry ends it", {file(a + L"1"), numbered(a + L"X_nnnn.dat"), file(a + L"2")}, {no, no, no}},
      {"an unreachable entry ends it", {file(a + L"1"), unreachable(a + L"2"), file(a + L"3")}, {no, no, no}},
      {"a name read otherwise by path",
       {file(a + L"1"), file(a + L"2:stream"), file(a + L"3"), file(a + L"4")},
       {no, no, 3, 3}},
      {"a drive's own files are not held", {file(L"C:\\1"), file(L"C:\\2")}, {no, no}},
  };
  for (const auto& c : cases) EXPECT_EQ(LastOfFolderRuns(c.entries), c.last) << c.what;
}

}  // namespace kdc::test
