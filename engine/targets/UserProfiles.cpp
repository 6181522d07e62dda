#include "engine/targets/UserProfiles.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "engine/backup/RepairMarks.h"
#include "engine/formats/RegistryNames.h"
#include "engine/safety/FolderTrust.h"
#include "engine/safety/RegistryLinks.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/targets/Catalogue.h"
#include "engine/targets/FolderTree.h"
#include "engine/targets/ProductData.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr std::uint32_t kPathCapacity = 260;

// One folder name as a path names it plainly: nothing Windows would trim, resolve or read as a
// stream, wildcard or device.
bool IsPlainName(std::wstring_view name) {
  if (name.empty() || EndTrimmedInPaths(name)) return false;  // ".", ".." and "a." too
  return std::none_of(name.begin(), name.end(), [](wchar_t c) {
    return c < 32 || std::wstring_view(L":/*?\"<>|").find(c) != std::wstring_view::npos;
  });
}

// "C:\a\b" or "\\server\share\a", every name plain: no ".." can lead a checked path elsewhere.
bool IsPlainFolderPath(const std::wstring& path) {
  std::size_t start;
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\' && IsPlainName(path.substr(0, 1)))
    start = 3;
  else if (path.rfind(L"\\\\", 0) == 0)
    start = 2;
  else
    return false;
  if (!FitsMaxPath(path) || start >= path.size()) return false;
  for (std::size_t end; start <= path.size(); start = end + 1) {
    end = std::min(path.find(L'\\', start), path.size());
    if (!IsPlainName(std::wstring_view(path).substr(start, end - start))) return false;
  }
  return true;
}

bool Overlap(const std::wstring& a, const std::wstring& b) { return IsAtOrBelow(a, b) || IsAtOrBelow(b, a); }

// The machine's own folders, which no user's folder may be, hold or lie in.
std::vector<std::wstring> MachineFolders(CleanupContext& ctx) {
  std::vector<std::wstring> folders = WindowsAndProgramFolders(ctx.os.folders);
  std::wstring programData;
  if (GetShellFolder(ctx.os.folders, ShellFolder::CommonAppData, programData)) folders.push_back(programData);
  return folders;
}

std::wstring ReadString(IRegKey& key, const wchar_t* name, bool& present) {
  std::wstring value;
  RegValueType type;
  const Win32Error error = key.QueryString(name, kPathCapacity, value, type);
  present = error != kErrorFileNotFound;
  if (error || (type != RegValueType::String && type != RegValueType::ExpandString)) return {};
  return value;
}

// The profile of one ProfileList entry, its folder expanded and checked; a reason when it is not
// one the run cleans.
bool ReadProfile(CleanupContext& ctx, IRegKey& list, const std::wstring& sid, const std::wstring& windows,
                 UserProfile& profile, std::wstring& why) {
  profile.Sid = sid;
  if (!ctx.os.processes.AccountName(sid, profile.Account)) profile.Account = sid;
  std::unique_ptr<IRegKey> key;
  bool present = false;
  std::wstring raw;
  if (list.OpenChild(sid, kKeyRead, key) == kErrorSuccess && !key->IsLink())
    raw = ReadString(*key, L"ProfileImagePath", present);
  if (raw.empty() || !ExpandProfileText(raw, L"", windows, profile.Folder) || !IsPlainFolderPath(profile.Folder)) {
    profile.Folder = raw;
    why = L"its folder cannot be read as a plain path";
    return false;
  }
  return true;
}

// Where one of the user's AppData folders is: as their hive names it, else the default below the
// profile. The user writes that value, so it must name a folder in their own profile, or a share on
// another computer (folder redirection); anything else, another profile or this PC's own folders
// reached by any name, is refused.
std::wstring UserShellFolder(CleanupContext& ctx, UserProfile& profile, const std::wstring& hive,
                             const std::wstring& windows, const wchar_t* valueName, const wchar_t* defaultBelow) {
  const std::wstring fallback = JoinPath(profile.Folder, defaultBelow);
  std::unique_ptr<IRegKey> key;
  std::wstring linkAt;
  if (OpenKeyWithoutLinks(ctx.os.registry, RegRoot::Users, JoinPath(hive, kUserShellFolders), kKeyRead, key, linkAt) !=
      kErrorSuccess) {
    if (linkAt.empty()) return fallback;
    const std::wstring line = linkAt + L" is a registry link; the profile's AppData folders are not cleaned.";
    if (std::find(profile.Refusals.begin(), profile.Refusals.end(), line) == profile.Refusals.end())
      profile.Refusals.push_back(line);  // once for both folders
    return {};
  }
  bool present = false;
  const std::wstring raw = ReadString(*key, valueName, present);
  if (!present) return fallback;
  std::wstring folder;
  if (raw.empty() || !ExpandProfileText(raw, profile.Folder, windows, folder) || !IsPlainFolderPath(folder) ||
      !(IsAtOrBelow(folder, profile.Folder) || IsOtherComputerShare(folder, ctx.os.processes.ComputerNames()))) {
    profile.Refusals.push_back(L"Not cleaning " + raw + L" (" + valueName + L" of " + profile.Account +
                               L"): it is neither in the profile nor a share on another computer.");
    return {};
  }
  return folder;
}

// The run's targets below Program Files and the Windows folder that an old 32-bit program may have
// written, and so Windows may have copied into a user's VirtualStore: the maker's folders there.
std::vector<std::wstring> VirtualizedTargets(CleanupContext& ctx, const CleanupJob& job) {
  std::vector<std::wstring> folders;
  std::wstring programFiles, programFiles32, windows;
  if (GetShellFolder(ctx.os.folders, ShellFolder::ProgramFiles, programFiles)) {
    std::vector<std::wstring> bases = {programFiles};
    if (ctx.run.WindowsIs64Bit && ProgramFiles32(programFiles, programFiles32)) bases.push_back(programFiles32);
    for (const auto& base : bases) {
      folders.push_back(BelowDrive(JoinPath(base, product::MakerFolder)));
      folders.push_back(BelowDrive(JoinPath(base, product::CommonFilesFolder)));
    }
  }
  if (GetWindowsFolder(ctx.os.folders, windows)) {
    std::vector<std::wstring> codes(job.InstalledModels);
    for (const auto& code : product::ModelCodeTable)
      if (!code.empty()) codes.emplace_back(code);
    for (const auto& code : codes)
      for (const wchar_t* twain : {L"twain_32", L"twain_64"})
        folders.push_back(BelowDrive(JoinPath(JoinPath(windows, twain), code)));
  }
  folders.erase(std::remove(folders.begin(), folders.end(), std::wstring()), folders.end());
  return folders;
}

using ProfileFolders = std::vector<std::pair<const UserProfile*, std::wstring>>;

// Whether the run may clean below a user's folder, and where it really is: a moved or redirected
// folder is the user's, but not when it leads into this PC's own folders or another user's profile.
// profileFolders: every profile's folder as Windows names it and where it really is.
bool TrustUserRoot(CleanupContext& ctx, const UserProfile& profile, const ProfileFolders& profileFolders,
                   const std::vector<std::wstring>& machine, const std::wstring& folder) {
  if (folder.empty()) return false;
  std::wstring finalPath;
  if (ctx.os.files.FolderFinalPath(folder, finalPath)) return false;  // not there: nothing of the maker's in it
  finalPath = ComparablePathForm(finalPath);
  // A directory symbolic link can lead to a share path: one of this PC is not named like its folders.
  bool refused = finalPath.rfind(L"\\\\", 0) == 0 && !IsOtherComputerShare(finalPath, ctx.os.processes.ComputerNames());
  refused =
      refused || std::any_of(machine.begin(), machine.end(), [&](const auto& m) { return Overlap(finalPath, m); });
  for (const auto& [owner, other] : profileFolders)
    if (owner != &profile && Overlap(finalPath, other)) refused = true;
  if (refused) {
    ctx.status.PostStatusLine(L"Not cleaning " + folder + L" of " + profile.Account + L": it leads to " + finalPath +
                              L", which is not theirs.");
    return false;
  }
  ctx.run.UserRoots[folder] = finalPath;
  return true;
}

void NoteProfilePlaces(RunState& run, const UserProfile& profile) {
  const std::wstring users = L"HKEY_USERS\\";
  for (const std::wstring& place : {profile.Folder, profile.LocalAppData, profile.RoamingAppData, users + profile.Sid,
                                    users + profile.Sid + L"_Classes", users + OwnHiveName(profile.Sid),
                                    users + OwnHiveName(profile.Sid) + L"_Classes"})
    if (!place.empty()) run.ProfilePlaces[place] = profile.Account;
}

}  // namespace

LoadedHive::LoadedHive(CleanupContext& ctx, std::wstring name, const std::wstring& file)
    : ctx_(ctx), name_(std::move(name)) {
  MarkHiveLoaded(ctx_, name_);
  error_ = ctx_.os.registry.LoadHive(name_, file);
  if (error_) ClearHiveMark(ctx_, name_);
}

Win32Error LoadedHive::Unload() {
  if (error_ || unloaded_) return kErrorSuccess;
  unloaded_ = true;
  const Win32Error error = ctx_.os.registry.UnloadHive(name_);
  if (!error) ClearHiveMark(ctx_, name_);  // still loaded: the next start unloads it
  return error;
}

bool ExpandProfileText(const std::wstring& text, const std::wstring& profileFolder, const std::wstring& windowsFolder,
                       std::wstring& out) {
  out.clear();
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != L'%') {
      out += text[at++];
      continue;
    }
    const std::size_t close = text.find(L'%', at + 1);
    if (close == std::wstring::npos) return false;
    const std::wstring name = text.substr(at + 1, close - at - 1);
    if (EqualsNoCase(name, L"USERPROFILE") && !profileFolder.empty())
      out += profileFolder;
    else if (EqualsNoCase(name, L"SystemDrive") && windowsFolder.size() >= 2)
      out += windowsFolder.substr(0, 2);
    else if ((EqualsNoCase(name, L"SystemRoot") || EqualsNoCase(name, L"windir")) && !windowsFolder.empty())
      out += windowsFolder;
    else
      return false;
    at = close + 1;
  }
  return true;
}

bool IsOtherComputerShare(const std::wstring& path, const std::vector<std::wstring>& computerNames) {
  // Without this PC's names no share can be told apart from its own. ("\\?\" and "\\.\" are no plain path.)
  if (computerNames.empty() || path.rfind(L"\\\\", 0) != 0 || !IsPlainFolderPath(path)) return false;
  const std::size_t serverEnd = path.find(L'\\', 2);
  if (serverEnd == std::wstring::npos || serverEnd + 1 >= path.size()) return false;  // no share
  const std::wstring server = path.substr(2, serverEnd - 2);
  // "server@port" and "server@SSL" go through the web-folder redirector, to this PC as to any.
  if (server.find(L'@') != std::wstring::npos) return false;
  // A drive's administrative share or ADMIN$ is no user's own folder; behind a name that merely
  // resolves to this PC it is this PC's disk, where the server follows junctions unseen.
  const std::size_t shareEnd = std::min(path.find(L'\\', serverEnd + 1), path.size());
  const std::wstring share = path.substr(serverEnd + 1, shareEnd - serverEnd - 1);
  if ((share.size() == 2 && share[1] == L'$' && std::iswalpha(share[0])) || EqualsNoCase(share, L"ADMIN$"))
    return false;
  // An address, however written ("127.1", "0x7f.0.0.1", "[::1]", "...ipv6-literal.net"), may be this
  // PC's own; so may any name of it, short or qualified.
  bool isAddress = true;
  for (std::size_t start = 0, end; start <= server.size() && isAddress; start = end + 1) {
    end = std::min(server.find(L'.', start), server.size());
    std::wstring_view part = std::wstring_view(server).substr(start, end - start);
    if (StartsWithNoCase(part, L"0x")) part.remove_prefix(2);
    isAddress = !part.empty() && std::all_of(part.begin(), part.end(), [&](wchar_t c) {
      return (c >= L'0' && c <= L'9') || (end - start != part.size() && std::iswxdigit(c));
    });
  }
  if (isAddress || server.find_first_of(L"[]") != std::wstring::npos || EqualsNoCase(server, L"localhost") ||
      StartsWithNoCase(server, L"localhost.") || server.find(L"ipv6-literal") != std::wstring::npos)
    return false;
  for (const auto& name : computerNames)
    if (!name.empty() && (EqualsNoCase(server, name) || StartsWithNoCase(server, name + L"."))) return false;
  return true;
}

namespace {

void ReadShellFolders(CleanupContext& ctx, UserProfile& profile, const std::wstring& hive,
                      const std::wstring& windows) {
  profile.LocalAppData = UserShellFolder(ctx, profile, hive, windows, L"Local AppData", L"AppData\\Local");
  profile.RoamingAppData = UserShellFolder(ctx, profile, hive, windows, L"AppData", L"AppData\\Roaming");
}

// A user who is not signed in has no hive loaded to say where their AppData is: their NTUSER.DAT
// is loaded (checked as for its cleaning) just to read it, so a redirected AppData is not missed.
void ReadShellFoldersOfSignedOutUser(CleanupContext& ctx, UserProfile& profile, const std::wstring& windows);

void SaySkipped(CleanupContext& ctx, const UserProfile& profile, const std::wstring& why) {
  ctx.status.PostStatusLine(L"Skipped the profile of " + profile.Account + L" (" + profile.Folder + L"): " + why +
                            L".");
}

}  // namespace

std::vector<UserProfile> ListUserProfiles(CleanupContext& ctx) {
  std::vector<UserProfile> profiles;
  std::wstring windows;
  if (!GetWindowsFolder(ctx.os.folders, windows)) return profiles;
  std::unique_ptr<IRegKey> list;
  std::wstring linkAt;
  if (OpenKeyWithoutLinks(ctx.os.registry, RegRoot::LocalMachine, kProfileList, kKeyRead, list, linkAt))
    return profiles;
  const std::vector<std::wstring> machine = MachineFolders(ctx);
  std::vector<UserProfile> found;
  std::wstring sid;
  for (std::uint32_t index = 0; EnumSubKeyName(*list, index, sid) == kErrorSuccess; ++index) {
    if (!IsUserSid(sid)) continue;
    UserProfile profile;
    std::wstring why;
    if (!ReadProfile(ctx, *list, sid, windows, profile, why)) {
      SaySkipped(ctx, profile, why);
      continue;
    }
    found.push_back(std::move(profile));
  }
  for (auto& profile : found) {
    std::wstring why;
    for (const auto& folder : machine)
      if (Overlap(profile.Folder, folder)) why = L"it is a folder of Windows or of programs, not a user's";
    for (const auto& other : found)
      if (&other != &profile && Overlap(profile.Folder, other.Folder))
        why = L"it overlaps the profile of " + other.Account;
    if (ctx.os.files.GetAttributes(profile.Folder) == kInvalidFileAttributes) why = L"its folder is not there";
    if (!why.empty()) {
      SaySkipped(ctx, profile, why);
      continue;
    }
    ReadShellFolders(ctx, profile, profile.Sid, windows);
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

void AddProfileTargets(CleanupContext& ctx, CleanupJob& job) {
  std::vector<UserProfile> profiles = ListUserProfiles(ctx);
  if (profiles.empty()) return;
  const std::vector<std::wstring> machine = MachineFolders(ctx);
  const std::vector<std::wstring> virtualized = VirtualizedTargets(ctx, job);
  // A moved profile is its user's where it really is as well as where Windows names it.
  ProfileFolders profileFolders;
  for (const auto& profile : profiles) {
    profileFolders.emplace_back(&profile, profile.Folder);
    std::wstring real;
    if (!ctx.os.files.FolderFinalPath(profile.Folder, real))
      profileFolders.emplace_back(&profile, ComparablePathForm(real));
  }
  // The running account's AppData folders are listed by their own stages already.
  std::set<std::wstring> listed, virtualStores;
  std::wstring own;
  if (GetShellFolder(ctx.os.folders, ShellFolder::LocalAppData, own)) listed.insert(ToUpperAscii(own));
  if (GetShellFolder(ctx.os.folders, ShellFolder::RoamingAppData, own)) listed.insert(ToUpperAscii(own));
  std::wstring windows;
  GetWindowsFolder(ctx.os.folders, windows);
  for (auto& profile : profiles) {
    ctx.status.PostStatusLine((ctx.run.Preview ? L"Checking the profile of " : L"Cleaning the profile of ") +
                              profile.Account + L" (" + profile.Folder + L")...");
    profile.FolderTrusted = TrustUserRoot(ctx, profile, profileFolders, machine, profile.Folder);
    ReadShellFoldersOfSignedOutUser(ctx, profile, windows);
    NoteProfilePlaces(ctx.run, profile);
    for (const auto& line : profile.Refusals) ctx.status.PostStatusLine(line);
    const std::wstring& local = profile.LocalAppData;
    if (TrustUserRoot(ctx, profile, profileFolders, machine, local)) {
      if (listed.insert(ToUpperAscii(local)).second) job.FileList += BuildAppDataFileList(ctx, local);
      // Most profiles have no VirtualStore, or one that is a link to elsewhere: one look decides.
      const std::wstring store = JoinPath(local, L"VirtualStore");
      const std::uint32_t attributes = ctx.os.files.GetAttributes(store);
      if (attributes != kInvalidFileAttributes && !(attributes & kFileAttributeReparsePoint) &&
          virtualStores.insert(ToUpperAscii(local)).second)
        for (const auto& target : virtualized) job.FileList += BuildUserFolderList(ctx, JoinPath(store, target));
    }
    const std::wstring& roaming = profile.RoamingAppData;
    if (TrustUserRoot(ctx, profile, profileFolders, machine, roaming) && listed.insert(ToUpperAscii(roaming)).second)
      job.FileList += BuildRoamingDataFileList(ctx, roaming);
  }
  job.Profiles = std::move(profiles);
}

namespace {

struct HiveFile {
  std::wstring file;
  std::wstring name;  // below HKEY_USERS, the run's own
  std::wstring real;  // where file is when no folder on its way below the profile folder is a link
};

// The hive files of a profile whose hive Windows has not loaded (the user is not signed in): the
// user's own and their classes hive, each where the profile really is.
std::vector<HiveFile> UnloadedHiveFiles(CleanupContext& ctx, const UserProfile& profile) {
  if (!profile.FolderTrusted) return {};
  std::unique_ptr<IRegKey> loaded;
  std::wstring linkAt;
  const Win32Error error = OpenKeyWithoutLinks(ctx.os.registry, RegRoot::Users, profile.Sid, kKeyRead, loaded, linkAt);
  if (error != kErrorFileNotFound || !linkAt.empty()) return {};
  // Only the profile folder's own real place counts: below it the user may have made any folder, their
  // AppData\Local too, a link to some other hive file of the PC.
  const auto root = ctx.run.UserRoots.find(profile.Folder);
  if (root == ctx.run.UserRoots.end()) return {};
  const std::wstring name = OwnHiveName(profile.Sid);
  std::vector<HiveFile> hives;
  for (const auto& [below, hive] : {std::pair<const wchar_t*, std::wstring>{L"NTUSER.DAT", name},
                                    {L"AppData\\Local\\Microsoft\\Windows\\UsrClass.dat", name + L"_Classes"}})
    hives.push_back({JoinPath(profile.Folder, below), hive, JoinPath(root->second, below)});
  return hives;
}

// The user wrote this file and everything on its way: it is loaded only when it is the file named,
// where the profile really is (real), and no link.
Win32Error CheckHiveFile(CleanupContext& ctx, const std::wstring& file, const std::wstring& real) {
  std::unique_ptr<IOpenEntry> entry;
  if (Win32Error error = ctx.os.files.OpenEntry(file, EntryKind::File, EntryAccess::Query, entry)) return error;
  std::wstring finalPath;
  std::uint32_t attributes = 0;
  if (!entry->FinalPath(finalPath) || !entry->Attributes(attributes) || (attributes & kFileAttributeReparsePoint) ||
      ToUpperAscii(ComparablePathForm(finalPath)) != ToUpperAscii(real))
    return kErrorReachedThroughLink;
  return kErrorSuccess;
}

void ReadShellFoldersOfSignedOutUser(CleanupContext& ctx, UserProfile& profile, const std::wstring& windows) {
  const std::vector<HiveFile> hives = UnloadedHiveFiles(ctx, profile);
  if (hives.empty()) return;  // signed in: read from their loaded hive already; or not trusted
  const HiveFile& user = hives.front();
  if (CheckHiveFile(ctx, user.file, user.real)) return;  // the cleaning of the hive says why
  LoadedHive loaded(ctx, user.name, user.real);
  if (loaded.LoadError()) return;
  ReadShellFolders(ctx, profile, user.name, windows);
  if (Win32Error error = loaded.Unload()) {
    ctx.status.PostStatusLine(L"The registry of " + profile.Account + L" could not be unloaded from HKEY_USERS\\" +
                              user.name + L" (" + ErrorNumber(error) + L").");
    ++ctx.run.ErrorCount;
  }
}

}  // namespace

Win32Error LoadSignedOutHive(CleanupContext& ctx, const UserProfile& profile, bool classes,
                             std::optional<LoadedHive>& out) {
  out.reset();
  const std::vector<HiveFile> hives = UnloadedHiveFiles(ctx, profile);
  if (hives.size() < 2) return kErrorFileNotFound;  // loaded by Windows, or not a profile to clean
  const HiveFile& hive = hives[classes ? 1 : 0];
  if (Win32Error error = CheckHiveFile(ctx, hive.file, hive.real)) return error;
  out.emplace(ctx, hive.name, hive.real);
  if (Win32Error error = out->LoadError()) {
    out.reset();
    return error;
  }
  return kErrorSuccess;
}

void ForEachUnloadedHive(CleanupContext& ctx, const std::vector<UserProfile>& profiles, bool say,
                         const std::function<void(const UserProfile&, const std::wstring&)>& visit) {
  for (const auto& profile : profiles) {
    for (const auto& hive : UnloadedHiveFiles(ctx, profile)) {
      if (ctx.run.Stop.Due(ctx.os.clock)) return;
      Win32Error error = CheckHiveFile(ctx, hive.file, hive.real);
      if (error == kErrorFileNotFound || error == kErrorPathNotFound) continue;  // no such hive: nothing in it
      std::optional<LoadedHive> loaded;
      // By its real place: the load itself then refuses a link made on the way since the check.
      if (!error) loaded.emplace(ctx, hive.name, hive.real);
      if (loaded) error = loaded->LoadError();
      if (error) {
        if (say)
          ctx.status.QueueStatusLine(L"The registry of " + profile.Account + L" (" + hive.file +
                                     L") could not be loaded (" + ErrorNumber(error) +
                                     L"); it is not cleaned.");
        continue;
      }
      visit(profile, hive.name);
      if (Win32Error unloadError = loaded->Unload(); unloadError && say) {
        ctx.status.QueueStatusLine(L"The registry of " + profile.Account + L" could not be unloaded from HKEY_USERS\\" +
                                   hive.name + L" (" + ErrorNumber(unloadError) + L").");
        ++ctx.run.ErrorCount;
      }
    }
  }
}

}  // namespace kdc
