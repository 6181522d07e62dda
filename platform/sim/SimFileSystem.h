#pragma once
// A disk held in memory that keeps Windows' file contracts: names compare without regard to case,
// a folder with content cannot be removed, a read-only or open entry cannot be deleted, paths of 260
// characters or more are not found, and a folder link is followed by every call that goes through
// it but removed (and opened as an entry) as itself.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace kdc::sim {

// Calls made on the disk, one counter per operation, so a benchmark can count the engine's queries.
struct SimFileCounters {
  std::uint64_t getAttributes = 0;
  std::uint64_t findEntries = 0;
  std::uint64_t deleteFile = 0;  // the machine's own deletions by path (below)
  std::uint64_t setAttributes = 0;
  std::uint64_t removeFolder = 0;
  std::uint64_t readBytes = 0;
  std::uint64_t tryOpen = 0;
  std::uint64_t openEntry = 0;
  std::uint64_t holdFolder = 0;
  std::uint64_t deleteInside = 0;  // the open that deletes, also the existence test
  std::uint64_t readSecurity = 0;
  std::uint64_t moveInto = 0;  // renames into a held folder
  std::uint64_t copyInto = 0;  // copies and new files written inside a held folder
  std::uint64_t appends = 0;   // writes at a file's end and flushes (a backup's journal)
  std::uint64_t Queries() const {
    return getAttributes + findEntries + readBytes + tryOpen + openEntry + holdFolder + deleteInside + readSecurity;
  }
  std::uint64_t Total() const { return Queries() + deleteFile + setAttributes + removeFolder + moveInto + copyInto; }
};

class SimFileSystem : public IFileSystem {
 public:
  SimFileSystem();
  ~SimFileSystem() override;

  // Building a machine. Missing parent folders are made on the way; every call returns false when
  // the path cannot be made (a file in the way, a malformed path).
  bool AddFolder(const std::wstring& path, std::uint32_t attributes = kFileAttributeDirectory);
  bool AddFile(const std::wstring& path, std::vector<std::uint8_t> content = {},
               std::uint32_t attributes = kFileAttributeArchive);
  bool AddFile(const std::wstring& path, const std::string& text) {
    return AddFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // A second name for an existing file: one file object, so attributes and content are shared, and
  // deleting either name leaves the other. No reparse point marks it.
  bool AddHardLink(const std::wstring& path, const std::wstring& existing);
  // An entry made in an existing folder by its whole name, as NtCreateFile or a "\\?\" path makes
  // it: dots and blanks at its end stay part of it, so no ordinary path reaches it.
  bool AddEntryNamed(const std::wstring& folder, const std::wstring& name, bool isFolder);
  // A folder link (junction or directory symbolic link) whose content is target's.
  bool AddFolderLink(const std::wstring& path, const std::wstring& target);
  // Who owns an entry and who may change it. Every entry starts as a folder below Program Files
  // does: owned by the administrators, changeable by SYSTEM and the administrators, readable by users.
  bool SetSecurity(const std::wstring& path, EntrySecurity security);
  static EntrySecurity AdministratorsOnly();
  // The same, with ordinary users allowed to change it (as an installer that opens a folder to users
  // leaves it).
  static EntrySecurity UsersMayChange();
  // An entry's descriptor as SDDL text (SecurityText), which also sets what ReadSecurity reports;
  // false for text the machine cannot read. Times as FILETIME values.
  bool SetSecurityText(const std::wstring& path, const std::wstring& sddl);
  std::wstring SecurityTextOf(const std::wstring& path) const;
  bool SetTimes(const std::wstring& path, std::uint64_t created, std::uint64_t accessed, std::uint64_t written);
  // The bytes of a file (empty for anything else).
  std::vector<std::uint8_t> ContentOf(const std::wstring& path) const;
  // Every drive letter is a volume of its own: a move between two fails with kErrorNotSameDevice.
  // The bytes free on a drive ("C:"), which copies and new files use up; large when not set.
  std::map<std::wstring, std::uint64_t> freeBytes;
  static constexpr std::uint64_t kDefaultFreeBytes = 1ull << 40;
  // The time new entries get (FILETIME).
  std::uint64_t now = 133500000000000000ull;
  // Files Windows protects (SfcIsFileProtected).
  std::set<std::wstring> protectedByWindows;
  // An open file or folder: deletion fails with a sharing violation.
  bool SetInUse(const std::wstring& path, bool inUse = true);
  // Mapped as an image (a running program, a loaded library): deleting it fails with
  // STATUS_CANNOT_DELETE (access denied to DeleteFileW).
  bool SetLoaded(const std::wstring& path);
  // Windows starts again: what was scheduled goes, in order, before any program holds a file; a
  // folder that is not empty by its turn stays.
  void Restart();
  // What the simulated installer, the driver store and tests do by path, as DeleteFileW,
  // SetFileAttributesW and RemoveDirectoryW do it (lastError says why one failed). The engine never
  // deletes by path, so these are not part of IFileSystem.
  bool DeleteOneFile(const std::wstring& path);
  bool SetAttributes(const std::wstring& path, std::uint32_t attributes);
  bool RemoveEmptyFolder(const std::wstring& path);

  // What an ordinary user can do to a folder they own once it has been listed: take it (and its
  // content) away and put a link of the same name in its place. Refused, as the rename or deletion
  // it takes is, while the folder is held (HoldFolder) or in use. A folder above a held one is not
  // guarded here: the engine does not rely on that, so the simulated user may do it.
  bool ReplaceWithLink(const std::wstring& path, const std::wstring& target);
  // The other way: an emptied folder made a link where it stands (FSCTL_SET_REPARSE_POINT). That
  // needs only FILE_WRITE_ATTRIBUTES, which sharing does not govern, so holding does not stop it.
  bool MakeLinkInPlace(const std::wstring& path, const std::wstring& target);
  // Run with the path at the start of every OpenEntry, HoldFolder, and open inside a folder
  // (DeleteFileInside, OpenFileInside; the entry's full path): an ordinary user acting in the
  // instant before the engine's open.
  std::function<void(const std::wstring&)> beforeOpenEntry;
  std::function<void(const std::wstring&)> beforeHoldFolder;
  std::function<void(const std::wstring&)> beforeOpenInside;
  // Run before each write at a file's end and each flush (IOpenEntry::Append, Flush).
  std::function<void()> beforeAppend;
  // Told the path of each file whose flush succeeded: what it held then would outlast a power cut.
  std::function<void(const std::wstring&)> afterFlush;
  // Whether an open relative to a folder since made a link in place follows the link (looks the
  // name up below its target) instead of finding nothing. Nothing promises that Windows does not.
  bool relativeOpenFollowsLink = false;
  // Whether the engine holds the folder open now.
  bool IsHeld(const std::wstring& path) const;

  // Looking at the machine (no counter moves).
  bool Exists(const std::wstring& path) const;
  std::uint32_t AttributesOf(const std::wstring& path) const;
  std::vector<std::wstring> AllPaths() const;  // every file and folder, depth first, as named

  // Fault injection: calls on these exact paths (or patterns, for FindEntries) fail.
  std::set<std::wstring> deniedList;            // ListEntries of these folders: access denied
  std::set<std::wstring> failingSetAttributes;  // SetAttributes paths
  std::set<std::wstring> deniedDelete;          // deletion (any open for DELETE): access denied
  std::set<std::wstring> deniedRead;            // ReadBytes: access denied
  // Every open (to look at it, delete it, read its bytes or permissions) is denied, as for a file
  // whose permissions let no administrator in until one takes ownership of it.
  std::set<std::wstring> deniedOpen;
  // Entries another program holds an oplock on (a batch oplock a user asked for): every open but
  // one for attributes only would have to break it, and answers as for an entry in use. Counted.
  std::set<std::wstring> oplocked;
  int oplockBreaksAsked = 0;
  bool scheduleFails = false;  // ScheduleDeleteAtRestart: access denied
  // Windows lets a caller make itself or a group it holds the owner of an entry it makes or
  // re-permissions; any other owner needs SeRestorePrivilege enabled, else 1307. The run's token:
  // its account and the administrators, and whether it holds the privilege (an elevated
  // administrator's does), which the calls whose contract says so enable.
  std::set<std::wstring> callerOwners = {L"S-1-5-32-544", L"S-1-5-21-1004336348-1177238915-682003330-1001"};
  bool restorePrivilegeHeld = true;
  // deniedOpen and deniedDelete stand for an entry's DACL. An open with backup intent and the
  // privileges enabled passes it as Windows lets it: SeBackupPrivilege grants reading (READ_CONTROL
  // among it), SeRestorePrivilege every write, deletion and WRITE_DAC and WRITE_OWNER among them,
  // SeTakeOwnershipPrivilege WRITE_OWNER alone. An owner may always read and change the DACL. Once
  // a descriptor is set through a handle it decides instead: the caller as owner, or a DACL that
  // lets it read, lifts deniedOpen; whether its DACL grants the caller deletion sets deniedDelete.
  bool backupPrivilegeHeld = true;
  bool takeOwnershipPrivilegeHeld = true;
  // Opens that asked for the privileges (EntryAccess::TakeOver, Ownership).
  int privilegedOpens = 0;

  // What Windows will delete when it next starts, in order (the pending file operations).
  std::vector<std::wstring> deleteAtRestart;

  SimFileCounters counters;
  Win32Error lastError = kErrorSuccess;

  std::uint32_t GetAttributes(const std::wstring& path) override;
  Win32Error ListEntries(const std::wstring& pattern, std::vector<FindEntry>& out) override;
  Win32Error TryOpen(const std::wstring& path, std::uint32_t access) override;
  bool ScheduleDeleteAtRestart(const std::wstring& path) override;
  Win32Error OpenEntry(const std::wstring& path, EntryKind kind, EntryAccess access,
                       std::unique_ptr<IOpenEntry>& out) override;
  Win32Error HoldFolder(const std::wstring& path, std::unique_ptr<IOpenEntry>& out) override;
  Win32Error FolderFinalPath(const std::wstring& path, std::wstring& out) override;
  Win32Error ReadSecurity(const std::wstring& path, EntrySecurity& out) override;
  bool IsProtectedByWindows(const std::wstring& path) override;
  bool ReadBytes(const std::wstring& path, std::uint64_t offset, std::size_t count,
                 std::vector<std::uint8_t>& out) override;
  bool FreeBytes(const std::wstring& path, std::uint64_t& out) override;

  struct Node;
  // DeleteFileInside and OpenFileInside of an entry opened on folder, which was opened by folderPath.
  Win32Error DeleteInside(Node& folder, const std::wstring& folderPath, const std::wstring& name);
  Win32Error OpenInside(Node& folder, const std::wstring& folderPath, const std::wstring& finalPath,
                        const std::wstring& name, std::unique_ptr<IOpenEntry>& out);
  // IOpenEntry::OpenInside of an entry opened on folder.
  Win32Error OpenEntryInside(Node& folder, const std::wstring& folderPath, const std::wstring& finalPath,
                             const std::wstring& name, EntryKind kind, EntryAccess access,
                             std::unique_ptr<IOpenEntry>& out);
  // Takes bytes from the drive a path lies on; false, taking nothing, when too few are free.
  bool UseSpace(const std::wstring& path, std::uint64_t bytes);

 private:
  struct Located {
    Node* parent = nullptr;  // the folder holding the entry (links already followed)
    Node* node = nullptr;    // the entry itself, not followed when it is a link
    std::wstring key;        // its folded name in parent (a hard-linked file has several)
  };
  Located Locate(const std::wstring& path) const;
  Node* Follow(Node* node) const;
  Node* MakeParents(const std::wstring& path, std::wstring& leaf);
  bool ResolvedPath(const std::wstring& path, std::wstring& out, int depth) const;
  bool Denied(const std::set<std::wstring>& paths, const std::wstring& path) const;

 public:
  // Whether the entry's permissions (deniedOpen, deniedDelete) refuse an open of node at path for
  // access, privileges and ownership weighed as above.
  bool PermissionsRefuse(const std::wstring& path, const Node& node, EntryAccess access) const;
  // A descriptor set through a handle on node, opened by path: what it now lets the caller do.
  void PermissionsChanged(const std::wstring& path, const Node& node);

 private:
  bool BreaksOplock(const std::wstring& path);

  std::unique_ptr<Node> root_;  // holds the drives ("C:")
};

// Windows wildcard match of one name: "*" any run, "?" one character, "*.*" everything; no case.
bool MatchesWildcard(const std::wstring& pattern, const std::wstring& name);

}  // namespace kdc::sim
