/*
 * Checks the lists of files and folders the removal stage is given for each part of the scanner
 * software, and that a removal pass deletes just those. A test lays out files on a simulated
 * machine, calls a list builder and compares the result, flattened by Entries to one string per
 * entry, in exact order. Some tests pass the lists on to Remove and look at the files left, the
 * error count and the processes started. Order matters throughout: a folder's content has to stand
 * before the folder, and joined lists are worked through as one.
 */
#include <gtest/gtest.h>

#include "PeSamples.h"
#include "RunFixture.h"
#include "engine/stages/RemovalPass.h"
#include "engine/targets/Catalogue.h"
#include "engine/targets/DriverFiles.h"
#include "engine/targets/FolderTree.h"

namespace kdc::test {
namespace {

// The inherited constructors let a test pass false for a 32-bit Windows, where C:\Program Files is
// the only program folder; the default is a 64-bit one with the (x86) folder beside it.
struct CatalogueFixture : ProducerFixture {
  using ProducerFixture::ProducerFixture;
  void Remove(const FileList& list) {
    RemoveTargets(c, L"KIM-PC\\kim", list);
    // Lines posted during the pass reach the status text only when the window's side is pumped, so
    // this comes after the removal.
    dialog.Pump(channel);
  }
};

const std::wstring kX86 = L"C:\\Program Files (x86)";
// Built from kX86, which must stay above it: constants in one file are initialised in the order
// they are written.
const std::wstring kTapwise = kX86 + L"\\Kestrovan\\Tapwise 4.0";

}  // namespace

// Entries puts marks after each path: "=" for a folder, "+" for an entry listed with
// kTakeOwnership and "*" for a library that is to be unregistered. The root itself is not in the
// result; callers add it. Each subfolder follows all of its content, so Sub\Deeper\z.bin,
// Sub\Deeper and Sub\y.txt come before Sub.
TEST(ListFolderTree, ContentFirstWithSuffixesAndMarks) {
  CatalogueFixture f;
  const std::wstring root = L"C:\\Windows\\twain_32\\KF110";
  f.fs.AddFile(root + L"\\a.txt");
  // The sample is chosen by the width of the test program itself, so Com.dll matches the running
  // process and Other.dll does not, in a 32-bit build as well as a 64-bit one. Only the matching
  // one gets "*".
  f.fs.AddFile(root + L"\\Com.dll", PeSample(sizeof(void*) == 8 ? "com64.dll" : "com32.dll"));
  f.fs.AddFile(root + L"\\Other.dll", PeSample(sizeof(void*) == 8 ? "com32.dll" : "com64.dll"));
  f.fs.AddFile(root + L"\\Sub\\Deeper\\z.bin");
  f.fs.AddFile(root + L"\\Sub\\y.txt");
  EXPECT_EQ(Entries(ListFolderTree(f.fs, root, kTakeOwnership, WalkedLibraries::MayUnregister)),
            (std::vector<std::wstring>{
                root + L"\\a.txt+",
                root + L"\\Com.dll*+",
                root + L"\\Other.dll+",  // the other width
                root + L"\\Sub\\Deeper\\z.bin+",
                root + L"\\Sub\\Deeper=",
                root + L"\\Sub\\y.txt+",
                root + L"\\Sub=",
            }));
  // Without the ownership flag just the "+" goes; Com.dll keeps its "*", so the two marks do not
  // depend on each other.
  EXPECT_EQ(Entries(ListFolderTree(f.fs, root, {}, WalkedLibraries::MayUnregister)),
            (std::vector<std::wstring>{root + L"\\a.txt", root + L"\\Com.dll*", root + L"\\Other.dll",
                                       root + L"\\Sub\\Deeper\\z.bin", root + L"\\Sub\\Deeper=", root + L"\\Sub\\y.txt",
                                       root + L"\\Sub="}));
  // A root that does not exist, or that is a file, gives an empty list and not an entry for the
  // root.
  EXPECT_TRUE(ListFolderTree(f.fs, L"C:\\Missing", kTakeOwnership, WalkedLibraries::MayUnregister).empty());
  EXPECT_TRUE(ListFolderTree(f.fs, root + L"\\a.txt", kTakeOwnership, WalkedLibraries::MayUnregister).empty());
}

TEST(ListFolderTree, LinksAreListedAndNeverEntered) {
  CatalogueFixture f;
  const std::wstring data = L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN";
  f.fs.AddFile(L"C:\\Precious\\Deep\\keep.dll", PeSample("com64.dll"));
  f.fs.AddFile(data + L"\\own.txt");
  f.fs.AddFolderLink(data + L"\\Link", L"C:\\Precious");
  // The link is listed as a folder to remove, with nothing of C:\Precious after it. Listing
  // keep.dll through the link would delete a file outside the maker's folder.
  EXPECT_EQ(Entries(ListFolderTree(f.fs, data, kTakeOwnership, WalkedLibraries::MayUnregister)),
            (std::vector<std::wstring>{data + L"\\Link=", data + L"\\own.txt+"}));
  // A link given as the folder itself lists nothing; its caller names it as a folder.
  f.fs.AddFolderLink(L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\Alias", L"C:\\Precious");
  EXPECT_TRUE(
      ListFolderTree(f.fs, L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\Alias", {}, WalkedLibraries::MayUnregister)
          .empty());

  // A whole AppData stage removes the maker's folder and the link, and nothing behind it.
  f.fs.AddFolderLink(data + L"\\Sub\\Inner", L"C:\\Precious\\Deep");
  // Inner sits one level down, so this also covers a link met during the descent. Deleting a link
  // takes away the link alone, which is why Deep\keep.dll has to be there afterwards.
  f.Remove(BuildAppDataFileList(f.c, L"C:\\Users\\kim\\AppData\\Local"));
  EXPECT_FALSE(f.fs.Exists(data));
  EXPECT_TRUE(f.fs.Exists(L"C:\\Precious\\Deep\\keep.dll"));
  EXPECT_EQ(f.run.ErrorCount, 0);
  EXPECT_EQ(f.run.DoneCount, 5);  // own.txt, Link, Inner, Sub, TWAIN
  EXPECT_TRUE(f.machine.processes.started.empty());
}

TEST(ListFolderTree, AMakerFolderThatIsALinkInAUserFolderListsNothing) {
  CatalogueFixture f;
  // Every user can write AppData and ProgramData; their "Kestrovan" folders may lead anywhere.
  for (const wchar_t* other :
       {L"C:\\Other\\TWAIN\\x.ini", L"C:\\Other\\Corvane 4100\\y.ini", L"C:\\Other\\Tapwise 4\\z.ini"})
    f.fs.AddFile(other);
  // Here the link is the Kestrovan folder above the ones searched for. The targets hold folders
  // with matching names (TWAIN, Corvane 4100, Tapwise 4), so a builder that went through the link
  // would find something to list.
  f.fs.AddFolderLink(L"C:\\Users\\kim\\AppData\\Local\\Kestrovan", L"C:\\Other");
  f.fs.AddFolderLink(L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan", L"C:\\Other");
  f.fs.AddFolderLink(L"C:\\ProgramData\\Kestrovan", L"C:\\Other");
  EXPECT_TRUE(BuildAppDataFileList(f.c, L"C:\\Users\\kim\\AppData\\Local").empty());
  EXPECT_TRUE(BuildProgramDataFileList(f.c, L"C:\\ProgramData").empty());
  // This list is not empty, since its Program Files names are fixed, so the test asks only that no
  // roaming path is in it. Removing it must then leave the whole file system as it was, links and
  // targets included.
  const FileList manager = BuildButtonManagerFileList(f.c);
  EXPECT_FALSE(manager.Mentions(L"Roaming"));
  const auto before = f.fs.AllPaths();
  f.Remove(manager);
  EXPECT_EQ(f.fs.AllPaths(), before);
}

// Anyone may create C:\\ProgramData\\Kestrovan\\CorvaneX or a folder in their own AppData and put a
// COM server there; unregistering it would load it and run its code with the run's rights.
TEST(ListFolderTree, LibrariesInUserWritableFoldersAreDeletedWithoutBeingLoaded) {
  CatalogueFixture f;
  const std::vector<std::uint8_t> server = PeSample(sizeof(void*) == 8 ? "com64.dll" : "com32.dll");
  const std::wstring planted[] = {L"C:\\Users\\kim\\AppData\\Local\\Kestrovan\\TWAIN\\evil.dll",
                                  L"C:\\ProgramData\\Kestrovan\\CorvaneX\\evil.dll",
                                  L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan\\Tapwise 4\\evil.dll"};
  for (const auto& path : planted) f.fs.AddFile(path, server);
  f.fs.AddFile(L"C:\\Windows\\twain_32\\KF110\\source.ds", server);  // only administrators write here
  // The simulated machine needs regsvr32 in place for the one unregistering that is expected, that
  // of source.ds.
  f.machine.processes.InstallProgram(L"C:\\Windows\\system32\\regsvr32.exe", nullptr);

  const FileList user = BuildAppDataFileList(f.c, L"C:\\Users\\kim\\AppData\\Local") +
                        BuildProgramDataFileList(f.c, L"C:\\ProgramData") + BuildButtonManagerFileList(f.c);
  // This has to be checked before the twain_32 list is built, because deciding on a "*" there
  // means reading source.ds and would raise the counter.
  EXPECT_EQ(f.fs.counters.readBytes, 0u);  // not even looked into
  const FileList twain = BuildWindowsDriverFileList(f.c, L"KF110");
  ASSERT_EQ(Entries(twain).front(), L"C:\\Windows\\twain_32\\KF110\\source.ds*+");
  f.Remove(user + twain);

  for (const auto& path : planted) EXPECT_FALSE(f.fs.Exists(path)) << Narrow(path);
  // Four libraries with the same content are deleted but only one process is started, so what
  // decides is the folder a library was found in, not what the file holds.
  ASSERT_EQ(f.machine.processes.started.size(), 1u);
  EXPECT_EQ(f.machine.processes.started[0].commandLine, L"regsvr32 /u /s \"C:\\Windows\\twain_32\\KF110\\source.ds\"");
}

TEST(ListMatchingFolders, OnlyMatchingFoldersWithTheirContent) {
  CatalogueFixture f;
  const std::wstring parent = L"C:\\ProgramData\\Kestrovan";
  f.fs.AddFile(parent + L"\\Corvane.log");  // matches, but is a file
  f.fs.AddFile(parent + L"\\Corvane 4100\\settings.ini");
  f.fs.AddFile(parent + L"\\Kestrovan QS\\Cache\\c.bin");
  f.fs.AddFile(parent + L"\\Kestrovan Flicker\\f.ini");
  f.fs.AddFile(parent + L"\\Kestrovan Trail Hand\\t.ini");
  f.fs.AddFile(parent + L"\\Kestrovan Trailhand2\\t.ini");
  f.fs.AddFile(parent + L"\\Kestrovan Own\\keep.ini");  // the maker's own folder stays
  // The expected order is neither by name nor by creation: Trailhand2 comes before Trail Hand, and
  // QS comes last. Changing the order in which the producer looks for its folders shows up here.
  // The files carry no marks, so they are deleted without being unregistered or having their
  // ownership taken.
  EXPECT_EQ(Entries(BuildProgramDataFileList(f.c, L"C:\\ProgramData")), (std::vector<std::wstring>{
                                                                            parent + L"\\Corvane 4100\\settings.ini",
                                                                            parent + L"\\Corvane 4100=",
                                                                            parent + L"\\Kestrovan Flicker\\f.ini",
                                                                            parent + L"\\Kestrovan Flicker=",
                                                                            parent + L"\\Kestrovan Trailhand2\\t.ini",
                                                                            parent + L"\\Kestrovan Trailhand2=",
                                                                            parent + L"\\Kestrovan Trail Hand\\t.ini",
                                                                            parent + L"\\Kestrovan Trail Hand=",
                                                                            parent + L"\\Kestrovan QS\\Cache\\c.bin",
                                                                            parent + L"\\Kestrovan QS\\Cache=",
                                                                            parent + L"\\Kestrovan QS=",
                                                                        }));
  EXPECT_TRUE(BuildProgramDataFileList(f.c, L"C:\\Nowhere").empty());
}

TEST(FindModelFolders, AFolderIsAModelWhenItsDriverFileIsNamedAfterIt) {
  CatalogueFixture f;
  f.fs.AddFile(kX86 + L"\\Kestrovan\\KF110\\Drivers\\KF110.inf");
  f.fs.AddFile(kX86 + L"\\Kestrovan\\QD2010\\Drivers\\qd2010.INF");
  f.fs.AddFile(kX86 + L"\\Kestrovan\\KT150\\Drivers\\Other.inf");            // wrong name
  f.fs.AddFile(kX86 + L"\\Kestrovan\\KC200\\KC200.inf");                     // not in Drivers
  f.fs.AddFile(kX86 + L"\\Kestrovan\\S1200.inf");                            // a file, no folder
  f.fs.AddFile(L"C:\\Program Files\\Kestrovan\\KF220\\Drivers\\KF220.inf");  // only the 64-bit folder
  f.fs.AddFile(kX86 + L"\\Kestrovan\\Drivers\\..inf");
  // The comparison ignores case, as qd2010.INF counts for QD2010, and the result is spelled as the
  // folder is.
  EXPECT_EQ(FindModelFolders(f.c), (std::vector<std::wstring>{L"KF110", L"QD2010"}));

  CatalogueFixture narrow(false);
  narrow.fs.AddFile(L"C:\\Program Files\\Kestrovan\\KF220\\Drivers\\KF220.inf");
  EXPECT_EQ(FindModelFolders(narrow.c), std::vector<std::wstring>{L"KF220"});

  CatalogueFixture none;
  none.machine.folders.shell[ShellFolder::ProgramFiles].clear();
  EXPECT_TRUE(FindModelFolders(none.c).empty());
  // The text is there without a pump, so this message does not go through the queue, unlike the
  // one from BuildDriverFileList. The message brings its own "\n" and the channel adds "\r\n".
  EXPECT_EQ(none.channel.StatusText(), L"Could not get \"Program Files\" directory.\n\r\n");  // shown at once
}

TEST(BuildDriverFileList, ModelFolderBlocksInBothProgramFilesFolders) {
  CatalogueFixture f;
  const std::wstring code = L"KF110";
  std::vector<std::wstring> expected;
  const std::wstring common = L"C:\\Program Files\\Common Files\\Kestrovan";
  f.fs.AddFile(common + L"\\Common\\KF110\\KvModel.dll");
  f.fs.AddFile(common + L"\\KF110_CI.cab");
  expected = {common + L"\\Common\\KF110\\KvModel.dll", common + L"\\KF110_CI.cab"};
  // Creates the files of one Program Files folder and appends what the list should say about them,
  // in the same order. The 64-bit call passes false because its shared library, under Common
  // Files, was already made and expected above; true would expect it twice.
  auto block = [&](const std::wstring& base, bool withSharedLibrary) {
    const std::wstring m = base + L"\\Kestrovan\\KF110";
    if (withSharedLibrary) {
      f.fs.AddFile(base + L"\\Common Files\\Kestrovan\\Common\\KF110\\KvModel.dll");
      expected.push_back(base + L"\\Common Files\\Kestrovan\\Common\\KF110\\KvModel.dll");
    }
    // These files are made without any library content, yet some are expected with "*": for names
    // in the fixed list the mark comes from the list, not from reading the file as in a folder
    // walk.
    const std::vector<std::pair<std::wstring, std::wstring>> rows = {
        {m + L"\\Drivers\\KF110_CI.cab", L""}, {m + L"\\KF110Twds.dll", L"*"}, {m + L"\\KF110Tw.bin", L""},
        {m + L"\\KF110Ui.dll", L"*"},          {m + L"\\KF110Lc.dll", L""},    {m + L"\\KF110R.dll", L""},
        {m + L"\\TpKF110.dll", L"*"},          {m + L"\\ColorMatch.xml", L""}, {m + L"\\KvScanUtil.exe", L""},
        {m + L"\\KF110Lc.dll.b", L""},         {m + L"\\KF110Ui.dll.b", L""},  {m + L"\\ColorMatch.xml.b", L""},
    };
    for (const auto& [path, marks] : rows) {
      f.fs.AddFile(path);
      expected.push_back(path + marks);
    }
    // No such file is created. The entry is a name pattern, marked "?", which is listed as soon as
    // the model folder exists and is left for the removal to match.
    expected.push_back(m + L"\\KF110Tw_nnnn_n.exe*?");
    expected.push_back(m + L"=");
  };
  block(L"C:\\Program Files", false);
  block(kX86, true);
  f.fs.AddFile(L"C:\\Windows\\system32\\KF110.dll");
  expected.push_back(L"C:\\Windows\\system32\\KF110.dll+");  // the Windows-folder part comes last
  EXPECT_EQ(Entries(BuildDriverFileList(f.c, code)), expected);
  EXPECT_TRUE(BuildDriverFileList(f.c, L"").empty());
}

TEST(BuildDriverFileList, AMissingModelFolderGivesNoPatternAndNoFolder) {
  CatalogueFixture f(false);
  f.fs.AddFile(L"C:\\Program Files\\Common Files\\Kestrovan\\Common\\KT150\\KvModel.dll");
  f.fs.AddFile(L"C:\\Program Files\\Common Files\\Kestrovan\\KT150_CI.cab");
  // With no KT150 model folder its whole block drops out, the pattern and the folder entry
  // included, while the two shared files are still found.
  EXPECT_EQ(Entries(BuildDriverFileList(f.c, L"KT150")),
            (std::vector<std::wstring>{L"C:\\Program Files\\Common Files\\Kestrovan\\Common\\KT150\\KvModel.dll",
                                       L"C:\\Program Files\\Common Files\\Kestrovan\\KT150_CI.cab"}));

  // Without Program Files the message is queued, and the Windows-folder part still runs.
  f.machine.folders.shell[ShellFolder::ProgramFiles].clear();
  f.machine.folders.shell[ShellFolder::ProgramFilesCommon].clear();
  f.fs.AddFile(L"C:\\Windows\\system32\\KT150W.dll");
  EXPECT_EQ(Entries(BuildDriverFileList(f.c, L"KT150")),
            std::vector<std::wstring>{L"C:\\Windows\\system32\\KT150W.dll*+"});
  // Two folders are unknown but only one line is queued.
  EXPECT_EQ(f.QueuedLines(), std::vector<std::wstring>{L"Could not get \"Program Files\" directory.\n"});
}

TEST(BuildProfileFileList, HelpPagesTheirFolderAndProfiles) {
  CatalogueFixture f;
  const std::wstring help = kTapwise + L"\\Folioline 520\\";
  std::vector<std::wstring> expected;
  // None of these files exist on the simulated disk: the profile list is made from names alone. It
  // has 12 entries, 9 pages and pictures, their folder and 2 profiles.
  for (const wchar_t* file : {L"index.htm", L"buttons.htm", L"setup.htm", L"scan.htm", L"styles.css", L"front.png",
                              L"panel.png", L"button1.png", L"button2.png"})
    expected.push_back(help + file);
  expected.push_back(kTapwise + L"\\Folioline 520=");
  expected.push_back(kTapwise + L"\\Profiles\\Folioline 520.tpf");
  expected.push_back(kTapwise + L"\\Profiles\\Folioline 520.xml");
  EXPECT_EQ(Entries(BuildProfileFileList(f.c, L"Folioline 520 Driver")), expected);
  EXPECT_EQ(Entries(BuildProfileFileList(f.c, L"Folioline 520")), expected);
  // Each " Driver" is taken out, not just the last one, so this name too becomes "Folioline 520".
  EXPECT_EQ(Entries(BuildProfileFileList(f.c, L"Folioline Driver 520 Driver")), expected);
  EXPECT_TRUE(BuildProfileFileList(f.c, L"").empty());
}

// Any user who can run an installer chooses a product's display name.
TEST(BuildProfileFileList, NamesThatCannotBeOneFolderNameAreSkippedWithALine) {
  // The check has to apply to the name after " Driver" is taken out: "x. Driver." becomes "x.."
  // and "Folio  Driver" becomes "Folio " with a space at its end, and Windows drops dots and
  // spaces at the end of a name, so the path would mean another folder. Device names are refused
  // with an extension too, as in nul.help.
  for (const wchar_t* name : {L"..", L"..\\..\\..\\Windows", L"Evil/..", L"C:\\Windows", L"A:B Driver", L"Tab\tName",
                              L"Line\rEnd", L"Star*", L"Ask?", L"x. Driver.", L".", L"Folio.", L"Folio  Driver", L"CON",
                              L"nul.help Driver", L"Com1", L"LPT9 .x", L"AUX", L"com\u00b9"}) {
    CatalogueFixture f;
    EXPECT_TRUE(BuildProfileFileList(f.c, name).empty()) << Narrow(name);
    std::wstring shown = name;
    // Control characters are shown as "?", so "Line\rEnd" appears as "Line?End" and cannot break
    // the message into two lines.
    for (auto& ch : shown)
      if (ch < 0x20) ch = L'?';
    EXPECT_EQ(f.QueuedLines(), std::vector<std::wstring>{L"Skipping the profile files of \"" + shown +
                                                         L"\": the name cannot be part of a path."})
        << Narrow(name);
  }
  CatalogueFixture f;
  // Names close to the refused ones that must pass: Console only begins like CON, COM10 has a
  // digit too many for a device and LPT has none. One fixture serves them all, so the empty queue
  // at the end covers every name.
  for (const wchar_t* name : {L"Folioline 520 Driver", L"Sc@n (v2.0) & Co", L"Caf\u00e9 \u00e9dition", L"Console",
                              L"COM10", L"LPT", L"Scan+ Driver", L"A=B", L"=", L"+"})
    EXPECT_EQ(BuildProfileFileList(f.c, name).size(), 12u) << Narrow(name);
  EXPECT_TRUE(f.QueuedLines().empty());
}

TEST(BuildProfileFileList, TheButtonManagerFolderGoesWithTheHelpFolder) {
  CatalogueFixture f;
  for (const wchar_t* file : {L"index.htm", L"front.png"}) f.fs.AddFile(kTapwise + L"\\Folioline 520\\" + file);
  f.fs.AddFile(kTapwise + L"\\Profiles\\Folioline 520.tpf");
  f.fs.AddFile(kTapwise + L"\\Tapwise.exe");
  f.fs.AddFile(kTapwise + L"\\Tapwise.dll");
  f.fs.AddFile(kTapwise + L"\\Help\\Pages\\a.htm");
  f.fs.AddFile(L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan\\Tapwise 4\\user.tpf");
  // The profile list has to come first: the help folder and the profile lie inside the Tapwise 4.0
  // folder, which can be deleted only once it is empty.
  f.Remove(BuildProfileFileList(f.c, L"Folioline 520 Driver") + BuildButtonManagerFileList(f.c));
  // Only two of the nine listed help files were created, so a listed file that is not there does
  // not count as an error.
  EXPECT_EQ(f.run.ErrorCount, 0);
  EXPECT_FALSE(f.fs.Exists(kTapwise));
  EXPECT_FALSE(f.fs.Exists(L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan\\Tapwise 4"));
  EXPECT_TRUE(f.fs.Exists(L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan"));
}

TEST(BuildButtonManagerFileList, ProgramFilesSubfoldersFolderAndRoamingData) {
  CatalogueFixture f;
  f.fs.AddFile(kTapwise + L"\\Links\\mail.lnk");
  f.fs.AddFile(L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan\\Tethermap 4.0\\t.ini");
  auto entries = Entries(BuildButtonManagerFileList(f.c));
  // 37 fixed program files, the Help folder, 3 entries for Links and Profiles (mail.lnk, Links,
  // Profiles), the program folder and 2 for the roaming data: 44 in all. It is an ASSERT because
  // the lines below step 37 entries into the vector and would run past the end of a shorter one.
  ASSERT_EQ(entries.size(), 37u + 1 + 3 + 1 + 2);
  EXPECT_EQ(
      std::count_if(entries.begin(), entries.begin() + 37, [](const std::wstring& e) { return e.back() == L'*'; }), 22);
  EXPECT_EQ(entries[0], kTapwise + L"\\Tapwise.dll*");
  const std::vector<std::wstring> tail(entries.begin() + 37, entries.end());
  const std::wstring roaming = L"C:\\Users\\kim\\AppData\\Roaming\\Kestrovan\\Tethermap 4.0";
  // Help and Profiles are listed though they were never created, and the file found in Links comes
  // before its folder. The program folder is named with a backslash at its end, hence "\=".
  EXPECT_EQ(tail, (std::vector<std::wstring>{kTapwise + L"\\Help=", kTapwise + L"\\Links\\mail.lnk",
                                             kTapwise + L"\\Links=", kTapwise + L"\\Profiles=", kTapwise + L"\\=",
                                             roaming + L"\\t.ini", roaming + L"="}));

  CatalogueFixture none;
  none.machine.folders.shell[ShellFolder::ProgramFiles].clear();
  none.machine.folders.shell[ShellFolder::RoamingAppData].clear();
  EXPECT_TRUE(BuildButtonManagerFileList(none.c).empty());
  // Both folders are unknown but only Program Files gets a line; a missing roaming folder is
  // passed over silently.
  EXPECT_EQ(none.QueuedLines(), std::vector<std::wstring>{L"Could not get \"Program Files\" directory.\n"});
}

TEST(BuildCommonFileList, SharedLibrariesForEachWidth) {
  CatalogueFixture wide;
  auto entries = Entries(BuildCommonFileList(wide.c));
  // Entries 0 to 19 are the 64-bit Common Files, 20 to 39 the same names under (x86), 40 and 41
  // system32, and 42 and 43 SysWOW64. The indexes below rely on this layout.
  ASSERT_EQ(entries.size(), 20u + 20u + 2u + 2u);
  EXPECT_EQ(entries[0], L"C:\\Program Files\\Common Files\\Kestrovan\\KvCore.dll*");
  EXPECT_EQ(entries[20], kX86 + L"\\Common Files\\Kestrovan\\KvCore.dll*");
  EXPECT_EQ(
      std::count_if(entries.begin(), entries.begin() + 20, [](const std::wstring& e) { return e.back() == L'*'; }), 10);
  EXPECT_EQ(entries[40], L"C:\\Windows\\system32\\kvgui32.dll");
  EXPECT_EQ(entries[43], L"C:\\Windows\\SysWOW64\\kvguictl.dll");

  CatalogueFixture narrow(false);
  narrow.machine.folders.systemFolder.clear();
  // A 32-bit Windows has neither the (x86) nor the SysWOW64 part, and without a system folder its
  // two entries go as well, which leaves 20 of the 44.
  EXPECT_EQ(Entries(BuildCommonFileList(narrow.c)).size(), 20u);
  EXPECT_EQ(narrow.QueuedLines(), std::vector<std::wstring>{L"Could not get \"System32\" directory.\n"});
}

}  // namespace kdc::test
