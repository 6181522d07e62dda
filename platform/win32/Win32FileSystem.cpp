#include "platform/win32/Win32FileSystem.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>

#include "platform/win32/FileHandle.h"
#include "platform/win32/NtFile.h"
#include "platform/win32/SidText.h"
#include "platform/win32/SystemLibrary.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

static_assert(kFileAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY);
static_assert(kFileAttributeReparsePoint == FILE_ATTRIBUTE_REPARSE_POINT);
static_assert(kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL);
static_assert(kInvalidFileAttributes == INVALID_FILE_ATTRIBUTES);
static_assert(kDelete == DELETE);
static_assert(kFileWriteAttributes == FILE_WRITE_ATTRIBUTES);

namespace {

// The entry itself (a link is not followed), as CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT opens
// it, and for a folder FILE_FLAG_BACKUP_SEMANTICS; a folder asked for as a file is refused.
Win32Error OpenByPath(const std::wstring& path, ACCESS_MASK access, ULONG sharing, bool mayBeFolder,
                      UniqueFileHandle& out) {
  return NtOpen({.name = path,
                 .access = access,
                 .sharing = sharing,
                 .options = static_cast<ULONG>(FILE_OPEN_REPARSE_POINT |
                                               (mayBeFolder ? FILE_OPEN_FOR_BACKUP_INTENT : FILE_NON_DIRECTORY_FILE))},
                out);
}

}  // namespace

std::uint32_t Win32FileSystem::GetAttributes(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

Win32Error Win32FileSystem::ListEntries(const std::wstring& pattern, std::vector<FindEntry>& out) {
  out.clear();
  WIN32_FIND_DATAW data = {};
  UniqueFindHandle find(::FindFirstFileW(pattern.c_str(), &data));
  if (!find) return ::GetLastError();
  do {
    out.push_back({data.cFileName, data.dwFileAttributes});
  } while (::FindNextFileW(find.get(), &data));
  return ERROR_SUCCESS;
}

Win32Error Win32FileSystem::TryOpen(const std::wstring& path, std::uint32_t access) {
  UniqueFileHandle entry;
  return OpenByPath(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true, entry);
}

bool Win32FileSystem::ScheduleDeleteAtRestart(const std::wstring& path) {
  return ::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

namespace {

class Win32OpenEntry : public IOpenEntry {
 public:
  explicit Win32OpenEntry(UniqueFileHandle file) : file_(std::move(file)) {}

  bool FinalPath(std::wstring& out) override {
    std::wstring path;
    if (FinalPathOf(file_.get(), path)) return false;
    out = WithoutLongPrefix(std::move(path));
    return true;
  }

  bool Attributes(std::uint32_t& out) override {
    FILE_BASIC_INFO info = {};
    if (!::GetFileInformationByHandleEx(file_.get(), FileBasicInfo, &info, sizeof(info))) return false;
    out = info.FileAttributes;
    return true;
  }

  bool SetAttributes(std::uint32_t attributes) override {
    FILE_BASIC_INFO info = {};  // times of zero stay as they are
    info.FileAttributes = attributes;
    return ::SetFileInformationByHandle(file_.get(), FileBasicInfo, &info, sizeof(info)) != FALSE;
  }

  Win32Error Delete() override { return DeletionError(DeleteOnClose(file_.get())); }

  // The open DeleteFileW makes, relative to this folder: a link goes as itself, a folder is refused.
  Win32Error DeleteFileInside(const std::wstring& name) override {
    UniqueFileHandle file;
    if (Win32Error error = OpenInside(name, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      FILE_DELETE_ON_CLOSE, file))
      return error;
    return ERROR_SUCCESS;  // the file goes as the handle closes
  }

  Win32Error OpenFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) override {
    UniqueFileHandle file;
    if (Win32Error error = OpenInside(name, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, 0, file))
      return error;
    out = std::make_unique<Win32OpenEntry>(std::move(file));
    return ERROR_SUCCESS;
  }

 private:
  Win32Error OpenInside(const std::wstring& name, ACCESS_MASK access, ULONG sharing, ULONG options,
                        UniqueFileHandle& out) {
    return NtOpen(
        {.root = file_.get(),
         .name = name,
         .access = access,
         .sharing = sharing,
         .options = options | FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT},
        out);
  }

  UniqueFileHandle file_;
};

}  // namespace

Win32Error Win32FileSystem::OpenEntry(const std::wstring& path, EntryKind kind, EntryAccess access,
                                      std::unique_ptr<IOpenEntry>& out) {
  ACCESS_MASK rights = FILE_READ_ATTRIBUTES;
  if (access == EntryAccess::Delete) rights |= DELETE;
  if (kind == EntryKind::Folder && access == EntryAccess::Delete) rights |= FILE_WRITE_ATTRIBUTES;
  UniqueFileHandle file;
  if (Win32Error error = OpenByPath(path, rights, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    kind == EntryKind::Folder, file))
    return error;
  out = std::make_unique<Win32OpenEntry>(std::move(file));
  return ERROR_SUCCESS;
}

// No delete sharing: while held, the folder can be neither renamed nor deleted by anyone else.
Win32Error Win32FileSystem::HoldFolder(const std::wstring& path, std::unique_ptr<IOpenEntry>& out) {
  UniqueFileHandle folder;
  if (Win32Error error = OpenByPath(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, true, folder))
    return error;
  out = std::make_unique<Win32OpenEntry>(std::move(folder));
  return ERROR_SUCCESS;
}

Win32Error Win32FileSystem::FolderFinalPath(const std::wstring& path, std::wstring& out) {
  UniqueFileHandle folder;
  if (Win32Error error = NtOpen({.name = path,
                                 .access = FILE_READ_ATTRIBUTES,
                                 .sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 .options = FILE_OPEN_FOR_BACKUP_INTENT | FILE_DIRECTORY_FILE},
                                folder))
    return error;
  std::wstring finalPath;
  if (DWORD error = FinalPathOf(folder.get(), finalPath)) return error;
  out = WithoutLongPrefix(std::move(finalPath));
  return ERROR_SUCCESS;
}

Win32Error Win32FileSystem::ReadSecurity(const std::wstring& path, EntrySecurity& out) {
  UniqueFileHandle entry;
  if (Win32Error error =
          OpenByPath(path, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true, entry))
    return error;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (DWORD error =
          ::GetSecurityInfo(entry.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                            nullptr, &dacl, nullptr, &raw))
    return error;
  UniqueLocalMemory descriptor(raw);
  EntrySecurity security;
  if (!owner || !SidText(owner, security.ownerSid)) return ERROR_INVALID_SID;
  security.hasDacl = dacl != nullptr;
  for (WORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return ::GetLastError();
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // A conditional (callback) entry grants as a plain one does when its condition holds.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE && header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    AllowedAccess access;
    if (!SidText(const_cast<DWORD*>(&allowed->SidStart), access.sid)) return ERROR_INVALID_SID;
    access.mask = allowed->Mask;
    access.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
    security.allowed.push_back(std::move(access));
  }
  out = std::move(security);
  return ERROR_SUCCESS;
}

bool Win32FileSystem::IsProtectedByWindows(const std::wstring& path) {
  using SfcIsFileProtectedFn = BOOL(WINAPI*)(HANDLE, LPCWSTR);
  static const auto isProtected = SystemFunction<SfcIsFileProtectedFn>(L"sfc.dll", "SfcIsFileProtected");
  return isProtected && isProtected(nullptr, path.c_str());
}

bool Win32FileSystem::ReadBytes(const std::wstring& path, std::uint64_t offset, std::size_t count,
                                std::vector<std::uint8_t>& out) {
  out.clear();
  UniqueFileHandle file;
  if (NtOpen({.name = path,
              .access = GENERIC_READ,
              .sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
              .options = FILE_NON_DIRECTORY_FILE},
             file))
    return false;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN)) return false;
  out.resize(count);
  std::size_t got = 0;
  while (got < count) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 20));
    DWORD read = 0;
    if (!::ReadFile(file.get(), out.data() + got, chunk, &read, nullptr)) return false;
    if (read == 0) break;  // the file ended
    got += read;
  }
  out.resize(got);
  return true;
}

}  // namespace kdc::win32
