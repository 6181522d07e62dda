#include "platform/win32/Win32FileSystem.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <algorithm>
#include <cwchar>
#include <optional>

#include "platform/win32/FileHandle.h"
#include "platform/win32/NtFile.h"
#include "platform/win32/ObjectSecurity.h"
#include "platform/win32/Privileges.h"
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

constexpr ULONG kEveryShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// No delete sharing: while the handle is open, no one else can rename or delete the entry.
constexpr ULONG kNoDeleteShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// What an entry is opened with for what it is opened for; its descriptor is always read with it.
ACCESS_MASK EntryRights(EntryKind kind, EntryAccess access) {
  ACCESS_MASK rights = FILE_READ_ATTRIBUTES | READ_CONTROL;
  switch (access) {
    case EntryAccess::Query:
      break;
    case EntryAccess::Delete:
      rights |= DELETE | (kind == EntryKind::Folder ? FILE_WRITE_ATTRIBUTES : 0);
      break;
    case EntryAccess::Change:
      rights |= DELETE | FILE_WRITE_ATTRIBUTES | WRITE_DAC | WRITE_OWNER;
      break;
    case EntryAccess::TakeOver:
      rights |= DELETE | WRITE_DAC | WRITE_OWNER | (kind == EntryKind::Folder ? FILE_WRITE_ATTRIBUTES : 0);
      break;
    case EntryAccess::Ownership:
      rights |= WRITE_OWNER;
      break;
    case EntryAccess::Permissions:
      rights |= WRITE_DAC;
      break;
  }
  return rights;
}

// The options an open of the entry itself takes: a link is not followed, a folder needs backup
// semantics, and the privileged opens take backup intent for a file too (without it the
// privileges grant nothing).
ULONG EntryOptions(EntryKind kind, EntryAccess access) {
  const bool backupIntent = kind == EntryKind::Folder || access == EntryAccess::Change ||
                            access == EntryAccess::TakeOver || access == EntryAccess::Ownership;
  return FILE_OPEN_REPARSE_POINT | (backupIntent ? FILE_OPEN_FOR_BACKUP_INTENT : 0) |
         (kind == EntryKind::File ? FILE_NON_DIRECTORY_FILE : 0);
}

// The privileges an open for that access enables in privileges, for as long as it is held (the
// open alone); none for the others.
void EnablePrivilegesFor(EntryAccess access, std::optional<ScopedPrivileges>& privileges) {
  if (access == EntryAccess::TakeOver || access == EntryAccess::Change)
    privileges.emplace(std::initializer_list<const wchar_t*>{SE_BACKUP_NAME, SE_RESTORE_NAME});
  else if (access == EntryAccess::Ownership)
    privileges.emplace(std::initializer_list<const wchar_t*>{SE_BACKUP_NAME, SE_TAKE_OWNERSHIP_NAME});
}

// One component to be made or opened inside a held folder: a separator would walk on below it,
// and a colon would name a stream of another file.
bool IsPlainName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

// FILE_CREATE meets an entry of that name: the one answer, whichever status Windows gives.
DWORD NameTaken(DWORD error) { return error == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : error; }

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
  return OpenByPath(path, access, kEveryShare, true, entry);
}

bool Win32FileSystem::ScheduleDeleteAtRestart(const std::wstring& path) {
  return ::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

namespace {

class Win32OpenEntry : public IOpenEntry {
 public:
  explicit Win32OpenEntry(UniqueFileHandle file) : file_(std::move(file)) {}

  // The handle of an entry of this platform, through any wrapper; null for another platform's.
  static HANDLE HandleOf(IOpenEntry& entry) {
    auto* own = dynamic_cast<Win32OpenEntry*>(&entry.Innermost());
    return own ? own->file_.get() : nullptr;
  }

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
    if (Win32Error error = OpenFileRelative(name, DELETE, kEveryShare, FILE_DELETE_ON_CLOSE, file)) return error;
    return ERROR_SUCCESS;  // the file goes as the handle closes
  }

  Win32Error OpenFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) override {
    UniqueFileHandle file;
    if (Win32Error error =
            OpenFileRelative(name, EntryRights(EntryKind::File, EntryAccess::Delete), kNoDeleteShare, 0, file))
      return error;
    out = std::make_unique<Win32OpenEntry>(std::move(file));
    return ERROR_SUCCESS;
  }

  bool Info(EntryInfo& out) override {
    FILE_BASIC_INFO basic = {};
    FILE_STANDARD_INFO standard = {};
    if (!::GetFileInformationByHandleEx(file_.get(), FileBasicInfo, &basic, sizeof(basic)) ||
        !::GetFileInformationByHandleEx(file_.get(), FileStandardInfo, &standard, sizeof(standard)))
      return false;
    out.attributes = basic.FileAttributes;
    out.created = static_cast<std::uint64_t>(basic.CreationTime.QuadPart);
    out.accessed = static_cast<std::uint64_t>(basic.LastAccessTime.QuadPart);
    out.written = static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart);
    out.size = standard.Directory ? 0 : static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    return true;
  }

  bool SecurityText(std::wstring& out) override {
    constexpr SECURITY_INFORMATION kParts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (::GetSecurityInfo(file_.get(), SE_FILE_OBJECT, kParts, nullptr, nullptr, nullptr, nullptr, &raw)) return false;
    UniqueLocalMemory descriptor(raw);
    LPWSTR text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(raw, SDDL_REVISION_1, kParts, &text, nullptr))
      return false;
    UniqueLocalMemory held(text);
    out = text;
    return true;
  }

  Win32Error MoveInto(IOpenEntry& folder, const std::wstring& name) override {
    if (!IsPlainName(name)) return ERROR_INVALID_NAME;
    HANDLE target = HandleOf(folder);
    if (!target) return ERROR_INVALID_HANDLE;
    return NameTaken(NtRename(file_.get(), target, name));
  }

  using IOpenEntry::CopyInto;
  Win32Error CopyInto(IOpenEntry& folder, const std::wstring& name, std::unique_ptr<IOpenEntry>* made) override {
    HANDLE target = HandleOf(folder);
    if (!target) return ERROR_INVALID_HANDLE;
    // This very file opened again for reading, relative to its own handle: no path is looked up.
    // Should the system reopen it by the path it was opened by (Wine does), a file since put at
    // that path is told apart here and never copied in its place.
    UniqueFileHandle source;
    if (DWORD error = NtOpen({.root = file_.get(),
                              .name = L"",
                              .access = FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                              .sharing = kEveryShare,
                              .options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SEQUENTIAL_ONLY},
                             source))
      return error;
    if (!SameFile(source.get(), file_.get())) return kErrorNotTheListedEntry;
    return WriteNewFile(target, name, made, [&source](HANDLE copy) -> DWORD {
      std::vector<unsigned char> buffer(1u << 20);
      for (;;) {
        DWORD read = 0;
        if (!::ReadFile(source.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
          return ::GetLastError();
        if (read == 0) return ERROR_SUCCESS;
        if (DWORD error = WriteAll(copy, buffer.data(), read)) return error;
      }
    });
  }

  Win32Error WriteNewFileInside(const std::wstring& name, const std::vector<std::uint8_t>& bytes) override {
    return WriteNewFile(file_.get(), name, nullptr,
                        [&bytes](HANDLE file) { return WriteAll(file, bytes.data(), bytes.size()); });
  }

  // Opened to append (no write at any other place) and read, shared for reading only.
  Win32Error CreateFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) override {
    if (!IsPlainName(name)) return ERROR_INVALID_NAME;
    UniqueFileHandle file;
    if (DWORD error = NtOpen({.root = file_.get(),
                              .name = name,
                              .access = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL,
                              .sharing = FILE_SHARE_READ,
                              .disposition = FILE_CREATE,
                              .options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT},
                             file))
      return NameTaken(error);
    out = std::make_unique<Win32OpenEntry>(std::move(file));
    return ERROR_SUCCESS;
  }

  Win32Error Append(const std::uint8_t* data, std::size_t size) override {
    const DWORD error = WriteAll(file_.get(), data, size);
    return error == ERROR_HANDLE_DISK_FULL ? ERROR_DISK_FULL : error;
  }

  Win32Error Flush() override { return ::FlushFileBuffers(file_.get()) ? ERROR_SUCCESS : ::GetLastError(); }

  // Through a reading open made once, relative to this handle and checked to be this very file.
  Win32Error ReadAt(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) override {
    if (!reader_) {
      UniqueFileHandle reader;
      if (DWORD error = NtOpen({.root = file_.get(),
                                .name = L"",
                                .access = FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                                .sharing = kEveryShare,
                                .options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT},
                               reader))
        return error;
      if (!SameFile(reader.get(), file_.get())) return kErrorNotTheListedEntry;
      reader_ = std::move(reader);
    }
    out.resize(count);
    std::size_t done = 0;
    while (done < count) {
      OVERLAPPED at = {};
      const std::uint64_t position = offset + done;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      DWORD read = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 20));
      if (!::ReadFile(reader_.get(), out.data() + done, chunk, &read, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        return error;
      }
      if (read == 0) break;
      done += read;
    }
    out.resize(done);
    return ERROR_SUCCESS;
  }

  Win32Error CreateFolderInside(const std::wstring& name, const std::wstring& sddl,
                                std::unique_ptr<IOpenEntry>& out) override {
    if (!IsPlainName(name)) return ERROR_INVALID_NAME;
    UniqueLocalMemory descriptor;
    if (!sddl.empty()) {
      PSECURITY_DESCRIPTOR raw = nullptr;
      if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr))
        return ::GetLastError();
      descriptor.reset(raw);
    }
    // Made and held in one step, so there is no moment in which it is there and not yet held. No
    // DELETE access of its own: a rename into a folder opens it again sharing only reading and
    // writing, which a holder with DELETE access would make fail. The sharing still keeps others
    // from renaming or deleting it.
    // A recorded owner may be another account (a user's own folder): Windows sets no owner but the
    // caller or a group it holds without this privilege, on for this call alone.
    std::optional<ScopedPrivileges> privileges;
    if (!sddl.empty()) privileges.emplace(std::initializer_list<const wchar_t*>{SE_RESTORE_NAME});
    UniqueFileHandle folder;
    if (DWORD error = NtOpen({.root = file_.get(),
                              .name = name,
                              .access = FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE |
                                        FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | READ_CONTROL,
                              .sharing = kNoDeleteShare,
                              .disposition = FILE_CREATE,
                              .options = FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT,
                              .security = descriptor.get()},
                             folder))
      return NameTaken(error);
    privileges.reset();
    auto made = std::make_unique<Win32OpenEntry>(std::move(folder));
    std::uint32_t attributes = 0;
    if (!made->Attributes(attributes) || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return kErrorNotAsMade;
    out = std::move(made);
    return ERROR_SUCCESS;
  }

  Win32Error OpenInside(const std::wstring& name, EntryKind kind, EntryAccess access,
                        std::unique_ptr<IOpenEntry>& out) override {
    if (!IsPlainName(name)) return ERROR_INVALID_NAME;
    UniqueFileHandle entry;
    std::optional<ScopedPrivileges> privileges;
    EnablePrivilegesFor(access, privileges);
    if (DWORD error = NtOpen({.root = file_.get(),
                              .name = name,
                              .access = EntryRights(kind, access),
                              .sharing = kNoDeleteShare,
                              .options = EntryOptions(kind, access)},
                             entry))
      return error;
    out = std::make_unique<Win32OpenEntry>(std::move(entry));
    return ERROR_SUCCESS;
  }

  bool SetInfo(const EntryInfo& info) override {
    FILE_BASIC_INFO basic = {};  // times of zero stay as they are
    basic.CreationTime.QuadPart = static_cast<LONGLONG>(info.created);
    basic.LastAccessTime.QuadPart = static_cast<LONGLONG>(info.accessed);
    basic.LastWriteTime.QuadPart = static_cast<LONGLONG>(info.written);
    // What an entry is (a folder, a link) is no attribute one sets; with nothing left, "normal"
    // clears the rest, where zero would leave them.
    const DWORD settable = info.attributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    basic.FileAttributes = settable ? settable : FILE_ATTRIBUTE_NORMAL;
    return ::SetFileInformationByHandle(file_.get(), FileBasicInfo, &basic, sizeof(basic)) != FALSE;
  }

  Win32Error SetSecurityText(const std::wstring& sddl) override {
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw, nullptr))
      return ::GetLastError();
    UniqueLocalMemory descriptor(raw);
    SECURITY_INFORMATION parts = 0;
    PSID owner = nullptr, group = nullptr;
    PACL dacl = nullptr;
    BOOL defaulted = FALSE, hasDacl = FALSE;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorOwner(raw, &owner, &defaulted) ||
        !::GetSecurityDescriptorGroup(raw, &group, &defaulted) ||
        !::GetSecurityDescriptorDacl(raw, &hasDacl, &dacl, &defaulted) ||
        !::GetSecurityDescriptorControl(raw, &control, &revision))
      return ::GetLastError();
    if (owner) parts |= OWNER_SECURITY_INFORMATION;
    if (group) parts |= GROUP_SECURITY_INFORMATION;
    if (hasDacl)
      parts |= DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                          : UNPROTECTED_DACL_SECURITY_INFORMATION);
    if (!parts) return ERROR_INVALID_SECURITY_DESCR;
    // Any owner may be set only with this privilege; it is on for this call alone.
    ScopedPrivileges privileges{SE_RESTORE_NAME};
    return ::SetSecurityInfo(file_.get(), SE_FILE_OBJECT, parts, owner, group, dacl, nullptr);
  }

  // Relative to this handle with an empty name: the file object itself, not its path. Should the
  // system look the path up again (Wine does), a file since put there is told apart.
  Win32Error Reopen(EntryKind kind, EntryAccess access, std::unique_ptr<IOpenEntry>& out) override {
    UniqueFileHandle entry;
    std::optional<ScopedPrivileges> privileges;
    EnablePrivilegesFor(access, privileges);
    if (DWORD error = NtOpen({.root = file_.get(),
                              .name = L"",
                              .access = EntryRights(kind, access),
                              .sharing = kEveryShare,
                              .options = EntryOptions(kind, access)},
                             entry))
      return error;
    privileges.reset();
    if (!SameFile(entry.get(), file_.get())) return kErrorNotTheListedEntry;
    out = std::make_unique<Win32OpenEntry>(std::move(entry));
    return ERROR_SUCCESS;
  }

 private:
  // A new file of that name inside folder, filled through its handle and flushed; a file that
  // could not be filled whole is deleted again.
  template <typename Fill>
  // made, when given, receives the new file through the handle that made it, with the rights to
  // set its descriptor and times.
  static Win32Error WriteNewFile(HANDLE folder, const std::wstring& name, std::unique_ptr<IOpenEntry>* made,
                                 Fill fill) {
    if (!IsPlainName(name)) return ERROR_INVALID_NAME;
    UniqueFileHandle file;
    const ACCESS_MASK access =
        GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | READ_CONTROL | (made ? WRITE_DAC | WRITE_OWNER : 0u);
    if (DWORD error = NtOpen({.root = folder,
                              .name = name,
                              .access = access,
                              .disposition = FILE_CREATE,
                              .options = FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SEQUENTIAL_ONLY},
                             file))
      return NameTaken(error);
    DWORD error = fill(file.get());
    if (!error && !::FlushFileBuffers(file.get())) error = ::GetLastError();
    if (error) DeleteOnClose(file.get());
    if (!error && made) *made = std::make_unique<Win32OpenEntry>(std::move(file));
    return error == ERROR_HANDLE_DISK_FULL ? ERROR_DISK_FULL : error;
  }

  Win32Error OpenFileRelative(const std::wstring& name, ACCESS_MASK access, ULONG sharing, ULONG options,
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
  UniqueFileHandle reader_;  // ReadAt's own open
};

}  // namespace

Win32Error Win32FileSystem::OpenEntry(const std::wstring& path, EntryKind kind, EntryAccess access,
                                      std::unique_ptr<IOpenEntry>& out) {
  UniqueFileHandle file;
  std::optional<ScopedPrivileges> privileges;
  EnablePrivilegesFor(access, privileges);
  if (Win32Error error = NtOpen({.name = path,
                                 .access = EntryRights(kind, access),
                                 .sharing = kEveryShare,
                                 .options = EntryOptions(kind, access)},
                                file))
    return error;
  out = std::make_unique<Win32OpenEntry>(std::move(file));
  return ERROR_SUCCESS;
}

// No delete sharing: while held, the folder can be neither renamed nor deleted by anyone else.
Win32Error Win32FileSystem::HoldFolder(const std::wstring& path, std::unique_ptr<IOpenEntry>& out) {
  UniqueFileHandle folder;
  if (Win32Error error =
          OpenByPath(path, EntryRights(EntryKind::Folder, EntryAccess::Delete), kNoDeleteShare, true, folder))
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
  return ReadObjectSecurity(entry.get(), SE_FILE_OBJECT, out);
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

bool Win32FileSystem::FreeBytes(const std::wstring& path, std::uint64_t& out) {
  // The volume's own root, which is a mounted folder's path where one is on the way.
  std::wstring root(std::max<std::size_t>(path.size() + 2, MAX_PATH), L'\0');
  if (!::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return false;
  root.resize(std::wcslen(root.c_str()));
  ULARGE_INTEGER available = {};
  if (!::GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr)) return false;
  out = available.QuadPart;
  return true;
}

}  // namespace kdc::win32
