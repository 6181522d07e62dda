#pragma once
// Users' profiles on the simulated machine as the profile, hive, repair and restore tests make them:
// a ProfileList entry with its account's name, and keys made in a hive one name at a time.
#include <string>

#include "platform/Registry.h"
#include "platform/sim/SimMachine.h"

namespace kdc::test {

inline constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
// A user's classes hive, below their profile folder.
inline constexpr wchar_t kClassesHiveBelow[] = L"\\AppData\\Local\\Microsoft\\Windows\\UsrClass.dat";

// A profile in ProfileList (its folder as written there, not made) whose account has a name.
inline void AddProfileEntry(sim::SimMachine& machine, const std::wstring& sid, const std::wstring& folder,
                            const std::wstring& account) {
  machine.registry.AddKey(RegRoot::LocalMachine, kProfileList + sid)
      .SetString(L"ProfileImagePath", folder, RegValueType::ExpandString);
  machine.processes.accountNames[sid] = account;
}

// The keys of path ("A\\B\\C") made below from; the last of them.
inline sim::SimRegNode& AddKeyPath(sim::SimRegistry& registry, sim::SimRegNode& from, const std::wstring& path) {
  sim::SimRegNode* node = &from;
  for (std::size_t start = 0, end; start <= path.size(); start = end + 1) {
    end = std::min(path.find(L'\\', start), path.size());
    node = &registry.AddChild(*node, path.substr(start, end - start));
  }
  return *node;
}

}  // namespace kdc::test
