#include "engine/targets/Catalogue.h"

#include <algorithm>
#include <vector>

#include "engine/safety/FolderTrust.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/targets/DriverFiles.h"
#include "engine/targets/FolderTree.h"
#include "engine/targets/ProductData.h"
#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr wchar_t kNoProgramFiles[] = L"Could not get \"Program Files\" directory.\n";
constexpr wchar_t kNoSystemFolder[] = L"Could not get \"System32\" directory.\n";

std::wstring Str(std::wstring_view text) { return std::wstring(text); }

// A name as a status line can show it: control characters would break the line or the log.
std::wstring Printable(std::wstring text) {
  for (auto& c : text)
    if (c < 0x20 || c == 0x7F) c = L'?';
  return text;
}

bool Exists(IFileSystem& files, const std::wstring& path) {
  return files.GetAttributes(path) != kInvalidFileAttributes;
}

void AppendIfExists(IFileSystem& files, const std::wstring& path, RemoveOptions options, FileList& out) {
  if (Exists(files, path)) out.Add(path, options);
}

// The maker's folder under a folder every user can write to. When it is a link, everything below it
// lies outside the maker's folders, so nothing is listed through it.
bool IsLink(IFileSystem& files, const std::wstring& folder) {
  const std::uint32_t attributes = files.GetAttributes(folder);
  return attributes != kInvalidFileAttributes && (attributes & kFileAttributeReparsePoint);
}

// A folder's tree and then the folder itself, when it is there. Only for folders below the
// user-writable roots: nothing found there is ever unregistered.
void AppendUserFolderIfExists(IFileSystem& files, const std::wstring& folder, FileList& out) {
  if (!Exists(files, folder)) return;
  out += ListFolderTree(files, folder, {}, WalkedLibraries::NeverUnregister);
  out.Add(folder, kFolder);
}

// The files of one model folder under a Program Files folder, then the folder.
void AppendModelFolderBlock(IFileSystem& files, const std::wstring& base, const std::wstring& code, FileList& out) {
  const std::wstring folder = JoinPath(JoinPath(base, product::MakerFolder), code);
  for (const auto& file : product::ModelFolderFiles) {
    const RemoveOptions options = file.unregister ? kUnregister : RemoveOptions{};
    AppendIfExists(files, JoinPath(folder, ForModel(file.name, code)), options, out);
  }
  if (!Exists(files, folder)) return;
  out.AddTemplate(JoinPath(folder, ForModel(product::NumberedModelPrograms, code)), kUnregisterAndStopService);
  out.Add(folder, kFolder);
}

void AppendCommonFiles(const std::wstring& programFiles, FileList& out) {
  for (const auto& file : product::CommonFiles)
    out.Add(JoinPath(JoinPath(programFiles, product::CommonFilesFolder), file.name),
            file.unregister ? kUnregister : RemoveOptions{});
}

void AppendToolkitLibraries(const std::wstring& systemFolder, FileList& out) {
  for (const auto& name : product::ToolkitLibraries) out.Add(JoinPath(systemFolder, name));
}

}  // namespace

// A model's file name: the product data writes the model code as "<code>".
std::wstring ForModel(std::wstring_view name, const std::wstring& code) {
  std::wstring out(name);
  const std::wstring_view mark = product::ModelCodeMark;
  for (std::size_t at = 0; (at = out.find(mark, at)) != std::wstring::npos; at += code.size())
    out.replace(at, mark.size(), code);
  return out;
}

std::vector<std::wstring> FindModelFolders(CleanupContext& ctx) {
  std::wstring base;
  if (!GetRunProgramFiles(ctx.os.folders, ctx.run.WindowsIs64Bit, base)) {
    ctx.status.ShowStatusLine(kNoProgramFiles);
    return {};
  }
  const std::wstring maker = JoinPath(base, product::MakerFolder) + L"\\";
  std::vector<FindEntry> entries;
  std::vector<std::wstring> models;
  if (!ctx.os.files.FindEntries(maker + L"*.*", entries)) return models;
  for (const auto& entry : entries) {
    if (!(entry.attributes & kFileAttributeDirectory) || IsDots(entry.name)) continue;
    const std::wstring inf = maker + entry.name + L"\\" + ForModel(product::ModelInfFile, entry.name);
    if (!Exists(ctx.os.files, inf)) continue;
    // Whoever can make such a folder names what the run takes ownership of and unregisters.
    const std::wstring folder = inf.substr(0, inf.rfind(L'\\'));
    if (!IsAdministratorsFolder(ctx, folder)) {
      ctx.status.ShowStatusLine(L"Not taking the model code " + entry.name + L" from " + folder +
                                L": users other than administrators can change it.");
      continue;
    }
    models.push_back(entry.name);
  }
  return models;
}

FileList BuildAppDataFileList(CleanupContext& ctx, const std::wstring& localAppData) {
  FileList out;
  if (IsLink(ctx.os.files, JoinPath(localAppData, product::MakerFolder))) return out;
  AppendUserFolderIfExists(ctx.os.files, JoinPath(localAppData, product::TwainDataFolder), out);
  return out;
}

FileList BuildProgramDataFileList(CleanupContext& ctx, const std::wstring& programData) {
  const std::wstring parent = JoinPath(programData, product::MakerFolder);
  FileList out;
  if (IsLink(ctx.os.files, parent)) return out;
  for (const auto& pattern : product::ProgramDataPatterns)
    out += ListMatchingFolders(ctx.os.files, parent, L"\\" + Str(pattern), {}, WalkedLibraries::NeverUnregister);
  return out;
}

FileList BuildDriverFileList(CleanupContext& ctx, const std::wstring& modelCode) {
  if (modelCode.empty()) return {};
  IFileSystem& files = ctx.os.files;
  FileList out;
  std::wstring common;
  if (GetShellFolder(ctx.os.folders, ShellFolder::ProgramFilesCommon, common)) {
    AppendIfExists(files, common + L"\\" + ForModel(product::SharedModelLibrary, modelCode), {}, out);
    AppendIfExists(files, common + L"\\" + ForModel(product::CommonModelCabinet, modelCode), {}, out);
  }
  std::wstring programFiles, programFiles32;
  if (!GetShellFolder(ctx.os.folders, ShellFolder::ProgramFiles, programFiles)) {
    ctx.status.QueueStatusLine(kNoProgramFiles);
  } else {
    AppendModelFolderBlock(files, programFiles, modelCode, out);
    if (ctx.run.WindowsIs64Bit && ProgramFiles32(programFiles, programFiles32)) {
      AppendIfExists(files, programFiles32 + L"\\Common Files\\" + ForModel(product::SharedModelLibrary, modelCode), {},
                     out);
      AppendModelFolderBlock(files, programFiles32, modelCode, out);
    }
  }
  out += BuildWindowsDriverFileList(ctx, modelCode);
  return out;
}

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (superscript 1-3 too), with or without an extension and
// blanks before it: Windows opens such a last name as the device, not as a file in the folder.
bool IsDeviceName(const std::wstring& name) {
  std::wstring base = ToUpperAscii(name.substr(0, name.find(L'.')));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  if (base == L"CON" || base == L"PRN" || base == L"AUX" || base == L"NUL") return true;
  if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0)) return false;
  const wchar_t digit = base[3];
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' || digit == L'\u00b3';
}

bool IsUsableProfileName(const std::wstring& name) {
  if (name.find(L"..") != std::wstring::npos) return false;
  // Windows drops a name's closing dots and blanks: it would name another folder.
  if (!name.empty() && (name.back() == L'.' || name.back() == L' ')) return false;
  if (IsDeviceName(name)) return false;
  // "+" and "=" are ordinary in a file name: the list's options are flags, not marks in the text.
  return std::none_of(name.begin(), name.end(), [](wchar_t c) {
    return c < 0x20 || c == 0x7F || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?';
  });
}

FileList BuildProfileFileList(CleanupContext& ctx, const std::wstring& productName) {
  if (productName.empty()) return {};
  std::wstring name = productName;
  const std::wstring driver = L" Driver";
  for (std::size_t at; (at = name.find(driver)) != std::wstring::npos;) name.erase(at, driver.size());
  // Any user who can run an installer can choose a display name; it must not lead out of the
  // button manager's folder.
  if (!IsUsableProfileName(name)) {
    ctx.status.QueueStatusLine(L"Skipping the profile files of \"" + Printable(productName) +
                               L"\": the name cannot be part of a path.");
    return {};
  }
  std::wstring base;
  if (!GetRunProgramFiles(ctx.os.folders, ctx.run.WindowsIs64Bit, base)) {
    ctx.status.QueueStatusLine(kNoProgramFiles);
    return {};
  }
  const std::wstring tapwise = JoinPath(base, product::ButtonManagerFolder) + L"\\";
  FileList out;
  for (const auto& file : product::ProfileHelpFiles) out.Add(JoinPath(tapwise + name, file));
  // The help folder goes after its pages, or it stays behind and keeps the program folder too.
  if (!name.empty()) out.Add(tapwise + name, kFolder);
  const std::wstring profiles = tapwise + Str(product::ProfilesFolder) + L"\\";
  out.Add(profiles + name + Str(product::ProfileExtension));
  out.Add(profiles + name + L".xml");
  return out;
}

FileList BuildCommonFileList(CleanupContext& ctx) {
  FileList out;
  std::wstring programFiles, programFiles32;
  if (!GetShellFolder(ctx.os.folders, ShellFolder::ProgramFiles, programFiles)) {
    ctx.status.QueueStatusLine(kNoProgramFiles);
  } else {
    AppendCommonFiles(programFiles, out);
    if (ctx.run.WindowsIs64Bit && ProgramFiles32(programFiles, programFiles32)) AppendCommonFiles(programFiles32, out);
  }
  std::wstring systemFolder, systemFolder32;
  if (!GetSystemFolder(ctx.os.folders, systemFolder))
    ctx.status.QueueStatusLine(kNoSystemFolder);
  else
    AppendToolkitLibraries(systemFolder, out);
  if (IsWow64Windows(ctx.os.folders, &systemFolder32) && !systemFolder32.empty())
    AppendToolkitLibraries(systemFolder32, out);
  return out;
}

FileList BuildButtonManagerFileList(CleanupContext& ctx) {
  IFileSystem& files = ctx.os.files;
  FileList out;
  std::wstring programFiles;
  if (!GetRunProgramFiles(ctx.os.folders, ctx.run.WindowsIs64Bit, programFiles)) {
    ctx.status.QueueStatusLine(kNoProgramFiles);
  } else {
    const std::wstring base = JoinPath(programFiles, product::ButtonManagerFolder) + L"\\";
    for (const auto& file : product::ButtonManagerFiles)
      out.Add(base + Str(file.name), file.unregister ? kUnregister : RemoveOptions{});
    for (const auto& sub : product::ButtonManagerSubfolders) {
      out += ListFolderTree(files, base + Str(sub), {}, WalkedLibraries::MayUnregister);
      out.Add(base + Str(sub), kFolder);
    }
    out.Add(base, kFolder);
  }
  std::wstring roaming;
  if (GetShellFolder(ctx.os.folders, ShellFolder::RoamingAppData, roaming))
    out += BuildRoamingDataFileList(ctx, roaming);
  return out;
}

FileList BuildRoamingDataFileList(CleanupContext& ctx, const std::wstring& roamingAppData) {
  FileList out;
  if (IsLink(ctx.os.files, JoinPath(roamingAppData, product::MakerFolder))) return out;
  for (const auto& data : product::RoamingDataFolders)
    AppendUserFolderIfExists(ctx.os.files, JoinPath(roamingAppData, data), out);
  return out;
}

FileList BuildUserFolderList(CleanupContext& ctx, const std::wstring& folder) {
  FileList out;
  if (!IsLink(ctx.os.files, folder)) AppendUserFolderIfExists(ctx.os.files, folder, out);
  return out;
}

}  // namespace kdc
