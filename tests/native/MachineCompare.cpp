/*
 * Reads a simulated machine's files, registry keys and driver packages into sorted maps and
 * reports in words how two such readings differ. ReadMachine takes a reading, and Differences
 * pairs an earlier one with a later one, leaving out the entries and keys its skip argument names.
 * That argument can be built by ChangedBetween from two readings and widened with +=. The readings
 * are copies, so the machine may go on changing between them.
 */
#include "MachineCompare.h"

#include <algorithm>
#include <sstream>

#include "platform/PathText.h"

namespace kdc::test {
namespace {

void ReadKeys(const sim::SimRegNode& node, const std::wstring& path, MachineState& state) {
  // Indexing creates the key's record even when it has no values, so the loss of an empty key
  // still shows.
  auto& values = state.keys[path];
  for (const auto& [folded, value] : node.values) {
    ValueState read;
    sim::SimRegNode::RawOf(value, read.type, read.data);
    // Filed under the name as spelled, not the folded one: a value whose name only changed case is
    // reported once as missing and once as new.
    values[value.name] = read;
  }
  // Deleted nodes can still hang in the tree. They are passed over here and by the callers, so
  // ReadKeys is never started on one.
  for (const auto& child : node.children)
    if (!child->deleted) ReadKeys(*child, path + L"\\" + child->name, state);
}

void ReadRoot(sim::SimRegistry& registry, RegRoot root, const std::wstring& name, MachineState& state) {
  // Reading begins at the root's children, so values set directly on a root are not recorded. A
  // root that is not found adds nothing.
  if (const sim::SimRegNode* node = registry.Find(root, L""))
    for (const auto& child : node->children)
      if (!child->deleted) ReadKeys(*child, name + L"\\" + child->name, state);
}

std::wstring Hex(std::uint64_t value) {
  std::wostringstream text;
  text << L"0x" << std::hex << value;
  return text.str();
}

// How an entry differs, or nothing.
std::wstring EntryChange(const EntryState& was, const EntryState& is) {
  // Only the first difference is told, so a file that became a folder is not also reported for its
  // content. The checks together cover each field of EntryState; a new field needs one here too,
  // while ChangedBetween picks it up through the defaulted ==.
  if (was.folder != is.folder) return is.folder ? L"a folder now" : L"a file now";
  if (was.content != is.content) return L"content differs";
  if (was.attributes != is.attributes) return L"attributes " + Hex(is.attributes) + L", were " + Hex(was.attributes);
  if (was.created != is.created || was.written != is.written || was.accessed != is.accessed) return L"times differ";
  if (was.security != is.security) return L"descriptor " + is.security + L", was " + was.security;
  return {};
}

void CompareValues(const std::wstring& key, const std::map<std::wstring, ValueState>& was,
                   const std::map<std::wstring, ValueState>& is, std::vector<std::wstring>& out) {
  // A value gives at most one line. The type is compared before the data, so equal bytes stored
  // under another type still count as a difference.
  for (const auto& [name, value] : was) {
    auto now = is.find(name);
    if (now == is.end())
      out.push_back(key + L": value \"" + name + L"\" missing");
    else if (now->second.type != value.type)
      out.push_back(key + L": value \"" + name + L"\" of type " + std::to_wstring(now->second.type) + L", was " +
                    std::to_wstring(value.type));
    else if (now->second.data != value.data)
      out.push_back(key + L": value \"" + name + L"\" data differs");
  }
  for (const auto& [name, value] : is)
    if (!was.count(name)) out.push_back(key + L": value \"" + name + L"\" there now, not before");
}

// Walks two sorted maps side by side, leaving out what skip names.
template <class Map, class Skip, class Both>
void Pair(const Map& before, const Map& after, const Skip& skipped, const wchar_t* kind, const Both& both,
          std::vector<std::wstring>& out) {
  // The first pass reports missing paths and hands those found in both maps to the callback; the
  // second adds paths only the later map has. New items therefore follow all the others.
  for (const auto& [path, was] : before) {
    if (skipped(path)) continue;
    auto now = after.find(path);
    if (now == after.end())
      out.push_back(std::wstring(kind) + path + L": missing");
    else
      both(path, was, now->second);
  }
  for (const auto& [path, is] : after)
    if (!skipped(path) && !before.count(path)) out.push_back(std::wstring(kind) + path + L": there now, not before");
}

}  // namespace

bool NotPutBack::Holds(const std::wstring& entry) const {
  // The set matches the exact spelling of one path, while a folder also covers what lies below it.
  // Keys are not looked at here; Differences checks them itself.
  return entries.count(entry) ||
         std::any_of(folders.begin(), folders.end(), [&](const std::wstring& f) { return IsAtOrBelow(entry, f); });
}

MachineState ReadMachine(sim::SimMachine& machine, const std::vector<std::wstring>& hiveFiles) {
  MachineState state;
  sim::SimFileSystem& fs = machine.files;
  for (const auto& path : fs.AllPaths()) {
    EntryState& entry = state.entries[path];
    entry.folder = (fs.AttributesOf(path) & kFileAttributeDirectory) != 0;
    entry.content = fs.ContentOf(path);
    entry.security = fs.SecurityTextOf(path);
    std::unique_ptr<IOpenEntry> open;
    EntryInfo info;
    // Set before the open so that an entry that cannot be opened still has its attributes; Info
    // then supplies the times as well.
    info.attributes = fs.AttributesOf(path);
    if (fs.OpenEntry(path, EntryKind::Folder, EntryAccess::Query, open) == kErrorSuccess) open->Info(info);
    entry.attributes = info.attributes;
    entry.created = info.created, entry.accessed = info.accessed, entry.written = info.written;
  }
  ReadRoot(machine.registry, RegRoot::LocalMachine, L"HKLM", state);
  ReadRoot(machine.registry, RegRoot::Users, L"HKU", state);
  ReadRoot(machine.registry, RegRoot::ClassesRoot, L"HKCR", state);
  ReadRoot(machine.registry, RegRoot::CurrentUser, L"HKCU", state);
  for (const auto& file : hiveFiles) {
    const sim::SimRegNode& hive = machine.registry.AddHiveFile(file);
    // The bar cannot occur in a Windows file name, so these keys never collide with those under
    // HKLM, HKU, HKCR or HKCU.
    for (const auto& child : hive.children)
      if (!child->deleted) ReadKeys(*child, file + L"|" + child->name, state);
  }
  for (const auto& name : machine.driverStore.PublishedNames()) {
    std::wstring original;
    const std::wstring inf = machine.driverStore.InfFolder() + L"\\" + name;
    machine.driverStore.OriginalInfName(inf, original);
    // The published name stays out of the pair, and the original one is put in capitals, so a
    // package added again under another oemN.inf still matches.
    state.packages.insert({ToUpperAscii(original), fs.ContentOf(inf)});
  }
  return state;
}

std::vector<std::wstring> Differences(const MachineState& before, const MachineState& after, const NotPutBack& skip) {
  std::vector<std::wstring> out;
  Pair(
      before.entries, after.entries, [&](const std::wstring& path) { return skip.Holds(path); }, L"",
      [&](const std::wstring& path, const EntryState& was, const EntryState& is) {
        if (std::wstring change = EntryChange(was, is); !change.empty()) out.push_back(path + L": " + change);
      },
      out);
  Pair(
      before.keys, after.keys, [&](const std::wstring& path) { return skip.keys.count(path) != 0; }, L"key ",
      [&](const std::wstring& path, const auto& was, const auto& is) { CompareValues(L"key " + path, was, is, out); },
      out);
  // Name and INF bytes must both agree. A package whose INF changed gives two lines, "not
  // published" for the old and "published now" for the new. The skip argument has no say over
  // packages.
  for (const auto& package : before.packages)
    if (!after.packages.count(package)) out.push_back(L"driver package " + package.first + L": not published");
  for (const auto& package : after.packages)
    if (!before.packages.count(package)) out.push_back(L"driver package " + package.first + L": published now");
  return out;
}

NotPutBack ChangedBetween(const MachineState& before, const MachineState& after) {
  NotPutBack changed;
  // Only items of the earlier reading are walked, so what is new in the later one is not
  // collected, nor are packages. Any field counts: a folder whose write time alone moved is
  // included.
  for (const auto& [path, was] : before.entries)
    if (auto now = after.entries.find(path); now == after.entries.end() || !(now->second == was))
      changed.entries.insert(path);
  for (const auto& [path, was] : before.keys)
    if (auto now = after.keys.find(path); now == after.keys.end() || now->second != was) changed.keys.insert(path);
  return changed;
}

void operator+=(NotPutBack& to, const NotPutBack& more) {
  // The two must be different objects, since a vector cannot insert a range of itself. Folders may
  // end up listed twice, which does not change what Holds answers; the sets drop repeats.
  to.folders.insert(to.folders.end(), more.folders.begin(), more.folders.end());
  to.entries.insert(more.entries.begin(), more.entries.end());
  to.keys.insert(more.keys.begin(), more.keys.end());
}

}  // namespace kdc::test
