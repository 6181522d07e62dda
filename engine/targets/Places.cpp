#include "engine/targets/Places.h"

#include <algorithm>
#include <cwctype>
#include <memory>

#include "engine/formats/RegistryNames.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/targets/Catalogue.h"
#include "engine/targets/DriverFiles.h"
#include "engine/targets/ProductData.h"
#include "engine/targets/UserProfiles.h"
#include "platform/InstallerRegistry.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

// Whether the path's name at the prefix's depth begins with the prefix's last name.
bool StartsWithName(const std::wstring& path, const std::wstring& prefix) { return StartsWithNoCase(path, prefix); }

// The user roots the run would clean in: the profiles as the run lists them, each root checked as
// the run checks it (RunState::UserRoots), their lines kept out of the restore's.
struct UserPlaces {
  std::vector<std::wstring> local, roaming;
  std::vector<UserProfile> profiles;
};

UserPlaces FindUserPlaces(CleanupContext& ctx) {
  StatusChannel quiet;
  CleanupContext looking{ctx.os, ctx.run, quiet};
  CleanupJob job;
  AddProfileTargets(looking, job);
  UserPlaces places;
  for (const UserProfile& profile : job.Profiles) {
    if (!profile.LocalAppData.empty() && ctx.run.UserRoots.count(profile.LocalAppData))
      places.local.push_back(profile.LocalAppData);
    if (!profile.RoamingAppData.empty() && ctx.run.UserRoots.count(profile.RoamingAppData))
      places.roaming.push_back(profile.RoamingAppData);
  }
  // The running account's own, which the run's own stages clean.
  std::wstring own;
  if (GetShellFolder(ctx.os.folders, ShellFolder::LocalAppData, own)) places.local.push_back(own);
  if (GetShellFolder(ctx.os.folders, ShellFolder::RoamingAppData, own)) places.roaming.push_back(own);
  places.profiles = std::move(job.Profiles);
  return places;
}

// Whether names begins with the keys of path and goes at least one key further.
bool StrictlyBelowKey(const std::vector<std::wstring>& names, std::size_t from, std::wstring_view path) {
  std::size_t at = from;
  for (std::size_t start = 0; start <= path.size(); ++at) {
    const std::size_t end = std::min(path.find(L'\\', start), path.size());
    if (at >= names.size() || !EqualsNoCase(names[at], path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return names.size() > at;
}

// A Windows Installer product or upgrade code as its registration keys spell it: 32 hex digits.
bool IsPackedCode(const std::wstring& name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](wchar_t c) { return std::iswxdigit(c); });
}

// The registration keys the run deletes when it removes a maker's product that Windows Installer
// cannot uninstall any more: a product's or upgrade code's own key and what is below it, and an
// uninstall entry. A restore only ever makes such keys where none is, so a product's registration
// that is there now is never changed.
bool IsInstallerRegistration(const std::vector<std::wstring>& names) {
  for (std::wstring_view parent :
       {kInstallerProductsKey, kInstallerFeaturesKey, kInstallerUpgradeCodesKey, kInstallerUpgradeCodesKey2})
    if (StrictlyBelowKey(names, 0, parent) && IsPackedCode(names[std::count(parent.begin(), parent.end(), L'\\') + 1]))
      return true;
  // ...\Installer\UserData\<account>\Products\<packed code>
  if (StrictlyBelowKey(names, 0, kInstallerUserDataKey) && names.size() > 8 && EqualsNoCase(names[7], L"Products") &&
      IsPackedCode(names[8]))
    return true;
  return StrictlyBelowKey(names, 0, kUninstallKey) || StrictlyBelowKey(names, 0, kUninstallKey32);
}

}  // namespace

std::vector<RegistryPlace> MachineRegistryPlaces() {
  return {{RegRoot::LocalMachine, L"", product::MakerKey, false},
          {RegRoot::LocalMachine, L"", product::MakerKey32, false}};
}

void AddHivePlaces(const std::wstring& hive, std::vector<RegistryPlace>& places) {
  using product::BrandKey, product::MakerKey, product::MakerKey32;
  places.push_back({RegRoot::Users, hive, MakerKey, false});
  places.push_back({RegRoot::Users, hive, MakerKey32, false});
  places.push_back({RegRoot::Users, hive, MakerKey, true});
  places.push_back({RegRoot::Users, hive, BrandKey, true});
  constexpr std::wstring_view kClasses = L"_Classes";
  if (hive.size() > kClasses.size() &&
      EqualsNoCase(std::wstring_view(hive).substr(hive.size() - kClasses.size()), kClasses))
    for (auto key : product::VirtualStoreMakerKeys) places.push_back({RegRoot::Users, hive, key, false});
}

std::vector<RegistryPlace> RegistryPlaces(CleanupContext& ctx, Win32Error& usersError) {
  usersError = kErrorSuccess;
  std::vector<RegistryPlace> places = MachineRegistryPlaces();
  std::unique_ptr<IRegKey> users;
  if (ctx.os.registry.OpenRoot(RegRoot::Users, kKeyRead, users) != kErrorSuccess) return places;
  std::wstring hive;
  std::uint32_t index = 0;
  Win32Error error;
  for (; (error = EnumSubKeyName(*users, index, hive)) == kErrorSuccess; ++index) AddHivePlaces(hive, places);
  if (error != kErrorNoMoreItems) usersError = error;
  return places;
}

bool IsProductLineName(const std::wstring& name) {
  for (auto line : product::ProductLines)
    if (name.find(line) != std::wstring::npos) return true;
  return false;
}

bool IsOwnedKey(const std::wstring& fullPath) {
  RegRoot root;
  std::vector<std::wstring> names;
  if (!SplitKeyPath(fullPath, root, names)) return false;
  if (root == RegRoot::LocalMachine) {
    for (const auto& place : MachineRegistryPlaces())
      if (StrictlyBelowKey(names, 0, place.key)) return true;
    return IsInstallerRegistration(names);
  }
  // HKEY_USERS\\<hive>\\...: below a place of that hive; below a product-line place, only a
  // product line's own key and what is below it.
  std::vector<RegistryPlace> places;
  AddHivePlaces(names[0], places);
  for (const auto& place : places) {
    if (!StrictlyBelowKey(names, 1, place.key)) continue;
    if (!place.productLines) return true;
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(place.key.begin(), place.key.end(), L'\\')) + 1;
    if (IsProductLineName(names[line])) return true;
  }
  return false;
}

CleanedPlaces::CleanedPlaces(CleanupContext& ctx, const std::vector<std::wstring>& modelCodes) {
  std::vector<std::wstring> codes(product::ModelCodeTable.begin(), product::ModelCodeTable.end());
  codes.insert(codes.end(), modelCodes.begin(), modelCodes.end());
  // The maker's folders below Program Files and Windows as a whole, which Windows may have copied
  // into a user's VirtualStore for an old 32-bit program.
  std::vector<std::wstring> virtualized;
  std::wstring programFiles, programFiles32, common, windows, system, system32, programData;
  if (GetShellFolder(ctx.os.folders, ShellFolder::ProgramFiles, programFiles)) {
    std::vector<std::wstring> bases = {programFiles};
    if (ctx.run.WindowsIs64Bit && ProgramFiles32(programFiles, programFiles32)) bases.push_back(programFiles32);
    for (const auto& base : bases) {
      const std::wstring maker = JoinPath(base, product::MakerFolder);
      for (const auto& code : codes) atOrBelow_.push_back(JoinPath(maker, code));  // model folders
      atOrBelow_.push_back(JoinPath(base, product::ButtonManagerFolder));
      for (const auto& file : product::CommonFiles)
        files_.push_back(JoinPath(JoinPath(base, product::CommonFilesFolder), file.name));
      for (const auto& code : codes)
        files_.push_back(JoinPath(base, L"Common Files\\" + ForModel(product::SharedModelLibrary, code)));
      virtualized.push_back(maker);
      virtualized.push_back(JoinPath(base, product::CommonFilesFolder));
    }
  }
  if (GetShellFolder(ctx.os.folders, ShellFolder::ProgramFilesCommon, common))
    for (const auto& code : codes)
      for (auto name : {product::SharedModelLibrary, product::CommonModelCabinet})
        files_.push_back(JoinPath(common, ForModel(name, code)));
  // ProgramData\Kestrovan\<pattern>*: every name that begins so.
  if (GetShellFolder(ctx.os.folders, ShellFolder::CommonAppData, programData))
    for (auto pattern : product::ProgramDataPatterns)
      namePrefixes_.push_back(
          JoinPath(JoinPath(programData, product::MakerFolder), pattern.substr(0, pattern.size() - 1)));
  if (GetWindowsFolder(ctx.os.folders, windows))
    for (const auto& code : codes)
      for (const wchar_t* twain : {L"twain_32", L"twain_64"}) {
        atOrBelow_.push_back(JoinPath(JoinPath(windows, twain), code));
        virtualized.push_back(atOrBelow_.back());
      }
  std::vector<std::wstring> systemFolders;
  if (GetSystemFolder(ctx.os.folders, system)) systemFolders.push_back(system);
  if (IsWow64Windows(ctx.os.folders, &system32) && !system32.empty()) systemFolders.push_back(system32);
  for (const auto& folder : systemFolders) {
    for (const auto& name : product::ToolkitLibraries) files_.push_back(JoinPath(folder, name));
    for (const auto& code : codes)
      for (const auto& name : SystemFileNames(code)) files_.push_back(JoinPath(folder, name));
  }
  UserPlaces users = FindUserPlaces(ctx);
  profiles_ = std::move(users.profiles);
  for (const auto& local : users.local) {
    atOrBelow_.push_back(JoinPath(local, product::TwainDataFolder));
    for (const auto& tree : virtualized)
      if (!BelowDrive(tree).empty()) atOrBelow_.push_back(JoinPath(JoinPath(local, L"VirtualStore"), BelowDrive(tree)));
  }
  for (const auto& roaming : users.roaming)
    for (const auto& data : product::RoamingDataFolders) atOrBelow_.push_back(JoinPath(roaming, data));
}

bool CleanedPlaces::HoldsFile(const std::wstring& path) const {
  if (!IsPlainDrivePath(path) && !IsPlainSharePath(path)) return false;
  auto any = [&path](const std::vector<std::wstring>& places, bool (*test)(const std::wstring&, const std::wstring&)) {
    return std::any_of(places.begin(), places.end(), [&](const std::wstring& place) { return test(path, place); });
  };
  return any(namePrefixes_, StartsWithName) ||
         any(atOrBelow_, [](const std::wstring& p, const std::wstring& f) { return IsAtOrBelow(p, f); }) ||
         any(files_, [](const std::wstring& p, const std::wstring& f) { return EqualsNoCase(p, f); });
}

std::vector<std::wstring> ModelCodesNamedBy(CleanupContext& ctx, const BackupManifest& manifest) {
  std::vector<std::wstring> bases, codes;
  std::wstring programFiles, programFiles32;
  if (GetShellFolder(ctx.os.folders, ShellFolder::ProgramFiles, programFiles)) {
    bases.push_back(JoinPath(programFiles, product::MakerFolder));
    if (ctx.run.WindowsIs64Bit && ProgramFiles32(programFiles, programFiles32))
      bases.push_back(JoinPath(programFiles32, product::MakerFolder));
  }
  for (const BackupItem& item : manifest.items) {
    if (item.kind != BackupItemKind::File || !IsPlainDrivePath(item.place)) continue;
    for (const auto& base : bases) {
      if (!IsStrictlyBelow(item.place, base)) continue;
      const std::wstring rest = item.place.substr(base.size() + 1);  // <code>\Drivers\<code>.inf
      const std::size_t slash = rest.find(L'\\');
      if (slash == std::wstring::npos) continue;
      const std::wstring code = rest.substr(0, slash);
      if (EqualsNoCase(rest, code + L"\\Drivers\\" + code + L".inf")) codes.push_back(code);
    }
  }
  return codes;
}

}  // namespace kdc
