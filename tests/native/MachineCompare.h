#pragma once
// Everything of a simulated machine's disk and registry that a run may remove and a restore must
// give back, read whole, and the items in which two readings differ.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/SimMachine.h"

namespace kdc::test {

struct EntryState {
  bool folder = false;
  std::vector<std::uint8_t> content;
  std::uint32_t attributes = 0;
  std::uint64_t created = 0, accessed = 0, written = 0;
  std::wstring security;  // the descriptor as SDDL text
  bool operator==(const EntryState&) const = default;
};

struct ValueState {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const ValueState&) const = default;
};

struct MachineState {
  std::map<std::wstring, EntryState> entries;  // every file and folder, by its path as named
  // Every key with its values by name: "HKLM\...", "HKU\...", and the keys of hive files that are not
  // loaded as "<hive file>|<path>".
  std::map<std::wstring, std::map<std::wstring, ValueState>> keys;
  // The published driver packages: the name each was published from and its INF's bytes. Windows
  // chooses the published name (oemN.inf) anew when a package is added again.
  std::multiset<std::pair<std::wstring, std::vector<std::uint8_t>>> packages;
};

// What a run removes that no backup holds, so a restore cannot put it back: left out of a
// comparison on both sides. Everything else must be as it was.
struct NotPutBack {
  std::vector<std::wstring> folders;  // these folders and everything below them (no case)
  std::set<std::wstring> entries;     // exactly these files and folders (as named)
  std::set<std::wstring> keys;        // exactly these keys (as MachineState names them)
  bool Holds(const std::wstring& entry) const;
};

// hiveFiles: users' hive files on the disk, read whether loaded or not.
MachineState ReadMachine(sim::SimMachine& machine, const std::vector<std::wstring>& hiveFiles);

// Each item that differs, in the order of the paths, in words ("<path>: missing").
std::vector<std::wstring> Differences(const MachineState& before, const MachineState& after, const NotPutBack& skip);

// The items present in before and missing from or changed in after: what happened in between.
NotPutBack ChangedBetween(const MachineState& before, const MachineState& after);
void operator+=(NotPutBack& to, const NotPutBack& more);

}  // namespace kdc::test
