#pragma once
// File-system seam: what the engine asks of the disk, one level above the Win32 calls.
//
// Why it is shaped this way. The run deletes, elevated, in folders an ordinary user of the PC may
// be able to change, and that user can put a reparse point where the run walks: a junction (a
// folder that stands for another folder) or a symbolic link (a file or folder that names another
// path). Both are "links" below; both carry FILE_ATTRIBUTE_REPARSE_POINT (kFileAttributeReparsePoint).
// A hard link is a second name of one and the same file: nothing marks it, and it shares the file's
// attributes and content under every name. Whatever the run looks at by path can have changed by
// the time it acts on that path, the TOCTOU gap (time of check to time of use), so deleting by path
// could follow a link planted meanwhile out of the maker's folders. Path calls here therefore only
// find and look; deletion goes through an entry opened as itself (a link is not followed), whose
// final path shows where it really is, so that what was checked is what goes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Win32Values.h"

namespace kdc {

struct FindEntry {
  std::wstring name;         // the entry's own name, not a path
  std::uint32_t attributes;  // kFileAttribute* bits
};

// One access-allowed entry of an entry's permissions (its DACL).
struct AllowedAccess {
  std::wstring sid;          // the account or group, as text ("S-1-5-32-545")
  std::uint32_t mask = 0;    // the access it grants
  bool inheritOnly = false;  // it only passes to what is made inside, not to the entry itself
};

// Who owns an entry and whom its permissions let in, as its security descriptor says.
struct EntrySecurity {
  std::wstring ownerSid;
  bool hasDacl = true;  // false for no DACL at all, which lets everyone do everything
  std::vector<AllowedAccess> allowed;
};

// What an entry is opened for: to look at it, to delete it as well, or to put it back (deletion,
// FILE_WRITE_ATTRIBUTES, WRITE_DAC and WRITE_OWNER: its attributes, times and descriptor set anew,
// opened as TakeOver opens, since a kept file carries its own DACL, which may refuse the
// administrators). The last three delete an entry whose own permissions may refuse the run, without changing them
// where the token allows:
// - TakeOver: deletion, READ_CONTROL, WRITE_DAC and WRITE_OWNER (a folder FILE_WRITE_ATTRIBUTES
//   too), opened with backup intent and SeBackupPrivilege and SeRestorePrivilege enabled for the
//   open alone: a token that holds them is granted all of it whatever the entry's DACL says.
// - Ownership: READ_CONTROL and WRITE_OWNER, with backup intent and SeBackupPrivilege and
//   SeTakeOwnershipPrivilege enabled for the open: where the token lacks the restore privilege,
//   enough to read the descriptor and make the administrators the owner.
// - Permissions: READ_CONTROL and WRITE_DAC, which an entry's owner always has.
enum class EntryAccess { Query, Delete, Change, TakeOver, Ownership, Permissions };

// What FileBasicInfo and FileStandardInfo say of an entry: its attributes, its times (FILETIME, 100 ns
// since 1601; 0 where unknown) and, for a file, its size.
struct EntryInfo {
  std::uint32_t attributes = 0;
  std::uint64_t created = 0, accessed = 0, written = 0;
  std::uint64_t size = 0;
};
// What the entry must be: a file (a folder then fails to open with kErrorAccessDenied, as DeleteFileW
// refuses one), or a folder, which may also open a file.
enum class EntryKind { File, Folder };

// One file, folder or link opened by its own name; a link at the end of the path is opened as
// itself. Closed when released.
class IOpenEntry {
 public:
  virtual ~IOpenEntry() = default;
  // GetFinalPathNameByHandleW (normalised, drive-letter form, without "\\?\"): where the entry
  // really is, every junction and symbolic link on the way resolved, so a link planted above it
  // since it was listed shows. False when it cannot be told.
  virtual bool FinalPath(std::wstring& out) = 0;
  // GetFileInformationByHandleEx(FileBasicInfo): the attributes of what was opened, which may differ
  // from what the path showed a moment before. False when they cannot be read.
  virtual bool Attributes(std::uint32_t& out) = 0;
  // SetFileInformationByHandle(FileBasicInfo) changing only the attributes; false when refused. Used
  // on a folder opened for deletion only: a file may be a hard link, whose attributes are also those
  // of its other names.
  virtual bool SetAttributes(std::uint32_t attributes) = 0;
  // SetFileInformationByHandle(FileDispositionInfo): the entry goes when the last handle to it is
  // closed; a folder must be empty, a link goes as itself (never its target). Needs
  // EntryAccess::Delete. Success, or the error the deletion met.
  virtual Win32Error Delete() = 0;
  // On a folder from IFileSystem::HoldFolder: opens the file of that name inside this very folder
  // (NtCreateFile relative to the handle, so no path is walked and no link on the way is followed)
  // as itself, and deletes it as DeleteFileW would, on the open (FILE_DELETE_ON_CLOSE). The name is
  // one plain component. kErrorFileNotFound when it is not there; kErrorAccessDenied for a folder;
  // kStatusCannotDelete for a read-only file or one mapped as an image (both access denied to
  // DeleteFileW); kErrorSharingViolation when a holder shares no deletion.
  virtual Win32Error DeleteFileInside(const std::wstring& name) = 0;
  // The same open kept, for deletion and without delete sharing: until it is closed no one else can
  // delete or rename that file, so the folder cannot be emptied (and made a link) meanwhile.
  // Delete() on it deletes the file. The same errors as DeleteFileInside, read-only aside.
  virtual Win32Error OpenFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) = 0;

  // Keeping what the run removes, and putting it back. Every open reads the entry's descriptor
  // (READ_CONTROL). A platform that cannot do one of these answers kErrorCallNotImplemented. A name
  // given to them is one plain component: one with a separator, a colon (a stream) or "." / ".."
  // is refused (ERROR_INVALID_NAME, 123) before anything is opened or moved.

  // The entry a wrapper (a counting or what-if layer) stands for: a platform moves and copies only
  // between entries of its own.
  virtual IOpenEntry& Innermost() { return *this; }
  // GetFileInformationByHandleEx(FileBasicInfo, FileStandardInfo). False when it cannot be read.
  virtual bool Info(EntryInfo& out) = 0;
  // GetSecurityInfo (owner, group, DACL) as SDDL text, ConvertSecurityDescriptorToStringSecurityDescriptorW.
  virtual bool SecurityText(std::wstring& out) = 0;
  // SetFileInformationByHandle(FileRenameInfo, RootDirectory = folder's handle, ReplaceIfExists FALSE):
  // this entry, opened for deletion, moves into folder under name (one plain component); no path is
  // walked and a link moves as itself. kErrorAlreadyExists when the name is taken there,
  // kErrorNotSameDevice when folder lies on another volume.
  virtual Win32Error MoveInto(IOpenEntry& folder, const std::wstring& name) = 0;
  // This file's content, read through this very open (the file reopened relative to its own handle
  // for reading, never by path), written to a new file of that name inside folder (FILE_CREATE, its
  // descriptor inherited from folder) and flushed. A partial copy is deleted; kErrorDiskFull when
  // the volume fills up; kErrorNotTheListedEntry when what the reopening gave is another file. made,
  // when given, receives the new file as its create opened it (EntryAccess::Change): what is set on
  // the copy then reaches the copy, even in a folder where someone else may swap the name for another
  // file the instant it is made.
  virtual Win32Error CopyInto(IOpenEntry& folder, const std::wstring& name, std::unique_ptr<IOpenEntry>* made) = 0;
  Win32Error CopyInto(IOpenEntry& folder, const std::wstring& name) { return CopyInto(folder, name, nullptr); }
  // On a folder: a new file of that name in it (FILE_CREATE, descriptor inherited) holding bytes,
  // flushed. kErrorAlreadyExists when anything of that name is there.
  virtual Win32Error WriteNewFileInside(const std::wstring& name, const std::vector<std::uint8_t>& bytes) = 0;
  // On a folder: a new file of that name in it (FILE_CREATE, descriptor inherited), returned open to
  // be appended to and read, shared for reading only. kErrorAlreadyExists when anything of that name
  // is there. A backup's journal and the registry data beside it are written so, as the run goes.
  virtual Win32Error CreateFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) = 0;
  // On a file from CreateFileInside: the bytes written at its end (WriteFile), not yet durable.
  // kErrorDiskFull when the volume fills up; what was written of them may stay.
  virtual Win32Error Append(const std::uint8_t* data, std::size_t size) = 0;
  // FlushFileBuffers: what was appended is on the disk, so that it outlives the process and a power cut.
  virtual Win32Error Flush() = 0;
  // Up to count bytes of this file at offset, read through this open (the file reopened relative to
  // its own handle for reading, never by path, as CopyInto reads it); fewer when the file ends.
  virtual Win32Error ReadAt(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) = 0;
  // On a folder: a new folder of that name in it (FILE_CREATE), with the descriptor sddl gives (empty:
  // inherited; its owner may be any account, SeRestorePrivilege being enabled for the call),
  // returned held, shared for reading and writing only: no one else can rename or delete it while
  // it is held. It is held without DELETE access of its own, so Delete() on it is
  // refused: a rename into a folder opens that folder again without delete sharing, which a holder
  // with DELETE access would make fail (so MoveInto never targets a folder from HoldFolder).
  // kErrorAlreadyExists when anything of that name is there, so a planted folder or link is never
  // taken for the new one.
  virtual Win32Error CreateFolderInside(const std::wstring& name, const std::wstring& sddl,
                                        std::unique_ptr<IOpenEntry>& out) = 0;
  // On a folder: the entry of that name in it opened as itself (relative to this handle, a link at
  // the end not followed), kind and access as for IFileSystem::OpenEntry, shared for reading and
  // writing only: while it is open no one else can rename or delete it.
  virtual Win32Error OpenInside(const std::wstring& name, EntryKind kind, EntryAccess access,
                                std::unique_ptr<IOpenEntry>& out) = 0;
  // SetFileInformationByHandle(FileBasicInfo): attributes and the times that are not 0. Needs
  // EntryAccess::Change. False when refused.
  virtual bool SetInfo(const EntryInfo& info) = 0;
  // SetSecurityInfo with the owner, group and DACL of sddl (protected from inheritance or not as the
  // text says; a part the text leaves out stays), with SeRestorePrivilege enabled for the call so
  // that any owner may be set where the token holds it. Needs WRITE_OWNER for an owner and WRITE_DAC
  // for a DACL (EntryAccess::Change, TakeOver; Ownership, Permissions for their part).
  virtual Win32Error SetSecurityText(const std::wstring& sddl) = 0;
  // This very entry opened again, relative to its own handle (no path is walked), with that access
  // and every sharing mode: what a change of owner or DACL through this handle now allows. A file
  // since put at the path it was opened by is told apart (kErrorNotTheListedEntry).
  virtual Win32Error Reopen(EntryKind kind, EntryAccess access, std::unique_ptr<IOpenEntry>& out) = 0;
};

// No open of an entry (OpenEntry, HoldFolder, the opens inside a held folder, TryOpen, ReadBytes,
// ReadSecurity) waits on an oplock another program holds on it: whoever holds one could make such
// an open wait for as long as they like. An open that would have to break one fails at once with
// kErrorSharingViolation, as for an entry in use.
class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  // GetFileAttributesW: the kFileAttribute* bits of the entry at path (a link's own, not its
  // target's), kInvalidFileAttributes when nothing is there. Also the existence test.
  virtual std::uint32_t GetAttributes(const std::wstring& path) = 0;
  // FindFirstFileW/FindNextFileW/FindClose over a pattern ("folder\\*.*", "parent\\Name*"), in the
  // order the file system returns them, "." and ".." included where Windows returns them. The error
  // FindFirstFileW failed with (kErrorFileNotFound also when nothing matches), or success. A listing
  // may open the folder without delete sharing (Wine's does): while anyone holds the folder with
  // DELETE access, it can fail with kErrorSharingViolation.
  virtual Win32Error ListEntries(const std::wstring& pattern, std::vector<FindEntry>& out) = 0;
  // ListEntries where the reason for a failure does not matter.
  bool FindEntries(const std::wstring& pattern, std::vector<FindEntry>& out) {
    return ListEntries(pattern, out) == kErrorSuccess;
  }
  // Opens the entry itself (a link, not its target) with this access and every sharing mode, as
  // DeleteFileW, RemoveDirectoryW and SetFileAttributesW open it, and closes it at once: the error
  // that call would meet on opening (access denied, sharing violation), or success. Changes nothing.
  virtual Win32Error TryOpen(const std::wstring& path, std::uint32_t access) = 0;

  // MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT): Windows deletes the file, or the then
  // empty folder, when it next starts, in the order the calls were made; false when refused. The one
  // deletion by path, carried out long after any check: the caller keeps it to folders no ordinary
  // user can change.
  virtual bool ScheduleDeleteAtRestart(const std::wstring& path) = 0;

  // CreateFileW with FILE_FLAG_OPEN_REPARSE_POINT and every sharing mode, and for a folder
  // FILE_FLAG_BACKUP_SEMANTICS: the entry itself, a link as the link. Success with the open entry in
  // out, or the error the open met (kErrorFileNotFound, kErrorAccessDenied, kErrorSharingViolation).
  virtual Win32Error OpenEntry(const std::wstring& path, EntryKind kind, EntryAccess access,
                               std::unique_ptr<IOpenEntry>& out) = 0;
  // A folder opened as itself for deletion (as OpenEntry with EntryKind::Folder and
  // EntryAccess::Delete) but shared for reading and writing only: while it is held no one can
  // rename it, delete it or put a link in its place. Success with the folder in out, or the error.
  // An emptied folder can still be made a junction in place (that needs only FILE_WRITE_ATTRIBUTES,
  // which sharing does not govern), which is why the files in it are deleted through
  // DeleteFileInside and not by path, one of them held by OpenFileInside so that it cannot be
  // emptied.
  virtual Win32Error HoldFolder(const std::wstring& path, std::unique_ptr<IOpenEntry>& out) = 0;
  // The folder at path opened with every link followed, its own included (a moved folder's junction
  // leads to where it really is), and GetFinalPathNameByHandleW of it in the form
  // IOpenEntry::FinalPath gives. Success with the path in out, or the error the open met.
  virtual Win32Error FolderFinalPath(const std::wstring& path, std::wstring& out) = 0;
  // The owner and the access-allowed entries of the entry itself (a link is read as itself, not
  // followed): opened with READ_CONTROL, then GetSecurityInfo. Success, or the error met.
  virtual Win32Error ReadSecurity(const std::wstring& path, EntrySecurity& out) = 0;
  // SfcIsFileProtected, from the system folder's sfc.dll only; false when it cannot be asked.
  virtual bool IsProtectedByWindows(const std::wstring& path) = 0;
  // Reads up to count bytes at offset without running anything from the file; false when the file
  // cannot be opened or read. Fewer bytes than asked means the file ended.
  virtual bool ReadBytes(const std::wstring& path, std::uint64_t offset, std::size_t count,
                         std::vector<std::uint8_t>& out) = 0;
  // GetDiskFreeSpaceExW: the bytes free to this caller on the volume that holds path. False when it
  // cannot be told.
  virtual bool FreeBytes(const std::wstring& path, std::uint64_t& out) = 0;
};

}  // namespace kdc
