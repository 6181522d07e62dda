/*
 * Keeps a Windows-like disk in memory as a tree of shared nodes and answers file calls from it
 * with Win32 error codes. Components splits a path, Locate walks it, and Follow goes through a
 * link where the call wants its target. Before anything changes, the entry found passes the
 * refusal sets, which are keyed by path, and the sharing counters kept on the node. Handles are
 * SimOpenEntry objects that share ownership of their node and its folder, so they keep working
 * after a rename or removal, but they refer back to the file system, which must outlive them.
 */
#include "platform/sim/SimFileSystem.h"

#include <algorithm>

#include "platform/PathText.h"
#include "platform/sim/SimSddl.h"

namespace kdc::sim {

namespace {
// The answer of GetAttributes and TryOpen when nothing was found and the path has kMaxPathChars
// characters or more.
constexpr Win32Error kErrorFilenameExcedRange = 206;
constexpr Win32Error kErrorDirectory = 267;
// Ends a chain of links that never arrives: Follow passes eight links and gives up at the ninth,
// so two links naming each other come out as no entry.
constexpr int kMaxLinkDepth = 8;
}  // namespace

// One file, folder or folder link. What belongs to the entry itself sits here and is shared by all
// its names and handles, while refusals by path live in the sets of the file system.
struct SimFileSystem::Node : std::enable_shared_from_this<SimFileSystem::Node> {
  std::wstring name;
  std::uint32_t attributes = 0;
  std::vector<std::uint8_t> content;
  bool inUse = false;
  bool loaded = false;                    // mapped as an image: opens for deletion, but the deletion is refused
  // Raised and lowered by the constructor and destructor of SimOpenEntry. It is a count because
  // two handles that both refuse delete sharing can be open at once, for example two Query opens
  // through OpenEntryInside.
  int holds = 0;                          // handles the engine holds on it without delete sharing
  // A handle from OpenEntry with Delete access counts here but not in holds: it lets others
  // delete, yet it still blocks listing the folder and renaming into it.
  int deleteOpens = 0;                    // handles open on it with DELETE access, holds among them
  std::wstring linkTarget;                // set for a folder link
  std::optional<EntrySecurity> security;  // AdministratorsOnly() when not set
  std::wstring sddl;                      // the descriptor as set by text; empty: made from security
  std::uint64_t created = 0, accessed = 0, written = 0;
  // Only names that differ from the first one after folding are kept here; the first stays in
  // name. A file Data.sys linked as Copy.sys has the single entry COPY.SYS, giving Copy.sys.
  std::map<std::wstring, std::wstring> otherNames;  // a hard-linked file's further names, by folded name

  // The name under which a folder holds this node by the folded key.
  const std::wstring& NameAt(const std::wstring& key) const {
    // A key not found means the first name, which also covers a hard link that has the same name
    // in another folder.
    auto other = otherNames.find(key);
    return other == otherNames.end() ? name : other->second;
  }
  // By folded name: NTFS lists in this order. Shared with the entries opened on them, which keep
  // a removed node alive as a handle keeps a file object.
  std::map<std::wstring, std::shared_ptr<Node>> children;

  bool IsFolder() const { return (attributes & kFileAttributeDirectory) != 0; }
  // Goes by the target, not by the reparse attribute. A link has the directory attribute too, so
  // IsFolder is true for it, and code that must not treat it as a plain folder has to ask IsLink
  // as well.
  bool IsLink() const { return !linkTarget.empty(); }
  // Someone holds it open without sharing deletion: it cannot be opened for deletion, renamed or
  // deleted by anyone else.
  bool DeleteBarred() const { return inUse || holds > 0; }
};

namespace {

// Splits a path into its components the way Windows normalises it: separators collapse, "." goes,
// ".." takes the previous component, trailing dots and blanks of a name are dropped.
bool Components(const std::wstring& path, std::vector<std::wstring>& out) {
  // The first component is the root, a drive or a share. "C:\a\..\b." becomes "C:" and "b". The
  // result is false for a path without such a root, and out may then still hold parts.
  out.clear();
  std::size_t start = 0;
  // A share on another computer stands where a drive would: "\\server\share" is one root.
  if (path.rfind(L"\\\\", 0) == 0) {
    const std::size_t server = path.find(L'\\', 2);
    // Needs a server name followed by a separator, and refuses names that begin with ? or a dot,
    // which are the device prefixes and not shares.
    if (server == std::wstring::npos || server == 2 || path[2] == L'?' || path[2] == L'.') return false;
    // Without a further separator find gives npos, which min turns into the length of the path, so
    // the root is then the whole text. An empty share name is refused on the next line.
    const std::size_t end = std::min(path.find(L'\\', server + 1), path.size());
    if (end == server + 1) return false;
    out.push_back(path.substr(0, end));
    // For a bare share this lies one past the end of the path, so the loop does not run and the
    // root stays the only component.
    start = end + 1;
  }
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      // The root is not taken away: "C:\.." stays "C:".
      if (out.size() > 1) out.pop_back();
      continue;
    }
    while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
    // A name made of dots and blanks alone, such as "...", is empty by now and is dropped like an
    // empty component.
    if (part.empty()) continue;
    out.push_back(part);
  }
  // A relative path fails here, since its first component is neither two characters ending in a
  // colon nor a share.
  return !out.empty() && ((out[0].size() == 2 && out[0][1] == L':') || out[0].rfind(L"\\\\", 0) == 0);
}

// Locate uses this because a trailing separator asks for a folder, while Components drops the
// separator and cannot tell it afterwards.
bool EndsWithSeparator(const std::wstring& path) { return !path.empty() && path.back() == L'\\'; }

// Compares from position i of the pattern and j of the name, and calls itself for what follows a
// star. With "a*c" and "abc" the star first tries to leave "bc", which fails on b, then "c", which
// matches.
bool MatchFrom(const std::wstring& p, std::size_t i, const std::wstring& n, std::size_t j) {
  while (i < p.size()) {
    if (p[i] == L'*') {
      while (i < p.size() && p[i] == L'*') ++i;
      if (i == p.size()) return true;
      // k runs up to the length of the name itself, so a star can also stand for nothing or for
      // the whole rest.
      for (std::size_t k = j; k <= n.size(); ++k)
        if (MatchFrom(p, i, n, k)) return true;
      return false;
    }
    // The pattern still wants a character and the name has none left; "a?" does not match "a".
    if (j == n.size()) return false;
    if (p[i] != L'?' && ToUpperAscii(p[i]) != ToUpperAscii(n[j])) return false;
    ++i;
    ++j;
  }
  // The pattern is used up, so the name must be too: there is no match on a mere beginning.
  return j == n.size();
}

void Collect(const SimFileSystem::Node& node, const std::wstring& path, std::vector<std::wstring>& out);

}  // namespace

namespace {

// Without a stored text the descriptor is written out from security, or from the default when that
// is not set either, so a node always has a text.
std::wstring TextOf(const SimFileSystem::Node& node) {
  return node.sddl.empty() ? SddlText(SddlOf(node.security ? *node.security : SimFileSystem::AdministratorsOnly()))
                           : node.sddl;
}

// SetSecurityInfo with what the text names: an owner it does not give stays.
bool SetText(SimFileSystem::Node& node, const std::wstring& text) {
  // The new text is merged into the present descriptor: owner, group and DACL are each taken over
  // from the node when the text leaves them out. A text that does not parse changes nothing.
  Sddl parsed;
  if (!ParseSddl(text, parsed)) return false;
  Sddl now;
  // A present descriptor that cannot be read counts as empty, so it does not stop the new one from
  // being set.
  if (!ParseSddl(TextOf(node), now)) now = {};
  if (parsed.owner.empty()) parsed.owner = now.owner;
  if (parsed.group.empty()) parsed.group = now.group;
  if (!parsed.hasDacl) parsed.hasDacl = now.hasDacl, parsed.isProtected = now.isProtected, parsed.aces = now.aces;
  // Text and parsed form are written together, because TextOf answers from the one and the access
  // checks from the other.
  node.sddl = SddlText(parsed);
  node.security = SecurityOf(parsed);
  return true;
}

// Whether the owner sddl names may be set by the run: its own or a group it holds, or any with
// SeRestorePrivilege enabled for the call.
Win32Error OwnerAllowed(const SimFileSystem& fs, const std::wstring& text, bool restorePrivilegeEnabled) {
  Sddl parsed;
  if (!ParseSddl(text, parsed)) return kErrorInvalidParameter;
  // A text without an owner has nothing to be checked; SetText keeps the present owner in that
  // case.
  if (parsed.owner.empty() || fs.callerOwners.count(parsed.owner)) return kErrorSuccess;
  return restorePrivilegeEnabled && fs.restorePrivilegeHeld ? kErrorSuccess : kErrorInvalidOwner;
}

// A new entry made by the elevated run: owned by the administrators, its DACL what the folder's
// entries pass on to a file (OI) or a folder (CI), marked inherited.
void Inherit(SimFileSystem::Node& child, const SimFileSystem::Node& folder) {
  // The child's attributes must be set before this runs, since its kind decides which entries of
  // the folder it receives. A folder descriptor that cannot be read passes nothing on.
  Sddl parent;
  if (!ParseSddl(TextOf(folder), parent)) parent = {};
  Sddl made;
  made.owner = L"S-1-5-32-544";
  made.hasDacl = true;
  // An entry of the folder flagged OICI reaches a new folder as OICIID, so it is passed on
  // further, and a new file as ID alone. One flagged only CI does not reach a file.
  const wchar_t* passes = child.IsFolder() ? L"CI" : L"OI";
  for (const auto& ace : parent.aces)
    if (HasFlag(ace.flags, passes)) made.aces.push_back({child.IsFolder() ? L"OICIID" : L"ID", ace.mask, ace.sid});
  // Without this step a child of a folder whose entries carry no inheritance flags would get an
  // empty DACL, which grants nobody anything. Entries flagged IO are left out, as they do not
  // apply to the folder itself.
  if (made.aces.empty())  // a folder that passes nothing on explicitly: its own entries, as a plain copy
    for (const auto& ace : parent.aces)
      if (!HasFlag(ace.flags, L"IO")) made.aces.push_back({L"ID", ace.mask, ace.sid});
  child.sddl = SddlText(made);
  child.security = SecurityOf(made);
}

// Folded so that it serves as a key into freeBytes and compares equal in either case: "c:\Temp\x"
// gives "C:".
std::wstring DriveOf(const std::wstring& path) { return ToUpperAscii(path.substr(0, path.find(L'\\'))); }

// Guards the methods that join a name to the path of an open folder: the name must be one
// component, so it cannot climb out with "..", reach deeper with a separator or carry a wildcard.
bool PlainName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
}

}  // namespace

// The pattern "*.*" has to match names without a dot too, such as README, as it does in Windows.
// Only this exact pattern is rewritten.
bool MatchesWildcard(const std::wstring& pattern, const std::wstring& name) {
  return MatchFrom(pattern == L"*.*" ? std::wstring(L"*") : pattern, 0, name, 0);
}

namespace {
// Lists a folder before what is in it, in the order of the folded names. A hard-linked file
// appears once for each of its names.
void Collect(const SimFileSystem::Node& node, const std::wstring& path, std::vector<std::wstring>& out) {
  for (const auto& [key, child] : node.children) {
    // The root has no name of its own, so with an empty path the drive starts the text without a
    // separator before it.
    std::wstring full = path.empty() ? child->NameAt(key) : path + L"\\" + child->NameAt(key);
    out.push_back(full);
    // A link is listed but not entered, which keeps its target from being listed twice and a link
    // to its own parent from recursing without end.
    if (!child->IsLink()) Collect(*child, full, out);
  }
}
}  // namespace

// The root is a nameless folder above the drives: they are its children and are looked up like any
// other name. Drive C: is there from the start.
SimFileSystem::SimFileSystem() : root_(std::make_unique<Node>()) {
  root_->attributes = kFileAttributeDirectory;
  AddFolder(L"C:");
}

// Defined here because Node is a complete type only in this source file.
SimFileSystem::~SimFileSystem() = default;

// Returns the node itself when it is no link, and null for null, for a target that is not there
// and for too long a chain. Locate leaves the last component unfollowed, so the loop takes one
// link at a time.
SimFileSystem::Node* SimFileSystem::Follow(Node* node) const {
  for (int depth = 0; node && node->IsLink(); ++depth) {
    if (depth == kMaxLinkDepth) return nullptr;
    node = Locate(node->linkTarget).node;
  }
  return node;
}

// Has three outcomes: nothing at all when the path is malformed, too long or lacks a folder on the
// way; the parent alone when only the last name is missing; parent, node and key when found.
// Callers read the parent to choose between file not found and path not found. Links on the way
// are followed, the last component is not.
SimFileSystem::Located SimFileSystem::Locate(const std::wstring& path) const {
  std::vector<std::wstring> parts;
  if (path.size() >= kMaxPathChars || !Components(path, parts)) return {};
  Node* folder = root_.get();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = folder->children.find(ToUpperAscii(parts[i]));
    if (it == folder->children.end()) return {};
    folder = Follow(it->second.get());
    if (!folder || !folder->IsFolder()) return {};
  }
  auto it = folder->children.find(ToUpperAscii(parts.back()));
  if (it == folder->children.end()) return {folder, nullptr, {}};
  Node* node = it->second.get();
  // "C:\a.txt\" asks for a folder, so a file of that name counts as missing.
  if (EndsWithSeparator(path) && !node->IsFolder()) return {folder, nullptr, {}};
  return {folder, node, it->first};
}

// Walks like Locate but creates each missing folder, and hands back the last name without looking
// it up. It fails when a file or a link leading nowhere stands in the way, and the folders made up
// to there stay. The length is not limited here, so a tree can be built deeper than Locate
// reaches.
SimFileSystem::Node* SimFileSystem::MakeParents(const std::wstring& path, std::wstring& leaf) {
  std::vector<std::wstring> parts;
  if (!Components(path, parts)) return nullptr;
  Node* folder = root_.get();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // The lookup itself inserts an empty slot. It has to be filled before returning, because the
    // walks over children use each pointer without asking for null; the Add methods below rely on
    // the same pattern.
    auto& slot = folder->children[ToUpperAscii(parts[i])];
    if (!slot) {
      slot = std::make_shared<Node>();
      slot->name = parts[i];
      slot->attributes = kFileAttributeDirectory;
    }
    folder = Follow(slot.get());
    if (!folder || !folder->IsFolder()) return nullptr;
  }
  leaf = parts.back();
  return folder;
}

// A folder that exists already counts as success and keeps its attributes; a file of that name
// makes the call fail.
bool SimFileSystem::AddFolder(const std::wstring& path, std::uint32_t attributes) {
  std::wstring leaf;
  Node* parent = MakeParents(path, leaf);
  if (!parent) return false;
  auto& slot = parent->children[ToUpperAscii(leaf)];
  if (slot) return slot->IsFolder();
  slot = std::make_shared<Node>();
  slot->name = leaf;
  slot->attributes = attributes | kFileAttributeDirectory;
  return true;
}

// An existing file is replaced by a new node, not rewritten: open handles and other hard links
// keep the old content, and flags such as loaded start afresh.
bool SimFileSystem::AddFile(const std::wstring& path, std::vector<std::uint8_t> content, std::uint32_t attributes) {
  std::wstring leaf;
  Node* parent = MakeParents(path, leaf);
  if (!parent) return false;
  auto& slot = parent->children[ToUpperAscii(leaf)];
  if (slot && slot->IsFolder()) return false;
  slot = std::make_shared<Node>();
  slot->name = leaf;
  slot->attributes = attributes & ~kFileAttributeDirectory;
  slot->content = std::move(content);
  return true;
}

// Takes the name as it stands, without Components, so a name with a trailing dot or blank can
// exist. Path calls drop that ending and look for another name, while ListEntries shows it and a
// lookup inside the open folder finds it. The folder must exist already.
bool SimFileSystem::AddEntryNamed(const std::wstring& folder, const std::wstring& name, bool isFolder) {
  Node* parent = Follow(Locate(folder).node);
  if (!parent || !parent->IsFolder() || name.empty()) return false;
  auto& slot = parent->children[ToUpperAscii(name)];
  if (slot) return false;
  slot = std::make_shared<Node>();
  slot->name = name;
  slot->attributes = isFolder ? kFileAttributeDirectory : kFileAttributeArchive;
  return true;
}

// Both names share one node, so content, attributes and sharing counters are common to them.
// Folders are refused, and folder links with them.
bool SimFileSystem::AddHardLink(const std::wstring& path, const std::wstring& existing) {
  Node* node = Locate(existing).node;
  if (!node || node->IsFolder()) return false;
  std::shared_ptr<Node> shared = node->shared_from_this();
  std::wstring leaf;
  Node* parent = MakeParents(path, leaf);
  if (!parent) return false;
  auto& slot = parent->children[ToUpperAscii(leaf)];
  if (slot) return false;
  if (ToUpperAscii(leaf) != ToUpperAscii(shared->name)) shared->otherNames[ToUpperAscii(leaf)] = leaf;
  slot = std::move(shared);
  return true;
}

// The target is not looked up here: it may be missing or be made later, and until then following
// the link gives nothing.
bool SimFileSystem::AddFolderLink(const std::wstring& path, const std::wstring& target) {
  std::wstring leaf;
  Node* parent = MakeParents(path, leaf);
  if (!parent || target.empty()) return false;
  auto& slot = parent->children[ToUpperAscii(leaf)];
  if (slot) return false;
  slot = std::make_shared<Node>();
  slot->name = leaf;
  slot->attributes = kFileAttributeDirectory | kFileAttributeReparsePoint;
  slot->linkTarget = target;
  return true;
}

bool SimFileSystem::SetLoaded(const std::wstring& path) {
  Node* node = Locate(path).node;
  if (!node) return false;
  node->loaded = true;
  return true;
}

// Stands for a handle of somebody else. It is kept apart from holds so that IsHeld answers for the
// engine's own handles alone, while DeleteBarred takes both into account.
bool SimFileSystem::SetInUse(const std::wstring& path, bool inUse) {
  Node* node = Locate(path).node;
  if (!node) return false;
  node->inUse = inUse;
  return true;
}

// Takes the old entry out of its folder with all it holds and puts a new link node in its place.
// Handles open on the old node keep seeing the old entry, unlike after MakeLinkInPlace. Drives and
// entries barred from deletion are refused.
bool SimFileSystem::ReplaceWithLink(const std::wstring& path, const std::wstring& target) {
  Located at = Locate(path);
  if (!at.node || at.parent == root_.get() || at.node->DeleteBarred()) return false;
  at.parent->children.erase(at.key);
  return AddFolderLink(path, target);
}

// Turns the same node into a link, so handles already open on it see the change, and a hold does
// not prevent it. The folder must be empty: whatever it held would no longer be reached by path.
bool SimFileSystem::MakeLinkInPlace(const std::wstring& path, const std::wstring& target) {
  Node* node = Locate(path).node;
  if (!node || !node->IsFolder() || node->IsLink() || !node->children.empty() || target.empty()) return false;
  node->linkTarget = target;
  node->attributes |= kFileAttributeReparsePoint;
  return true;
}

EntrySecurity SimFileSystem::AdministratorsOnly() {
  // Full access for the system and the administrators, reading and running for users.
  // UsersMayChange changes the last entry, so the one for users has to stay last.
  return {L"S-1-5-32-544", true, {{L"S-1-5-18", 0x1F01FF}, {L"S-1-5-32-544", 0x1F01FF}, {L"S-1-5-32-545", 0x1200A9}}};
}

EntrySecurity SimFileSystem::UsersMayChange() {
  EntrySecurity security = AdministratorsOnly();
  security.allowed.back().mask = 0x1301BF;  // Modify
  return security;
}

bool SimFileSystem::SetSecurity(const std::wstring& path, EntrySecurity security) {
  Node* node = Locate(path).node;
  if (!node) return false;
  node->security = std::move(security);
  return true;
}

// Sets up the scene and is not a call made by the run: it asks for no right to the owner and
// leaves the refusal sets alone, whereas SetSecurityText on an open entry does both.
bool SimFileSystem::SetSecurityText(const std::wstring& path, const std::wstring& sddl) {
  Node* node = Locate(path).node;
  return node && SetText(*node, sddl);
}

std::wstring SimFileSystem::SecurityTextOf(const std::wstring& path) const {
  Node* node = Locate(path).node;
  return node ? TextOf(*node) : std::wstring();
}

bool SimFileSystem::SetTimes(const std::wstring& path, std::uint64_t created, std::uint64_t accessed,
                             std::uint64_t written) {
  Node* node = Locate(path).node;
  if (!node) return false;
  node->created = created, node->accessed = accessed, node->written = written;
  return true;
}

// Follows a link to the file. An empty result means an empty file, a folder or no entry alike, so
// Exists must be asked where that matters.
std::vector<std::uint8_t> SimFileSystem::ContentOf(const std::wstring& path) const {
  Node* node = Follow(Locate(path).node);
  return node && !node->IsFolder() ? node->content : std::vector<std::uint8_t>();
}

// Fails only when the path has no root or its root is not on the disk; the rest of the path need
// not exist. A drive without an entry in freeBytes reports the default.
bool SimFileSystem::FreeBytes(const std::wstring& path, std::uint64_t& out) {
  std::vector<std::wstring> parts;
  if (!Components(path, parts) || !root_->children.count(ToUpperAscii(parts[0]))) return false;
  auto it = freeBytes.find(ToUpperAscii(parts[0]));
  out = it == freeBytes.end() ? kDefaultFreeBytes : it->second;
  return true;
}

// Takes the bytes off the drive or, when they do not fit, takes none. With 100 free, a write of 60
// leaves 40, and a second 60 is refused with 40 still there. Deleting gives nothing back.
bool SimFileSystem::UseSpace(const std::wstring& path, std::uint64_t bytes) {
  const std::wstring drive = DriveOf(path);
  auto it = freeBytes.find(drive);
  if (it == freeBytes.end()) it = freeBytes.emplace(drive, kDefaultFreeBytes).first;
  if (bytes > it->second) return false;
  it->second -= bytes;
  return true;
}

Win32Error SimFileSystem::ReadSecurity(const std::wstring& path, EntrySecurity& out) {
  ++counters.readSecurity;
  Node* node = Locate(path).node;
  // The assignment is the value returned, so the code and lastError agree; the same form is used
  // throughout below.
  if (!node) return lastError = kErrorFileNotFound;
  if (Denied(deniedOpen, path)) return lastError = kErrorAccessDenied;
  out = node->security ? *node->security : AdministratorsOnly();
  return lastError = kErrorSuccess;
}

bool SimFileSystem::IsProtectedByWindows(const std::wstring& path) { return Denied(protectedByWindows, path); }

bool SimFileSystem::IsHeld(const std::wstring& path) const {
  Node* node = Locate(path).node;
  return node && node->holds > 0;
}

bool SimFileSystem::Exists(const std::wstring& path) const { return Locate(path).node != nullptr; }

std::uint32_t SimFileSystem::AttributesOf(const std::wstring& path) const {
  Node* node = Locate(path).node;
  return node ? node->attributes : kInvalidFileAttributes;
}

std::vector<std::wstring> SimFileSystem::AllPaths() const {
  std::vector<std::wstring> out;
  Collect(*root_, L"", out);
  return out;
}

// Has a side effect, since each refusal is counted, so its place in a condition matters: behind an
// || it is asked only when the checks before it let the open through. The path stays in the set
// and refuses the next open too.
bool SimFileSystem::BreaksOplock(const std::wstring& path) {
  if (!Denied(oplocked, path)) return false;
  ++oplockBreaksAsked;
  return true;
}

// Compares the text of the paths apart from case, not the nodes they lead to. A refusal therefore
// applies only when the call spells the path as the set does; another route to the same entry is
// not covered.
bool SimFileSystem::Denied(const std::set<std::wstring>& paths, const std::wstring& path) const {
  return std::any_of(paths.begin(), paths.end(), [&](const std::wstring& p) { return EqualsNoCase(p, path); });
}

namespace {
// Who owns a node: its descriptor as last set.
std::wstring OwnerOf(const SimFileSystem::Node& node) {
  return node.security ? node.security->ownerSid : SimFileSystem::AdministratorsOnly().ownerSid;
}
}  // namespace

// A path in deniedOpen counts as denied for reading and for changing, one in deniedDelete for
// changing only. A Change open on the first therefore needs both the backup and the restore
// privilege, on the second only the restore privilege.
bool SimFileSystem::PermissionsRefuse(const std::wstring& path, const Node& node, EntryAccess access) const {
  const bool readDenied = Denied(deniedOpen, path);
  const bool changeDenied = readDenied || Denied(deniedDelete, path);
  const bool owned = callerOwners.count(OwnerOf(node)) > 0;
  switch (access) {
    case EntryAccess::Query:
      return readDenied;
    case EntryAccess::Delete:
      return changeDenied;
    case EntryAccess::Change:
    case EntryAccess::TakeOver:
      return (readDenied && !backupPrivilegeHeld) || (changeDenied && !restorePrivilegeHeld);
    // The privilege to take ownership can stand in for the restore privilege, but not for the
    // backup privilege when reading is denied.
    case EntryAccess::Ownership:
      return (readDenied && !backupPrivilegeHeld) ||
             (changeDenied && !restorePrivilegeHeld && !takeOwnershipPrivilegeHeld);
    // An owner may rewrite the DACL even when it denies the owner everything else. This is what
    // lets a run take ownership first and then open the entry again for its permissions.
    case EntryAccess::Permissions:
      return changeDenied && !owned;
  }
  // Reached only by a value outside the cases above, which is refused.
  return true;
}

void SimFileSystem::PermissionsChanged(const std::wstring& path, const Node& node) {
  // Brings the refusal sets into line with a descriptor just set, since later opens ask the sets
  // and not the descriptor.
  const auto erase = [&path](std::set<std::wstring>& paths) {
    return std::erase_if(paths, [&](const std::wstring& p) { return EqualsNoCase(p, path); }) > 0;
  };
  constexpr std::uint32_t kReadControl = 0x00020000;
  const EntrySecurity& security = node.security ? *node.security : AdministratorsOnly();
  // No DACL at all grants everything. Otherwise one allowing entry for any identity in
  // callerOwners is enough, and inherit-only entries do not count, as they apply to children
  // alone.
  const auto grants = [&](std::uint32_t right) {
    return !security.hasDacl || std::any_of(security.allowed.begin(), security.allowed.end(), [&](const auto& entry) {
      return !entry.inheritOnly && (entry.mask & right) && callerOwners.count(entry.sid);
    });
  };
  // Works in one direction: being the owner or having READ_CONTROL lifts the refusal to open, but
  // lacking both does not add one.
  if (callerOwners.count(OwnerOf(node)) || grants(kReadControl)) erase(deniedOpen);
  // Works both ways: a descriptor that does not grant DELETE to the run makes later deletions of
  // this path fail, even if they were allowed before.
  if (grants(kDelete))
    erase(deniedDelete);
  else if (!Denied(deniedDelete, path))
    deniedDelete.insert(path);
}

std::uint32_t SimFileSystem::GetAttributes(const std::wstring& path) {
  ++counters.getAttributes;
  Node* node = Locate(path).node;
  // Locate finds nothing for an overlong path, so the length has to be asked again to give that
  // its own error.
  lastError = node ? kErrorSuccess : (path.size() >= kMaxPathChars ? kErrorFilenameExcedRange : kErrorFileNotFound);
  return node ? node->attributes : kInvalidFileAttributes;
}

// Splits the pattern at its last separator: "C:\a\*.sys" lists folder "C:\a" with "*.sys". A link
// is listed through to its target.
Win32Error SimFileSystem::ListEntries(const std::wstring& pattern, std::vector<FindEntry>& out) {
  ++counters.findEntries;
  out.clear();
  const std::size_t slash = pattern.rfind(L'\\');
  if (slash == std::wstring::npos || pattern.size() >= kMaxPathChars) return lastError = kErrorPathNotFound;
  const std::wstring folderPath = pattern.substr(0, slash);
  const std::wstring namePattern = pattern.substr(slash + 1);
  Node* folder = Follow(Locate(folderPath).node);
  if (!folder || !folder->IsFolder()) return lastError = kErrorPathNotFound;
  if (Denied(deniedList, folderPath)) return lastError = kErrorAccessDenied;
  // The listing opens the folder sharing reading and writing only (Wine's FindFirstFileW does), so
  // any handle with DELETE access on it, shared or not, refuses it.
  if (folder->deleteOpens > 0) return lastError = kErrorSharingViolation;
  // The root of a drive has no "." and ".." entries; other folders do, so listing an empty one
  // with "*" still succeeds with two entries.
  const bool isDrive = folderPath.size() == 2 && folderPath[1] == L':';
  if (!isDrive) {
    for (const wchar_t* dots : {L".", L".."})
      if (MatchesWildcard(namePattern, dots)) out.push_back({dots, kFileAttributeDirectory});
  }
  for (const auto& [key, child] : folder->children)
    if (MatchesWildcard(namePattern, child->NameAt(key))) out.push_back({child->NameAt(key), child->attributes});
  // No match is an error and not an empty success, as with FindFirstFileW.
  return lastError = out.empty() ? kErrorFileNotFound : kErrorSuccess;
}

// Permissions and attributes are asked before sharing, so a read-only file that is also in use
// reports access denied. Only the name given goes: other hard links and open handles keep the
// node.
bool SimFileSystem::DeleteOneFile(const std::wstring& path) {
  ++counters.deleteFile;
  Located at = Locate(path);
  if (!at.node) {
    lastError = kErrorFileNotFound;
    return false;
  }
  if (at.node->IsFolder() || (at.node->attributes & kFileAttributeReadOnly) || Denied(deniedDelete, path) ||
      at.node->loaded) {
    lastError = kErrorAccessDenied;
    return false;
  }
  if (at.node->DeleteBarred()) {
    lastError = kErrorSharingViolation;
    return false;
  }
  at.parent->children.erase(at.key);
  lastError = kErrorSuccess;
  return true;
}

namespace {

// The kind of an entry is not an attribute that can be set.
void ApplyAttributes(SimFileSystem::Node& node, std::uint32_t attributes) {
  // The directory and reparse bits are carried over from the node whatever the caller passes.
  // FILE_ATTRIBUTE_NORMAL is valid only alone: a file given 0 gets it, a file given it together
  // with read-only keeps just read-only, and a folder never has it after this.
  const std::uint32_t kind = node.attributes & (kFileAttributeDirectory | kFileAttributeReparsePoint);
  std::uint32_t value = (attributes & ~(kFileAttributeDirectory | kFileAttributeReparsePoint)) | kind;
  if (kind)
    value &= ~kFileAttributeNormal;
  else if (value == 0)
    value = kFileAttributeNormal;
  else if (value != kFileAttributeNormal)
    value &= ~kFileAttributeNormal;
  node.attributes = value;
}

}  // namespace

// Sharing is not asked, so attributes can be changed while somebody else holds the entry open.
bool SimFileSystem::SetAttributes(const std::wstring& path, std::uint32_t attributes) {
  ++counters.setAttributes;
  Node* node = Locate(path).node;
  if (!node || Denied(failingSetAttributes, path)) {
    lastError = node ? kErrorAccessDenied : kErrorFileNotFound;
    return false;
  }
  ApplyAttributes(*node, attributes);
  lastError = kErrorSuccess;
  return true;
}

// The checks run in a fixed order, so a read-only folder that is not empty reports access denied,
// not that it is not empty. A link passes the folder test and is removed itself, without touching
// its target.
bool SimFileSystem::RemoveEmptyFolder(const std::wstring& path) {
  ++counters.removeFolder;
  Located at = Locate(path);
  if (!at.node) {
    lastError = kErrorFileNotFound;
    return false;
  }
  if (!at.node->IsFolder()) {
    lastError = kErrorDirectory;
    return false;
  }
  if ((at.node->attributes & kFileAttributeReadOnly) || Denied(deniedDelete, path)) {
    lastError = kErrorAccessDenied;
    return false;
  }
  if (at.node->DeleteBarred()) {
    lastError = kErrorSharingViolation;
    return false;
  }
  // A link goes as itself, whatever its target holds.
  if (!at.node->IsLink() && !at.node->children.empty()) {
    lastError = kErrorDirNotEmpty;
    return false;
  }
  at.parent->children.erase(at.key);
  lastError = kErrorSuccess;
  return true;
}

// Only asks whether an open would succeed: no handle is made, no sharing counter changes, and the
// code is returned without being put into lastError.
Win32Error SimFileSystem::TryOpen(const std::wstring& path, std::uint32_t access) {
  ++counters.tryOpen;
  Node* node = Locate(path).node;
  if (!node) return path.size() >= kMaxPathChars ? kErrorFilenameExcedRange : kErrorFileNotFound;
  if (Denied(deniedOpen, path)) return kErrorAccessDenied;
  if ((access & kDelete) && Denied(deniedDelete, path)) return kErrorAccessDenied;
  if ((access & kFileWriteAttributes) && Denied(failingSetAttributes, path)) return kErrorAccessDenied;
  // Whoever holds it open did not share deletion; attributes are not guarded by sharing.
  if ((access & kDelete) && (node->DeleteBarred() || BreaksOplock(path))) return kErrorSharingViolation;
  return kErrorSuccess;
}

bool SimFileSystem::ScheduleDeleteAtRestart(const std::wstring& path) {
  if (!Locate(path).node || scheduleFails) {
    lastError = scheduleFails ? kErrorAccessDenied : kErrorFileNotFound;
    return false;
  }
  // The path is kept as text and looked up again by Restart, so whatever has that name by then is
  // what goes. A path listed twice does no harm, as the second time nothing is found.
  deleteAtRestart.push_back(path);
  lastError = kErrorSuccess;
  return true;
}

void SimFileSystem::Restart() {
  // Each path is tried once, in the order scheduled. A file followed by its folder removes both;
  // the folder first is skipped as not empty and stays, even though the file goes after it.
  // Attributes, holds and refusals are not asked here.
  for (const auto& path : deleteAtRestart) {
    Located at = Locate(path);
    if (!at.node) continue;
    if (at.node->IsFolder() && !at.node->IsLink() && !at.node->children.empty()) continue;  // not empty: stays
    at.parent->children.erase(at.key);
  }
  deleteAtRestart.clear();
}

namespace {

// The accesses whose opens enable privileges that pass a DACL.
bool Privileged(EntryAccess access) {
  return access == EntryAccess::Change || access == EntryAccess::TakeOver || access == EntryAccess::Ownership;
}

// The accesses that carry DELETE.
bool ForDelete(EntryAccess access) {
  // Ownership is left out although it is privileged, so OpenEntry does not refuse it when somebody
  // holds the entry without delete sharing.
  return access == EntryAccess::Delete || access == EntryAccess::Change || access == EntryAccess::TakeOver;
}

// A handle on one node, with its rights fixed when it is made. It acts on the node and not on the
// path; parent_ and key_ say which name in which folder it was opened by, openedPath_ is what the
// refusal sets are asked with, and finalPath_ is where the entry really is.
class SimOpenEntry : public IOpenEntry {
 public:
  SimOpenEntry(SimFileSystem& fs, std::shared_ptr<SimFileSystem::Node> parent,
               std::shared_ptr<SimFileSystem::Node> node, std::wstring key, std::wstring openedPath,
               std::wstring finalPath, bool mayDelete, bool attributesDenied, bool holds, bool mayChange = false,
               bool mayAppend = false)
      : fs_(fs),
        parent_(std::move(parent)),
        node_(std::move(node)),
        key_(std::move(key)),
        openedPath_(std::move(openedPath)),
        finalPath_(std::move(finalPath)),
        mayDelete_(mayDelete),
        attributesDenied_(attributesDenied),
        holds_(holds),
        mayChange_(mayChange),
        mayAppend_(mayAppend) {
    // The counters on the node are the whole sharing state: other opens see this handle only
    // through them.
    if (holds_) ++node_->holds;
    if (mayDelete_) ++node_->deleteOpens;
  }
  // Undoes exactly what the constructor counted, so holds_ and mayDelete_ must not change during
  // the life of the handle.
  ~SimOpenEntry() override {
    if (holds_) --node_->holds;
    if (mayDelete_) --node_->deleteOpens;
  }

  bool FinalPath(std::wstring& out) override {
    out = finalPath_;
    return true;
  }
  bool Attributes(std::uint32_t& out) override {
    out = node_->attributes;
    return true;
  }
  // Needs a handle opened with DELETE access. A read-only entry has to lose that attribute through
  // this before Delete accepts it.
  bool SetAttributes(std::uint32_t attributes) override {
    if (attributesDenied_ || !mayDelete_) return false;
    ApplyAttributes(*node_, attributes);
    return true;
  }
  // Does not ask about other holders: sharing was settled when the handle was opened. A loaded
  // image lets itself be opened and is refused only here.
  Win32Error Delete() override {
    if (!mayDelete_) return kErrorAccessDenied;
    if (node_->attributes & kFileAttributeReadOnly) return kErrorAccessDenied;
    if (node_->loaded) return kStatusCannotDelete;
    if (node_->IsFolder() && !node_->IsLink() && !node_->children.empty()) return kErrorDirNotEmpty;
    // The name it was opened by goes from its folder, wherever that folder is now (a file's other
    // names stay); an entry already gone stays gone.
    auto it = parent_->children.find(key_);
    // The node is compared as well as the name, so a new entry that has since taken the name is
    // not removed in place of this one. A second call succeeds without doing anything.
    if (it != parent_->children.end() && it->second == node_) parent_->children.erase(it);
    return kErrorSuccess;
  }
  Win32Error DeleteFileInside(const std::wstring& name) override { return fs_.DeleteInside(*node_, openedPath_, name); }
  Win32Error OpenFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) override {
    return fs_.OpenInside(*node_, openedPath_, finalPath_, name, out);
  }

  bool Info(EntryInfo& out) override {
    out = {node_->attributes, node_->created, node_->accessed, node_->written,
           node_->IsFolder() ? 0 : node_->content.size()};
    return true;
  }
  // The access the open was granted (set by whoever opened it), which says what may be set.
  void Granted(EntryAccess access) { access_ = access; }

  bool SecurityText(std::wstring& out) override {
    // READ_CONTROL came with the open: through backup intent, ownership, or the DACL.
    const bool privileged = Privileged(access_);
    if (fs_.deniedOpen.count(openedPath_) && !privileged && access_ != EntryAccess::Permissions) return false;
    out = TextOf(*node_);
    return true;
  }

  // A rename keeps the entry itself: its descriptor, times and attributes (read-only too) go along.
  Win32Error MoveInto(IOpenEntry& folder, const std::wstring& name) override {
    // The destination may be wrapped in another entry, so Innermost is asked for the one beneath.
    // An entry that is not of this simulation cannot be a destination.
    auto* to = dynamic_cast<SimOpenEntry*>(&folder.Innermost());
    if (!to || !PlainName(name)) return kErrorInvalidParameter;
    ++fs_.counters.moveInto;
    if (!mayDelete_) return kErrorAccessDenied;
    if (!to->node_->IsFolder() || to->node_->IsLink()) return kErrorPathNotFound;
    // Compares final paths, because an opened path can lead through a link onto another drive.
    if (DriveOf(to->finalPath_) != DriveOf(finalPath_)) return kErrorNotSameDevice;
    // Windows opens the folder a rename goes into sharing reading and writing only: any handle with
    // DELETE access on it, this run's own too, refuses the rename.
    if (to->node_->deleteOpens > 0) return kErrorSharingViolation;
    auto it = parent_->children.find(key_);
    // The name this handle knows may have been deleted or renamed through another handle; there is
    // then nothing to move.
    if (it == parent_->children.end() || it->second != node_) return kErrorFileNotFound;
    const std::wstring newKey = ToUpperAscii(name);
    // Asked before the old name is erased, so a refused rename leaves the entry where it was.
    if (to->node_->children.count(newKey)) return kErrorAlreadyExists;
    parent_->children.erase(it);
    if (node_->otherNames.empty()) {
      node_->name = name;
    } else {
      // Only the name this handle was opened by changes. For a file A.sys also named B.sys,
      // renaming B.sys to C.sys drops the key B.SYS and adds C.SYS, while A.sys stays.
      node_->otherNames.erase(key_);
      if (newKey != ToUpperAscii(node_->name)) node_->otherNames[newKey] = name;
    }
    to->node_->children[newKey] = node_;
    // The handle moves along with the entry: without the new folder and key, a later Delete or
    // second rename would look in the old folder and find nothing.
    parent_ = to->node_;
    key_ = newKey;
    // Kept before the path is overwritten, because refusals are stored under the old path and have
    // to be moved to the new one.
    const std::wstring from = openedPath_;
    openedPath_ = to->openedPath_ + L"\\" + name;
    finalPath_ = to->finalPath_ + L"\\" + name;
    // The DACL goes with the file.
    for (auto* denied : {&fs_.deniedOpen, &fs_.deniedDelete})
      if (std::erase_if(*denied, [&](const std::wstring& p) { return EqualsNoCase(p, from); }))
        denied->insert(openedPath_);
    return kErrorSuccess;
  }

  using IOpenEntry::CopyInto;
  Win32Error CopyInto(IOpenEntry& folder, const std::wstring& name, std::unique_ptr<IOpenEntry>* made) override {
    auto* to = dynamic_cast<SimOpenEntry*>(&folder.Innermost());
    if (!to || !PlainName(name)) return kErrorInvalidParameter;
    if (node_->IsFolder()) return kErrorAccessDenied;
    if (fs_.deniedRead.count(openedPath_) || fs_.deniedOpen.count(openedPath_)) return kErrorAccessDenied;
    // Copies the content only: the new file gets fresh times, the archive attribute and the
    // descriptor it inherits. WriteNewFileInside checks the destination, the name and the space.
    if (Win32Error error = to->WriteNewFileInside(name, node_->content)) return error;
    if (made) {
      // The lookup cannot fail, as the file has just been written under this key. The handle given
      // back may delete and change the copy and holds it, so the caller can put times, attributes
      // and descriptor on it or take it away again.
      const std::wstring key = ToUpperAscii(name);
      *made = std::make_unique<SimOpenEntry>(fs_, to->node_, to->node_->children.at(key), key,
                                             to->openedPath_ + L"\\" + name, to->finalPath_ + L"\\" + name, true, false,
                                             true, true);
    }
    return kErrorSuccess;
  }

  Win32Error WriteNewFileInside(const std::wstring& name, const std::vector<std::uint8_t>& bytes) override {
    if (!PlainName(name)) return kErrorInvalidParameter;
    ++fs_.counters.copyInto;
    // The hook runs before the folder is checked, so a change it makes, such as turning the folder
    // into a link, is seen by the checks that follow.
    if (fs_.beforeOpenInside) fs_.beforeOpenInside(openedPath_ + L"\\" + name);
    if (!node_->IsFolder() || node_->IsLink()) return kErrorPathNotFound;
    if (node_->children.count(ToUpperAscii(name))) return kErrorAlreadyExists;
    // Space is taken after the name is known to be free and before the file is made: a refused
    // name costs nothing and a full disk leaves no empty file behind.
    if (!fs_.UseSpace(finalPath_, bytes.size())) return kErrorDiskFull;
    auto made = MakeChild(name, kFileAttributeArchive);
    made->content = bytes;
    return kErrorSuccess;
  }

  // A write is on the disk at once here: a process ended at any call leaves what it wrote before.
  Win32Error CreateFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) override {
    if (!PlainName(name)) return kErrorInvalidParameter;
    ++fs_.counters.copyInto;
    const std::wstring path = openedPath_ + L"\\" + name;
    if (fs_.beforeOpenInside) fs_.beforeOpenInside(path);
    if (!node_->IsFolder() || node_->IsLink()) return kErrorPathNotFound;
    if (node_->children.count(ToUpperAscii(name))) return kErrorAlreadyExists;
    // Starts empty and takes no space; Append charges each block as it comes. The handle may
    // append but not delete, and while it is open others cannot delete the file.
    auto made = MakeChild(name, kFileAttributeArchive);
    out = std::make_unique<SimOpenEntry>(fs_, node_, made, ToUpperAscii(name), path, finalPath_ + L"\\" + name, false,
                                         false, true, false, true);
    return kErrorSuccess;
  }
  Win32Error Append(const std::uint8_t* data, std::size_t size) override {
    ++fs_.counters.appends;
    if (fs_.beforeAppend) fs_.beforeAppend();
    if (!mayAppend_ || node_->IsFolder()) return kErrorAccessDenied;
    // A block that does not fit is refused whole, so the file keeps just the blocks written before
    // it.
    if (!fs_.UseSpace(finalPath_, size)) return kErrorDiskFull;
    node_->content.insert(node_->content.end(), data, data + size);
    node_->written = fs_.now;
    return kErrorSuccess;
  }
  // There is nothing left to write, so this only checks the right to append and runs the hooks. It
  // is counted together with Append.
  Win32Error Flush() override {
    ++fs_.counters.appends;
    if (fs_.beforeAppend) fs_.beforeAppend();
    if (!mayAppend_) return kErrorAccessDenied;
    if (fs_.afterFlush) fs_.afterFlush(openedPath_);
    return kErrorSuccess;
  }
  Win32Error ReadAt(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) override {
    ++fs_.counters.readBytes;
    if (node_->IsFolder()) return kErrorAccessDenied;
    if (fs_.deniedRead.count(openedPath_) || fs_.deniedOpen.count(openedPath_)) return kErrorAccessDenied;
    const std::uint64_t size = node_->content.size();
    // Both ends are limited to the size, so reading past the end succeeds with fewer bytes or
    // none: offset 20 in a file of 10 bytes makes from and to both 10.
    const std::uint64_t from = std::min<std::uint64_t>(offset, size);
    const std::uint64_t to = std::min<std::uint64_t>(size, from + count);
    out.assign(node_->content.begin() + static_cast<std::ptrdiff_t>(from),
               node_->content.begin() + static_cast<std::ptrdiff_t>(to));
    return kErrorSuccess;
  }

  Win32Error CreateFolderInside(const std::wstring& name, const std::wstring& sddl,
                                std::unique_ptr<IOpenEntry>& out) override {
    if (!PlainName(name)) return kErrorInvalidParameter;
    ++fs_.counters.holdFolder;
    const std::wstring path = openedPath_ + L"\\" + name;
    if (fs_.beforeOpenInside) fs_.beforeOpenInside(path);
    if (!node_->IsFolder() || node_->IsLink()) return kErrorPathNotFound;
    if (node_->children.count(ToUpperAscii(name))) return kErrorAlreadyExists;
    // The owner is checked before the folder is made, so a refusal leaves nothing on the disk.
    if (!sddl.empty())
      if (Win32Error error = OwnerAllowed(fs_, sddl, true)) return error;  // enabled for the call
    auto made = MakeChild(name, kFileAttributeDirectory);
    if (!sddl.empty()) {
      // SetText fills what the text leaves out from the present descriptor. Resetting it first to
      // administrators as owner and an empty DACL keeps inherited entries from getting in that
      // way.
      made->sddl.clear();
      made->security = EntrySecurity{L"S-1-5-32-544", true, {}};
      // The text is known to parse, since OwnerAllowed has read it just above.
      SetText(*made, sddl);
    }
    // Held without DELETE access of its own, so that renames into it are not refused.
    out = std::make_unique<SimOpenEntry>(fs_, node_, made, ToUpperAscii(name), path, finalPath_ + L"\\" + name, false,
                                         false, true);
    return kErrorSuccess;
  }

  Win32Error OpenInside(const std::wstring& name, EntryKind kind, EntryAccess access,
                        std::unique_ptr<IOpenEntry>& out) override {
    return fs_.OpenEntryInside(*node_, openedPath_, finalPath_, name, kind, access, out);
  }

  bool SetInfo(const EntryInfo& info) override {
    // True only for an entry opened with Change access or for the copy CopyInto hands back. A
    // field of zero means leave as it is, and the size is not used.
    if (!mayChange_ || attributesDenied_) return false;
    if (info.attributes) ApplyAttributes(*node_, info.attributes);
    if (info.created) node_->created = info.created;
    if (info.accessed) node_->accessed = info.accessed;
    if (info.written) node_->written = info.written;
    return true;
  }

  Win32Error SetSecurityText(const std::wstring& sddl) override {
    // Ownership access allows owner and group only, Permissions access the DACL only, and Change
    // and TakeOver both. A text that names a part the handle may not write is refused whole,
    // before anything is set.
    const bool writeOwner = mayChange_ || access_ == EntryAccess::TakeOver || access_ == EntryAccess::Ownership;
    const bool writeDac = mayChange_ || access_ == EntryAccess::TakeOver || access_ == EntryAccess::Permissions;
    Sddl parsed;
    if (!ParseSddl(sddl, parsed)) return kErrorInvalidParameter;
    if (((!parsed.owner.empty() || !parsed.group.empty()) && !writeOwner) || (parsed.hasDacl && !writeDac))
      return kErrorAccessDenied;
    if (Win32Error error = OwnerAllowed(fs_, sddl, true)) return error;  // enabled for the call
    if (!SetText(*node_, sddl)) return kErrorInvalidParameter;
    // This handle keeps the rights it has; it is the next open of the path that is judged by the
    // new descriptor.
    fs_.PermissionsChanged(openedPath_, *node_);
    return kErrorSuccess;
  }

  // The same node, looked at afresh; a name since given to another entry makes no difference here.
  Win32Error Reopen(EntryKind kind, EntryAccess access, std::unique_ptr<IOpenEntry>& out) override {
    ++fs_.counters.openEntry;
    if (kind == EntryKind::File && node_->IsFolder()) return kErrorAccessDenied;
    if (Privileged(access)) ++fs_.privilegedOpens;
    if (fs_.PermissionsRefuse(openedPath_, *node_, access)) return kErrorAccessDenied;
    const bool forDelete = ForDelete(access);
    // A hold of this very handle counts too, so an entry opened without delete sharing cannot be
    // reopened for deletion while that handle is open.
    if (forDelete && node_->DeleteBarred()) return kErrorSharingViolation;
    // The new handle shares deletion and takes over the path and the attribute refusal of this
    // one, but not its right to append.
    auto entry = std::make_unique<SimOpenEntry>(fs_, parent_, node_, key_, openedPath_, finalPath_, forDelete,
                                                attributesDenied_, false, access == EntryAccess::Change);
    entry->Granted(access);
    out = std::move(entry);
    return kErrorSuccess;
  }

 private:
  // A new entry in this folder, with the time it was made and the descriptor it inherits.
  std::shared_ptr<SimFileSystem::Node> MakeChild(const std::wstring& name, std::uint32_t attributes) {
    // The caller must have made sure that the name is free: an entry already under it would be
    // replaced.
    auto made = std::make_shared<SimFileSystem::Node>();
    made->name = name;
    made->attributes = attributes;
    made->created = made->accessed = made->written = fs_.now;
    // Comes after the attributes are set, because Inherit chooses the entries by whether the child
    // is a folder.
    Inherit(*made, *node_);
    node_->children[ToUpperAscii(name)] = made;
    return made;
  }

  SimFileSystem& fs_;
  std::shared_ptr<SimFileSystem::Node> parent_;
  std::shared_ptr<SimFileSystem::Node> node_;
  std::wstring key_;  // the folded name in parent_
  std::wstring openedPath_;
  std::wstring finalPath_;
  bool mayDelete_;
  bool attributesDenied_;
  bool holds_;      // opened without delete sharing
  bool mayChange_;  // opened to put it back: attributes, times and descriptor
  bool mayAppend_;  // made by CreateFileInside
  // Stays Query for handles that are not given an access through Granted, such as those from
  // HoldFolder and the create methods; what they may do follows from the flags above.
  EntryAccess access_ = EntryAccess::Query;
};

}  // namespace

// Where a path really leads: each component as the disk names it, a link on the way replaced by
// where it leads; the last component is not followed.
bool SimFileSystem::ResolvedPath(const std::wstring& path, std::wstring& out, int depth) const {
  // The recursion for a link starts out afresh with the target's path, and the rest is then added
  // to it. With C:\a linked to D:\b, the path "c:\A\f.sys" first gives "C:\a", then "D:\b", then
  // "D:\b\f.sys". On failure out may hold part of a path.
  std::vector<std::wstring> parts;
  if (depth > kMaxLinkDepth || path.size() >= kMaxPathChars || !Components(path, parts)) return false;
  Node* folder = root_.get();
  out.clear();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto it = folder->children.find(ToUpperAscii(parts[i]));
    if (it == folder->children.end()) return false;
    Node* node = it->second.get();
    // Uses the name as stored, so the result has the disk's spelling and not the caller's.
    out += (out.empty() ? L"" : L"\\") + node->NameAt(it->first);
    if (i + 1 == parts.size()) return true;
    if (node->IsLink() && !ResolvedPath(node->linkTarget, out, depth + 1)) return false;
    folder = Follow(node);
    if (!folder || !folder->IsFolder()) return false;
  }
  return false;
}

Win32Error SimFileSystem::FolderFinalPath(const std::wstring& path, std::wstring& out) {
  ++counters.openEntry;
  std::wstring resolved = path;
  // Unlike ResolvedPath alone, this follows the last component too, one link in each round, until
  // the entry is no link. The depth limit turns links that name each other into path not found.
  for (int depth = 0;; ++depth) {
    const Located at = Locate(resolved);
    if (!at.node) return lastError = kErrorFileNotFound;
    if (depth > kMaxLinkDepth || !ResolvedPath(resolved, out, 0)) return lastError = kErrorPathNotFound;
    if (!at.node->IsLink()) break;
    resolved = at.node->linkTarget;
  }
  constexpr Win32Error kErrorDirectory = 267;  // ERROR_DIRECTORY: a file where a folder was asked for
  if (!Follow(Locate(out).node)->IsFolder()) return lastError = kErrorDirectory;
  return kErrorSuccess;
}

// Opens a link as itself and shares deletion, so a second open for deletion is not refused because
// of this one. Refusals by kind and permission come before those by sharing, which decides the
// error when several apply.
Win32Error SimFileSystem::OpenEntry(const std::wstring& path, EntryKind kind, EntryAccess access,
                                    std::unique_ptr<IOpenEntry>& out) {
  ++counters.openEntry;
  // Runs before the lookup, so an entry the hook swaps or removes is already changed for this
  // open.
  if (beforeOpenEntry) beforeOpenEntry(path);
  Located at = Locate(path);
  std::wstring finalPath;
  // A parent means that only the last name is missing, so the answer is file not found; without
  // one a folder on the way is missing. An overlong path also has no parent but is answered as
  // file not found.
  if (!at.node || !ResolvedPath(path, finalPath, 0))
    return lastError = at.parent || path.size() >= kMaxPathChars ? kErrorFileNotFound : kErrorPathNotFound;
  // Without backup semantics a folder (a folder link too) does not open.
  if (kind == EntryKind::File && at.node->IsFolder()) return lastError = kErrorAccessDenied;
  // Counted before the permissions are asked, so a refused attempt counts as well.
  if (Privileged(access)) ++privilegedOpens;
  if (PermissionsRefuse(path, *at.node, access)) return lastError = kErrorAccessDenied;
  const bool forDelete = ForDelete(access);
  const bool forChange = access == EntryAccess::Change;
  if (forChange && Denied(failingSetAttributes, path)) return lastError = kErrorAccessDenied;
  if (forDelete && BreaksOplock(path)) return lastError = kErrorSharingViolation;
  if (forDelete && at.node->DeleteBarred()) return lastError = kErrorSharingViolation;  // its holder shares no deletion
  if (at.parent == root_.get()) return lastError = kErrorAccessDenied;                  // a drive is no entry to delete
  auto entry =
      std::make_unique<SimOpenEntry>(*this, at.parent->shared_from_this(), at.node->shared_from_this(), at.key, path,
                                     finalPath, forDelete, Denied(failingSetAttributes, path), false, forChange);
  entry->Granted(access);
  out = std::move(entry);
  return lastError = kErrorSuccess;
}

// Takes the folder with DELETE access and without delete sharing. While the handle is open nobody
// else can delete or hold it, and because it counts in deleteOpens, listing the folder and
// renaming into it are refused too, this run's own calls included.
Win32Error SimFileSystem::HoldFolder(const std::wstring& path, std::unique_ptr<IOpenEntry>& out) {
  ++counters.holdFolder;
  if (beforeHoldFolder) beforeHoldFolder(path);
  Located at = Locate(path);
  std::wstring finalPath;
  if (!at.node || !ResolvedPath(path, finalPath, 0))
    return lastError = at.parent || !FitsMaxPath(path) ? kErrorFileNotFound : kErrorPathNotFound;
  // The sets are asked directly and not through PermissionsRefuse, so no privilege passes a
  // refusal here.
  if (Denied(deniedDelete, path) || Denied(deniedOpen, path)) return lastError = kErrorAccessDenied;
  // Another holder that shares no deletion, or one holding it for deletion, which this open does not share.
  if (at.node->DeleteBarred() || BreaksOplock(path)) return lastError = kErrorSharingViolation;
  if (at.parent == root_.get()) return lastError = kErrorAccessDenied;
  out = std::make_unique<SimOpenEntry>(*this, at.parent->shared_from_this(), at.node->shared_from_this(), at.key, path,
                                       finalPath, true, Denied(failingSetAttributes, path), true);
  return lastError = kErrorSuccess;
}

// Looked up in the opened folder's own entries, whatever has become of the path it was opened by:
// a folder made a link in place was empty, so nothing is found through it.
Win32Error SimFileSystem::DeleteInside(Node& folder, const std::wstring& folderPath, const std::wstring& name) {
  ++counters.deleteInside;
  const std::wstring path = folderPath + L"\\" + name;
  if (beforeOpenInside) beforeOpenInside(path);
  // With this switch on, a folder turned into a link leads on to its target. Otherwise the link's
  // own entries are searched, which are empty, and the file is not found.
  if (folder.IsLink() && relativeOpenFollowsLink)
    return DeleteOneFile(folder.linkTarget + L"\\" + name) ? lastError = kErrorSuccess : lastError;
  if (!folder.IsFolder()) return lastError = kErrorPathNotFound;
  auto it = folder.children.find(ToUpperAscii(name));
  if (name.empty() || it == folder.children.end()) return lastError = kErrorFileNotFound;
  Node& node = *it->second;
  // Stricter than DeleteOneFile, since a path that refuses to be opened is refused here too. A
  // loaded image passes this point and gets its own status once sharing has been checked.
  if (node.IsFolder() || (node.attributes & kFileAttributeReadOnly) || Denied(deniedDelete, path) ||
      Denied(deniedOpen, path))
    return lastError = kErrorAccessDenied;
  if (node.DeleteBarred() || BreaksOplock(path)) return lastError = kErrorSharingViolation;
  if (node.loaded) return lastError = kStatusCannotDelete;
  folder.children.erase(it);
  return lastError = kErrorSuccess;
}

bool SimFileSystem::ReadBytes(const std::wstring& path, std::uint64_t offset, std::size_t count,
                              std::vector<std::uint8_t>& out) {
  ++counters.readBytes;
  out.clear();
  // Follows a link to the file, while the refusals below are asked for the path as the caller gave
  // it.
  Node* node = Follow(Locate(path).node);
  if (!node || node->IsFolder() || Denied(deniedRead, path) || Denied(deniedOpen, path)) {
    lastError = node ? kErrorAccessDenied : kErrorFileNotFound;
    return false;
  }
  if (BreaksOplock(path)) {
    lastError = kErrorSharingViolation;
    return false;
  }
  // An offset at or past the end succeeds with no bytes. Of 10 bytes, a read of 5 from offset 8
  // gives the last 2.
  if (offset < node->content.size()) {
    std::size_t available = node->content.size() - static_cast<std::size_t>(offset);
    auto first = node->content.begin() + static_cast<std::ptrdiff_t>(offset);
    out.assign(first, first + static_cast<std::ptrdiff_t>(std::min(count, available)));
  }
  lastError = kErrorSuccess;
  return true;
}

// Opens files for deletion and holds them: from here until the handle goes, others can neither
// delete nor rename the file. A loaded image does open; its Delete is what refuses.
Win32Error SimFileSystem::OpenInside(Node& folder, const std::wstring& folderPath, const std::wstring& finalPath,
                                     const std::wstring& name, std::unique_ptr<IOpenEntry>& out) {
  ++counters.openEntry;
  const std::wstring path = folderPath + L"\\" + name;
  if (beforeOpenInside) beforeOpenInside(path);
  if (folder.IsLink() && relativeOpenFollowsLink)
    return OpenEntry(folder.linkTarget + L"\\" + name, EntryKind::File, EntryAccess::Delete, out);
  if (!folder.IsFolder()) return lastError = kErrorPathNotFound;
  auto it = folder.children.find(ToUpperAscii(name));
  if (name.empty() || it == folder.children.end()) return lastError = kErrorFileNotFound;
  Node& node = *it->second;
  if (node.IsFolder() || Denied(deniedDelete, path) || Denied(deniedOpen, path)) return lastError = kErrorAccessDenied;
  if (node.DeleteBarred() || BreaksOplock(path)) return lastError = kErrorSharingViolation;
  // Takes the key from the map and not from the caller's name, so the handle finds its entry again
  // when it deletes or renames.
  out = std::make_unique<SimOpenEntry>(*this, folder.shared_from_this(), it->second, it->first, path,
                                       finalPath + L"\\" + node.NameAt(it->first), true,
                                       Denied(failingSetAttributes, path), true);
  return lastError = kErrorSuccess;
}

// Opened relative to the folder's own handle: the name is looked up in the folder's entries, and a
// link found there is opened as itself.
Win32Error SimFileSystem::OpenEntryInside(Node& folder, const std::wstring& folderPath, const std::wstring& finalPath,
                                          const std::wstring& name, EntryKind kind, EntryAccess access,
                                          std::unique_ptr<IOpenEntry>& out) {
  ++counters.openEntry;
  // The name is joined to the folder's path and must not be able to leave the folder.
  if (!PlainName(name)) return lastError = kErrorInvalidParameter;
  const std::wstring path = folderPath + L"\\" + name;
  if (beforeOpenInside) beforeOpenInside(path);
  // A link is refused outright here, whatever relativeOpenFollowsLink says, so the open cannot end
  // up in another folder.
  if (!folder.IsFolder() || folder.IsLink()) return lastError = kErrorPathNotFound;
  auto it = folder.children.find(ToUpperAscii(name));
  if (it == folder.children.end()) return lastError = kErrorFileNotFound;
  Node& node = *it->second;
  const bool forDelete = ForDelete(access);
  const bool forChange = access == EntryAccess::Change;
  if (kind == EntryKind::File && node.IsFolder()) return lastError = kErrorAccessDenied;
  if (Privileged(access)) ++privilegedOpens;
  if (PermissionsRefuse(path, node, access)) return lastError = kErrorAccessDenied;
  if (forChange && Denied(failingSetAttributes, path)) return lastError = kErrorAccessDenied;
  // Shared for reading and writing only: any handle with DELETE, and any holder that does not share
  // deletion when this one asks for it, refuses the open.
  if (node.deleteOpens > 0 || (forDelete && node.DeleteBarred()) || BreaksOplock(path))
    return lastError = kErrorSharingViolation;
  // Holds the entry for every kind of access, Query too, so others cannot delete it while it is
  // open. Since that hold also stops Reopen for deletion, the caller has to ask for DELETE in this
  // open if it will need it.
  auto entry = std::make_unique<SimOpenEntry>(*this, folder.shared_from_this(), it->second, it->first, path,
                                              finalPath + L"\\" + node.NameAt(it->first), forDelete,
                                              Denied(failingSetAttributes, path), true, forChange);
  entry->Granted(access);
  out = std::move(entry);
  return lastError = kErrorSuccess;
}

}  // namespace kdc::sim
