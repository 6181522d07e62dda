#include "engine/safety/FolderTrust.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/safety/WindowsFolders.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr wchar_t kSystemSid[] = L"S-1-5-18";
constexpr wchar_t kAdministratorsSid[] = L"S-1-5-32-544";

bool IsTrusted(const std::wstring& sid, const std::wstring& runAccountSid) {
  return EqualsNoCase(sid, kSystemSid) || EqualsNoCase(sid, kAdministratorsSid) ||
         EqualsNoCase(sid, kTrustedInstallerSid) || (!runAccountSid.empty() && EqualsNoCase(sid, runAccountSid));
}

// The known root a folder lies under (the longest that holds it), else its drive.
std::wstring KnownRootOf(CleanupContext& ctx, const std::wstring& folder) {
  const std::vector<std::wstring> roots = WindowsAndProgramFolders(ctx.os.folders);
  std::wstring best = folder.size() >= 2 && folder[1] == L':' ? folder.substr(0, 2) : std::wstring();
  for (const auto& candidate : roots)
    if (IsAtOrBelow(folder, candidate) && candidate.size() > best.size()) best = candidate;
  return best;
}

// One folder by itself: there, no link, and changeable by trusted accounts only.
bool PassesAlone(CleanupContext& ctx, const std::wstring& folder) {
  // A drive's root is named with its separator.
  const std::wstring path = folder.size() == 2 ? folder + L"\\" : folder;
  const std::uint32_t attributes = ctx.os.files.GetAttributes(path);
  if (attributes == kInvalidFileAttributes || !(attributes & kFileAttributeDirectory) ||
      (attributes & kFileAttributeReparsePoint))
    return false;
  return OnlyTrustedMayChangeAt(ctx, path);
}

}  // namespace

const std::wstring& RunAccountSid(CleanupContext& ctx) {
  if (!ctx.run.RunAccountSid) {
    std::wstring sid;
    if (!ctx.os.processes.AccountSid(sid)) sid.clear();
    ctx.run.RunAccountSid = sid;
  }
  return *ctx.run.RunAccountSid;
}

bool OnlyTrustedMayChangeAt(CleanupContext& ctx, const std::wstring& path) {
  EntrySecurity security;
  return ctx.os.files.ReadSecurity(path, security) == kErrorSuccess &&
         OnlyTrustedMayChange(security, RunAccountSid(ctx));
}

// Folders: write or add a file, append or add a subfolder, delete a child, change the permissions
// or the owner, and the generic rights that hold them.
bool OnlyTrustedMayChange(const EntrySecurity& security, const std::wstring& runAccountSid,
                          std::uint32_t changeRights) {
  if (!security.hasDacl || !IsTrusted(security.ownerSid, runAccountSid)) return false;
  return std::all_of(security.allowed.begin(), security.allowed.end(), [&](const AllowedAccess& entry) {
    return entry.inheritOnly || !(entry.mask & changeRights) || IsTrusted(entry.sid, runAccountSid);
  });
}

bool UnderUserWritableFolder(CleanupContext& ctx, const std::wstring& path) {
  for (ShellFolder which : {ShellFolder::LocalAppData, ShellFolder::RoamingAppData, ShellFolder::CommonAppData}) {
    std::wstring root;
    if (!GetShellFolder(ctx.os.folders, which, root)) return true;  // unknown: assume the worst
    if (IsAtOrBelow(path, root)) return true;
  }
  for (const auto& [named, real] : ctx.run.UserRoots)
    if (IsAtOrBelow(path, named) || IsAtOrBelow(path, real)) return true;
  return false;
}

std::wstring ExpectedFinalPath(const RunState& run, const std::wstring& path) {
  const std::pair<const std::wstring, std::wstring>* best = nullptr;
  for (const auto& root : run.UserRoots)
    if (IsAtOrBelow(path, root.first) && (!best || root.first.size() > best->first.size())) best = &root;
  return best ? best->second + path.substr(best->first.size()) : path;
}

bool IsAdministratorsFolder(CleanupContext& ctx, const std::wstring& folder) {
  if (folder.empty() || UnderUserWritableFolder(ctx, folder)) return false;
  const std::wstring root = KnownRootOf(ctx, folder);
  if (root.empty()) return false;
  // From the root down, each folder once: a verdict for a folder holds for everything below it.
  for (std::size_t end = root.size();;) {
    const std::wstring step = folder.substr(0, end);
    auto [known, isNew] = ctx.run.AdministratorsFolders.try_emplace(ToUpperAscii(step), false);
    if (isNew) known->second = PassesAlone(ctx, step);
    if (!known->second) return false;
    if (end >= folder.size()) return true;
    end = folder.find(L'\\', end + 1);
    if (end == std::wstring::npos) end = folder.size();
  }
}

bool IsAdministratorsFolderElseSay(CleanupContext& ctx, const std::wstring& folder) {
  if (IsAdministratorsFolder(ctx, folder)) return true;
  if (!UnderUserWritableFolder(ctx, folder) && ctx.run.UserFoldersSaid.insert(ToUpperAscii(folder)).second)
    ctx.status.PostStatusLine(L"Handling " + folder +
                              L" as a user folder: users other than administrators can change it.");
  return false;
}

}  // namespace kdc
