// Keeping what a run removes and putting it back, on the real Windows layer: moves and copies
// relative to held folders, an entry's times and descriptor, raw registry values, keys made as
// themselves, and a driver package published again. The file calls go through the counting layer,
// as a measured run makes them, so a wrapper that lost the entry beneath would show.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "FileTestSupport.h"
#include "RealRunFixture.h"
#include "platform/measure/MeasuredPlatform.h"
#include "platform/preview/PreviewPlatform.h"
#include "platform/win32/Win32Machine.h"

namespace kdc::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The value is a whole 13,200,000,000 seconds, so a file system that keeps coarser times than 100
// ns can still give it back exactly.
constexpr std::uint64_t kSomeTime = 132000000000000000ull;  // in 2019, 100 ns since 1601
constexpr Win32Error kErrorInvalidName = ERROR_INVALID_NAME;
// SDDL for a protected list: P keeps out whatever the parent folder would pass down, and OICI
// hands full access for Administrators (BA) and the system account (SY) on to the files and
// folders made inside.
const std::wstring kAdminsOnly = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// The bytes carry no closing NUL, so Text("{}") is two bytes long and compares directly with what
// Content reads.
Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

// The path needs a backslash, since the part before the last one is made as the folder. A file
// already there is replaced, and a short write counts as failure. The file is closed on return, so
// the sharing mode of 0 does not block the opens that follow.
bool WriteBytes(const std::wstring& path, const Bytes& bytes) {
  MakeFolder(path.substr(0, path.rfind(L'\\')));
  win32::UniqueFileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// The whole file, read while the test's own entries hold it open for deletion.
Bytes Content(const std::wstring& path) {
  win32::UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
  // A file that cannot be opened gives the same empty result as a file with nothing in it. A test
  // that must tell the two apart has to ask whether the file exists as well.
  Bytes bytes;
  std::uint8_t buffer[65536];
  DWORD read = 0;
  // A successful read of 0 bytes is the end of the file. The 3,145,745-byte file of the copy test
  // takes 48 full reads, one of 17 bytes and a last one of 0.
  while (file && ::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
    bytes.insert(bytes.end(), buffer, buffer + read);
  return bytes;
}

bool SetWritten(const std::wstring& path, std::uint64_t time) {
  win32::UniqueFileHandle file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, 0, nullptr));
  // A FILETIME holds the 64-bit time as two 32-bit halves: kSomeTime splits into 4133093376 low
  // and 30733644 high. The null pointers in the call below leave the creation and access times
  // alone, and FILE_WRITE_ATTRIBUTES is all the access it needs.
  FILETIME at = {static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  return file && ::SetFileTime(file.get(), nullptr, nullptr, &at);
}

// The names in a folder, "." and ".." left out.
std::vector<std::wstring> Names(const std::wstring& folder) {
  // The names come in whatever order the file system lists them, so the callers compare with one
  // name or with none. A folder that is missing gives an empty list, just as an empty folder does.
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data = {};
  win32::UniqueFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!find) return names;
  // FindFirstFileW has already filled in the first name, so the body runs once before the next one
  // is asked for.
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(find.get(), &data));
  return names;
}

// Any failure becomes null and its error code is dropped, so callers assert the result before
// using it, and call OpenEntry or OpenInside themselves where the code matters. The std::move is
// needed because a variable inside a conditional expression is not moved on return by itself.
std::unique_ptr<IOpenEntry> Open(IFileSystem& files, const std::wstring& path, EntryKind kind, EntryAccess access) {
  std::unique_ptr<IOpenEntry> entry;
  return files.OpenEntry(path, kind, access, entry) == kErrorSuccess ? std::move(entry) : nullptr;
}

}  // namespace

// One entry is opened once and carries the file through both moves, from Maker\driver.dll to
// Backup\1 and home again. It has to stay usable after the first move, although the path it was
// opened by no longer exists then.
TEST(Win32Keeping, AFileMovesIntoANewFolderAndBackAsItWas) {
  win32::Win32Machine machine;
  // The counting layer is built over the machine's platform, so the machine is declared first and
  // is destroyed last.
  MeasuredPlatform measured(machine.platform());
  IFileSystem& files = measured.platform().files;
  const std::wstring base = TempFolder(L"kdc-keep-move"), maker = base + L"\\Maker";
  // The write time is set far in the past because a move that stamped the file anew would
  // otherwise be hard to tell from one that kept its time.
  ASSERT_TRUE(WriteFile(maker + L"\\driver.dll", "driver bytes") && SetWritten(maker + L"\\driver.dll", kSomeTime));

  std::unique_ptr<IOpenEntry> holder, backup, again;
  ASSERT_EQ(files.HoldFolder(base, holder), kErrorSuccess);
  // The first call makes the folder and gives back an entry to move into. The two after it must
  // fail on a name that is taken, whether this test's own call made the folder or it was there
  // before.
  ASSERT_EQ(holder->CreateFolderInside(L"Backup", kAdminsOnly, backup), kErrorSuccess);
  EXPECT_EQ(holder->CreateFolderInside(L"Backup", L"", again), kErrorAlreadyExists);
  EXPECT_EQ(holder->CreateFolderInside(L"Maker", L"", again), kErrorAlreadyExists) << "an existing folder is no new one";
  auto file = Open(files, maker + L"\\driver.dll", EntryKind::File, EntryAccess::Delete);
  ASSERT_TRUE(file);
  EntryInfo before, after;
  ASSERT_TRUE(file->Info(before));
  EXPECT_EQ(before.written, kSomeTime);
  EXPECT_EQ(before.size, 12u);

  // Windows renames through a handle only if that handle has delete access, hence
  // EntryAccess::Delete for the file. The folder it goes to needs no more than Query, as the move
  // home shows.
  ASSERT_EQ(file->MoveInto(*backup, L"1"), kErrorSuccess);
  EXPECT_FALSE(Exists(maker + L"\\driver.dll"));
  EXPECT_EQ(Content(base + L"\\Backup\\1"), Text("driver bytes"));
  auto home = Open(files, maker, EntryKind::Folder, EntryAccess::Query);
  ASSERT_TRUE(home);
  ASSERT_EQ(file->MoveInto(*home, L"driver.dll"), kErrorSuccess);

  EXPECT_EQ(Content(maker + L"\\driver.dll"), Text("driver bytes"));
  EXPECT_TRUE(Names(base + L"\\Backup").empty());
  ASSERT_TRUE(file->Info(after));
  // The creation time is the telling field: a rename keeps it, while a move done as a copy and a
  // delete would normally give the file a new one.
  EXPECT_EQ(std::tie(after.attributes, after.created, after.written, after.size),
            std::tie(before.attributes, before.created, before.written, before.size));
  // Shows that the calls above really went through the counting layer and not straight to the
  // machine.
  EXPECT_GT(measured.cost().fileCalls, 0u);
  std::uint64_t free = 0;
  EXPECT_TRUE(files.FreeBytes(maker + L"\\driver.dll", free) && free > 0);
}

// What an ordinary user could have put at the name a move goes to: it is never replaced, never
// followed, and a name that is more than one component is refused before anything moves.
TEST(Win32Keeping, AMoveNeverReplacesOrFollowsWhatIsAtTheName) {
  win32::Win32Machine machine;
  MeasuredPlatform measured(machine.platform());
  IFileSystem& files = measured.platform().files;
  const std::wstring base = TempFolder(L"kdc-keep-taken"), precious = TempFolder(L"kdc-keep-precious");
  const std::wstring backup = base + L"\\Backup";
  ASSERT_TRUE(WriteFile(precious + L"\\keep.txt") && WriteFile(backup + L"\\file", "kept"));
  ASSERT_TRUE(MakeFolder(backup + L"\\folder"));
  // Without the link, its two cases are left out and the others still run. The test then ends as
  // skipped, so that the gap is seen.
  const bool linked = wintest::LinuxSymlink(precious, backup + L"\\link");
  auto folder = Open(files, backup, EntryKind::Folder, EntryAccess::Query);
  ASSERT_TRUE(folder);

  // The first three names are taken by a file, a folder and a link. The other three would reach
  // past the folder if they were passed on: through the link into the precious folder, into a
  // subfolder by a forward slash, which Windows also takes as a separator, and into a named stream
  // of the existing file.
  const struct {
    const wchar_t* name;
    Win32Error expected;
  } cases[] = {
      {L"file", kErrorAlreadyExists},
      {L"folder", kErrorAlreadyExists},
      {L"link", kErrorAlreadyExists},
      {L"link\\moved.dll", kErrorInvalidName},
      {L"folder/moved.dll", kErrorInvalidName},
      {L"file:stream", kErrorInvalidName},
  };
  for (const auto& c : cases) {
    // A search from the back limited to position 0 is a "starts with" test, so it matches both
    // "link" and "link\moved.dll".
    if (!linked && std::wstring(c.name).rfind(L"link", 0) == 0) continue;
    const std::wstring source = base + L"\\Maker\\moved.dll";
    // Each round starts from a fresh source. The entry of the round before was closed at the end
    // of its scope, so it cannot stand in the way of this write.
    ASSERT_TRUE(WriteFile(source, "mine"));
    auto file = Open(files, source, EntryKind::File, EntryAccess::Delete);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->MoveInto(*folder, c.name), c.expected) << Narrow(c.name);
    // A refusal must leave the source at its old path with its content whole, not only report the
    // right error.
    EXPECT_EQ(Content(source), Text("mine")) << Narrow(c.name);
  }
  // The places the names pointed to are checked once after all rounds: the file was not replaced,
  // nothing went into the folder, and nothing passed through the link.
  EXPECT_EQ(Content(backup + L"\\file"), Text("kept"));
  EXPECT_TRUE(Names(backup + L"\\folder").empty());
  EXPECT_EQ(Names(precious), std::vector<std::wstring>{L"keep.txt"});
  if (!linked) GTEST_SKIP() << "no Linux side to make a directory symbolic link";
}

// A folder on another volume takes no rename: the caller copies instead. Wine shows its Z: drive
// (the Linux root) as one volume, so a folder on another Linux file system stands for one.
TEST(Win32Keeping, AMoveToAnotherVolumeSaysSo) {
  win32::Win32Machine machine;
  // The process id keeps apart runs that share the same file system. The folder lies outside the
  // temporary folder, so the test removes it itself at the end.
  const std::wstring other = L"Z:\\dev\\shm\\kdc-keep-volume-" + std::to_wstring(::GetCurrentProcessId());
  if (!::CreateDirectoryW(other.c_str(), nullptr)) GTEST_SKIP() << "no second file system to stand for a volume";
  const std::wstring source = TempFolder(L"kdc-keep-volume\\driver.dll");
  ASSERT_TRUE(WriteFile(source, "driver"));
  auto folder = Open(machine.files, other, EntryKind::Folder, EntryAccess::Query);
  auto file = Open(machine.files, source, EntryKind::File, EntryAccess::Delete);
  ASSERT_TRUE(folder && file);
  EXPECT_EQ(file->MoveInto(*folder, L"1"), kErrorNotSameDevice);
  EXPECT_EQ(Content(source), Text("driver"));
  // The same entry is used after the failed move, as a caller that falls back to copying would do.
  // The refusal must therefore leave it open and usable.
  ASSERT_EQ(file->CopyInto(*folder, L"1"), kErrorSuccess);
  EXPECT_EQ(Content(other + L"\\1"), Text("driver"));
  ::DeleteFileW((other + L"\\1").c_str());
  // The entry is let go before the directory is removed, since an open handle can keep a directory
  // from going away. The copy was deleted first because RemoveDirectoryW takes only an empty
  // directory.
  folder.reset();
  ::RemoveDirectoryW(other.c_str());
}

// The copy reads the file the entry opened, not whatever the path holds by then, and a new file
// never takes a name that is there.
TEST(Win32Keeping, ACopyIsTheOpenedFileWhateverThePathNowHolds) {
  win32::Win32Machine machine;
  MeasuredPlatform measured(machine.platform());
  IFileSystem& files = measured.platform().files;
  const std::wstring base = TempFolder(L"kdc-keep-copy"), source = base + L"\\Maker\\big.bin";
  // The 17 bytes over 3 MB make the last read a partial one, so a copy that rounded to whole
  // blocks would show.
  Bytes content((3u << 20) + 17);  // more than one read's worth
  // The pattern repeats every 251 bytes (0, 31, 62 and so on), which does not line up with any
  // power-of-two block. A block that was dropped, repeated or swapped would therefore change the
  // content.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31 % 251);
  ASSERT_TRUE(WriteBytes(source, content));
  auto file = Open(files, source, EntryKind::File, EntryAccess::Delete);
  ASSERT_TRUE(file);
  std::unique_ptr<IOpenEntry> holder, backup;
  ASSERT_EQ(files.HoldFolder(base, holder), kErrorSuccess);
  ASSERT_EQ(holder->CreateFolderInside(L"Backup", L"", backup), kErrorSuccess);
  ASSERT_EQ(file->CopyInto(*backup, L"2"), kErrorSuccess);
  EXPECT_EQ(Content(base + L"\\Backup\\2"), content);

  // Both ways to make a file inside a folder must refuse a name in use, and the earlier copy must
  // keep its bytes.
  EXPECT_EQ(file->CopyInto(*backup, L"2"), kErrorAlreadyExists);
  EXPECT_EQ(backup->WriteNewFileInside(L"2", Text("over")), kErrorAlreadyExists);
  EXPECT_EQ(Content(base + L"\\Backup\\2"), content);

  // The file renamed away under the open entry and another put at its path: Windows reopens the
  // file the entry holds; Wine reopens by the path it opened, which the copy refuses.
  ASSERT_TRUE(::MoveFileW(source.c_str(), (base + L"\\Maker\\elsewhere.bin").c_str()));
  ASSERT_TRUE(WriteFile(source, "decoy"));
  const Win32Error swapped = file->CopyInto(*backup, L"3");
  EXPECT_TRUE(swapped == kErrorSuccess || swapped == kErrorNotTheListedEntry) << swapped;
  // After a refusal, file 3 may be absent or empty, which Content reports alike. After a success
  // it must hold the big file. The decoy's text is wrong in both cases.
  EXPECT_EQ(Content(base + L"\\Backup\\3"), swapped ? Bytes() : content);

  ASSERT_EQ(backup->WriteNewFileInside(L"manifest.json", Text("{}")), kErrorSuccess);
  EXPECT_EQ(Content(base + L"\\Backup\\manifest.json"), Text("{}"));

  // Times set anew through an entry opened to change it; a time of 0 is left as it is.
  std::unique_ptr<IOpenEntry> copy;
  ASSERT_EQ(backup->OpenInside(L"2", EntryKind::File, EntryAccess::Change, copy), kErrorSuccess);
  EntryInfo info;
  // Only the attributes and the write time are named here, and the size read back below shows that
  // the content was not touched.
  ASSERT_TRUE(copy->SetInfo({.attributes = kFileAttributeReadOnly, .written = kSomeTime}));
  ASSERT_TRUE(copy->Info(info));
  EXPECT_EQ(info.written, kSomeTime);
  EXPECT_EQ(info.attributes & kFileAttributeReadOnly, kFileAttributeReadOnly);
  EXPECT_EQ(info.size, content.size());
  // Attributes are taken as given even when 0, unlike the times. Windows itself reads attributes
  // of 0 as "leave them as they are", so clearing the last one has to be passed to it as
  // FILE_ATTRIBUTE_NORMAL.
  ASSERT_TRUE(copy->SetInfo({.attributes = 0}));
  ASSERT_TRUE(copy->Info(info));
  EXPECT_EQ(info.written, kSomeTime);
  EXPECT_EQ(info.attributes & kFileAttributeReadOnly, 0u) << "no attribute left means a plain file";

  std::unique_ptr<IOpenEntry> none;
  // A name that is missing and a name of the wrong kind give different errors, so a caller can
  // tell "already gone" from "something else is there".
  EXPECT_EQ(backup->OpenInside(L"absent", EntryKind::File, EntryAccess::Query, none), kErrorFileNotFound);
  EXPECT_EQ(holder->OpenInside(L"Backup", EntryKind::File, EntryAccess::Query, none), kErrorAccessDenied)
      << "a folder is no file";
}

TEST(Win32Keeping, ADescriptorIsReadAsTextAndSetFromIt) {
  win32::Win32Machine machine;
  IFileSystem& files = machine.files;
  const std::wstring path = TempFolder(L"kdc-keep-security\\file.txt");
  ASSERT_TRUE(WriteFile(path));
  // Both entries are open on the same file at once, so each must share it with the other. One is
  // there to prove that looking does not give the right to change.
  auto looked = Open(files, path, EntryKind::File, EntryAccess::Query);
  auto changed = Open(files, path, EntryKind::File, EntryAccess::Change);
  ASSERT_TRUE(looked && changed);
  std::wstring text;
  ASSERT_TRUE(looked->SecurityText(text));
  // The text has to carry the owner, the group and the access list, with the owner first. Setting
  // a file's security from it would otherwise lose a part.
  EXPECT_EQ(text.rfind(L"O:", 0), 0u) << Narrow(text);
  EXPECT_NE(text.find(L"G:"), std::wstring::npos) << Narrow(text);
  EXPECT_NE(text.find(L"D:"), std::wstring::npos) << Narrow(text);

  const std::wstring wanted = L"O:BAG:SYD:P(A;;FA;;;SY)(A;;FA;;;BA)";
  EXPECT_EQ(changed->SetSecurityText(wanted), kErrorSuccess);
  // Text that is no valid descriptor must come back as an error.
  EXPECT_NE(changed->SetSecurityText(L"D:(nonsense"), kErrorSuccess);
  EXPECT_EQ(looked->SetSecurityText(wanted), kErrorAccessDenied) << "an entry opened to look cannot change it";
  std::wstring after;
  ASSERT_TRUE(changed->SecurityText(after));
  // Wine stores no file descriptors: every file reads back the same default one.
  if (after != wanted) GTEST_SKIP() << "the descriptor set was not kept: " << Narrow(after);
}

TEST(Win32Keeping, ValuesAreEnumeratedWholeAndSetAsGiven) {
  const std::wstring path = L"Software\\KdcKeep\\Values";
  // Clears what a broken-off run may have left, because the values found below must equal the
  // table exactly.
  DeleteTree(HKEY_CURRENT_USER, L"Software\\KdcKeep");
  ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, path));
  win32::Win32Registry registry;
  std::unique_ptr<IRegKey> key;
  ASSERT_EQ(registry.OpenKey(RegRoot::CurrentUser, path, KEY_ALL_ACCESS, key), kErrorSuccess);

  Bytes large(20000);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i % 253);
  // The strings are raw UTF-16 bytes, low byte first: Multi is "a", "bc" and the closing empty
  // string. Unended has no NUL and must not gain one. The name with a NUL inside is built with its
  // length of 10, since a plain literal would stop at "Nul". The 300-character name is longer than
  // MAX_PATH, and the empty name is the key's default value.
  const std::map<std::wstring, std::pair<std::uint32_t, Bytes>> values = {
      {L"Binary", {REG_BINARY, {0, 1, 2, 0xFF}}},
      {L"Multi", {REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}}},
      {L"Large", {REG_BINARY, large}},
      {L"Empty", {REG_BINARY, {}}},
      {L"Unended", {REG_SZ, {'a', 0, 'b', 0}}},
      {L"", {REG_SZ, {'d', 0, 0, 0}}},
      {std::wstring(L"Nul\0Inside", 10), {REG_DWORD, {1, 0, 0, 0}}},
      {std::wstring(300, L'n'), {REG_EXPAND_SZ, {'%', 0, 0, 0}}},
  };
  for (const auto& [name, value] : values)
    EXPECT_EQ(key->SetValue(name, value.first, value.second), kErrorSuccess) << Narrow(name);

  // The registry promises no order of enumeration, so the values are gathered by name before they
  // are compared.
  std::map<std::wstring, std::pair<std::uint32_t, Bytes>> read;
  // Only kErrorNoMoreItems ends the loop as a success; another error stops the test with the index
  // it came at. The name, type and data are new each round, so nothing left from the value before
  // can pass for a result.
  for (std::uint32_t i = 0;; ++i) {
    std::wstring name;
    std::uint32_t type = 0;
    Bytes data;
    const Win32Error error = key->EnumValue(i, name, type, data);
    if (error == kErrorNoMoreItems) break;
    ASSERT_EQ(error, kErrorSuccess) << i;
    read[name] = {type, data};
  }
  EXPECT_EQ(read, values);
  // What SetValue stored is what Windows' own call reads.
  Bytes stored(large.size());
  // The size goes in as the room in the buffer. A longer stored value would fail with
  // ERROR_MORE_DATA, and a shorter one would leave zeros at the end, where the last byte of large
  // is 12 (19999 % 253).
  DWORD size = static_cast<DWORD>(stored.size()), type = 0;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), L"Large", RRF_RT_ANY, &type, stored.data(), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(stored, large);
  DeleteTree(HKEY_CURRENT_USER, L"Software\\KdcKeep");
}

// A key is made where nothing is, opened where one is, and a link there is opened as the link:
// what is put back through it lands in no other key.
TEST(Win32Keeping, AChildKeyIsMadeOrOpenedAsItselfAndALinkIsNeverFollowed) {
  const std::wstring base = L"SOFTWARE\\KdcKeep";
  DeleteTree(HKEY_LOCAL_MACHINE, base);
  ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, base + L"\\Target", 0, L"V", L"target"));
  ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, base + L"\\Keys\\Existing"));
  {
    // The link is made in its own scope so that its handle is closed before the layer under test
    // opens anything.
    win32::UniqueKey link;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (base + L"\\Keys\\Link").c_str(), 0, nullptr,
                                REG_OPTION_CREATE_LINK, KEY_ALL_ACCESS, nullptr, link.put(), nullptr),
              ERROR_SUCCESS);
    // A registry link names its target by the kernel's path, not by HKEY_LOCAL_MACHINE. The value
    // is stored without a closing NUL, so the size below counts the characters alone.
    const std::wstring target = L"\\Registry\\Machine\\" + base + L"\\Target";
    ASSERT_EQ(::RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                               reinterpret_cast<const BYTE*>(target.data()),
                               static_cast<DWORD>(target.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  win32::Win32Registry registry;
  std::unique_ptr<IRegKey> keys;
  ASSERT_EQ(registry.OpenKey(RegRoot::LocalMachine, base + L"\\Keys", KEY_ALL_ACCESS, keys), kErrorSuccess);

  // The order matters: the first "New" makes the key and the second finds it there. The NUL inside
  // "A\0B" needs the explicit length of 3, and an empty name is refused rather than taken as the
  // parent key itself.
  const struct {
    std::wstring name;
    Win32Error expected;
    bool created;
    bool link;
  } cases[] = {
      {L"New", kErrorSuccess, true, false},
      {L"New", kErrorSuccess, false, false},
      {L"Existing", kErrorSuccess, false, false},
      {std::wstring(L"A\0B", 3), kErrorSuccess, true, false},
      {L"Link", kErrorSuccess, false, true},
      {L"", kErrorFileNotFound, false, false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<IRegKey> child;
    // Starts as the opposite of what is expected, so a call that succeeds without setting it fails
    // the check. For the first "New" it starts as false and must come back true.
    bool created = !c.created;
    ASSERT_EQ(keys->CreateChild(c.name, KEY_ALL_ACCESS, child, created), c.expected) << Narrow(c.name);
    if (c.expected) continue;
    EXPECT_EQ(created, c.created) << Narrow(c.name);
    EXPECT_EQ(child->IsLink(), c.link) << Narrow(c.name);
    // A link keeps only its target's name (Wine refuses any other value in it); what matters is
    // that nothing reaches the target.
    const Win32Error put = child->SetValue(L"Put", REG_DWORD, {7, 0, 0, 0});
    if (!c.link) {
      EXPECT_EQ(put, kErrorSuccess) << Narrow(c.name);
    }
  }
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, base + L"\\Keys\\A")) << "the name was cut at its NUL";
  win32::UniqueKey target;
  // The target is opened by its own path, not through the link. With all pointers null, the query
  // below asks only whether the value exists.
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, (base + L"\\Target").c_str(), 0, KEY_READ, target.put()),
            ERROR_SUCCESS);
  EXPECT_EQ(::RegQueryValueExW(target.get(), L"Put", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND)
      << "a value put back through the link landed in its target";
  // A link is deleted as itself, so the cleanup cannot reach the target either.
  std::unique_ptr<IRegKey> link;
  ASSERT_EQ(keys->OpenChild(L"Link", KEY_ALL_ACCESS | DELETE, link), kErrorSuccess);
  EXPECT_EQ(link->Delete(), kErrorSuccess);
  DeleteTree(HKEY_LOCAL_MACHINE, base);
}

TEST(Win32Keeping, ADriverPackageIsPublishedAgainFromItsFolder) {
  const std::wstring folder = TempFolder(L"kdc-keep-package"), inf = folder + L"\\kdcscan.inf";
  // The install section is empty and no files are listed, so the INF alone is the whole package
  // and nothing else has to lie in the folder.
  ASSERT_TRUE(WriteFile(inf,
                        "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Image\r\nProvider=%Mfg%\r\n\r\n"
                        "[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n\r\n[Models.NTamd64]\r\n"
                        "\"Scanner\"=Install, USB\\VID_09C5&PID_0110\r\n\r\n[Install]\r\n\r\n"
                        "[Strings]\r\nMfg=\"Kestrovan, Inc.\"\r\n"));
  win32::Win32DriverStore store;
  std::wstring published;
  ASSERT_EQ(store.AddDriverPackage(inf, published), kErrorSuccess);
  wchar_t windows[MAX_PATH] = {};
  ::GetWindowsDirectoryW(windows, MAX_PATH);
  const std::wstring infFolder = std::wstring(windows) + L"\\INF\\";
  // Compares only the start of the published path, ignoring case. The length is capped at the
  // path's own, so a path shorter than the folder's is not read past its end and simply compares
  // as unequal.
  EXPECT_EQ(::CompareStringOrdinal(published.c_str(), static_cast<int>(std::min(published.size(), infFolder.size())),
                                   infFolder.c_str(), static_cast<int>(infFolder.size()), TRUE),
            CSTR_EQUAL)
      << Narrow(published);
  // The published file gets a name of the system's choosing, so it is recognised by its content
  // and not by its name.
  EXPECT_EQ(Content(published), Content(inf));
  EXPECT_EQ(store.AddDriverPackage(folder + L"\\absent.inf", published), ERROR_FILE_NOT_FOUND);
}

// A preview reads through to the machine but never keeps or puts anything back.
TEST(Win32Keeping, APreviewLooksThroughButNeverKeepsOrPutsBack) {
  win32::Win32Machine machine;
  PreviewPlatform preview(machine.platform());
  IFileSystem& files = preview.platform().files;
  const std::wstring base = TempFolder(L"kdc-keep-preview");
  ASSERT_TRUE(WriteFile(base + L"\\a.txt", "abc"));
  // Opening the folder for deletion by its path is allowed in a preview, while the same access
  // asked for through OpenInside is refused below.
  auto folder = Open(files, base, EntryKind::Folder, EntryAccess::Delete);
  ASSERT_TRUE(folder);
  std::unique_ptr<IOpenEntry> file, made;
  ASSERT_EQ(folder->OpenInside(L"a.txt", EntryKind::File, EntryAccess::Query, file), kErrorSuccess);
  EntryInfo info;
  std::wstring text;
  EXPECT_TRUE(file->Info(info) && info.size == 3);
  EXPECT_TRUE(file->SecurityText(text) && !text.empty());
  std::uint64_t free = 0;
  EXPECT_TRUE(files.FreeBytes(base, free) && free > 0);

  // Each call that would change the disk answers kErrorCallNotImplemented rather than pretending
  // to succeed. The listing afterwards shows that none of them left a file or folder behind.
  EXPECT_EQ(folder->OpenInside(L"a.txt", EntryKind::File, EntryAccess::Delete, made), kErrorCallNotImplemented);
  EXPECT_EQ(file->MoveInto(*folder, L"b.txt"), kErrorCallNotImplemented);
  EXPECT_EQ(file->CopyInto(*folder, L"c.txt"), kErrorCallNotImplemented);
  EXPECT_EQ(folder->WriteNewFileInside(L"d.txt", Text("x")), kErrorCallNotImplemented);
  EXPECT_EQ(folder->CreateFolderInside(L"Backup", L"", made), kErrorCallNotImplemented);
  EXPECT_EQ(Names(base), std::vector<std::wstring>{L"a.txt"});

  // A value the preview deleted is not enumerated any more; the machine still has it.
  ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, L"Software\\KdcKeepPreview", 0, L"Gone", L"x"));
  ASSERT_TRUE(CreateKey(HKEY_CURRENT_USER, L"Software\\KdcKeepPreview", 0, L"Stays", L"y"));
  std::unique_ptr<IRegKey> key;
  ASSERT_EQ(preview.platform().registry.OpenKey(RegRoot::CurrentUser, L"Software\\KdcKeepPreview", KEY_ALL_ACCESS, key),
            kErrorSuccess);
  // Unlike the file calls above, this deletion reports success: the preview remembers it and hides
  // the value from later reads.
  ASSERT_EQ(key->DeleteValue(L"Gone"), kErrorSuccess);
  std::wstring name;
  std::uint32_t type = 0;
  Bytes data;
  // The indexes close up over the hidden value. Whichever of the two the machine lists first,
  // index 0 must give Stays and index 1 must be the end, so a caller counting up from 0 meets no
  // gap.
  ASSERT_EQ(key->EnumValue(0, name, type, data), kErrorSuccess);
  EXPECT_EQ(name, L"Stays");
  EXPECT_EQ(key->EnumValue(1, name, type, data), kErrorNoMoreItems);
  EXPECT_EQ(key->SetValue(L"New", REG_SZ, data), kErrorCallNotImplemented);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\KdcKeepPreview"));
  DeleteTree(HKEY_CURRENT_USER, L"Software\\KdcKeepPreview");
}

}  // namespace kdc::test
