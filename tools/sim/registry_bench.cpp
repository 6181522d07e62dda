// Measures the registry stage on simulated machines: registry calls made and time taken, for a
// typical machine and for a user key crowded with product-line subkeys, where every deletion
// restarts the enumeration. Usage: registry_bench [crowded-key-count]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/stages/RegistryCleanup.h"
#include "engine/targets/ProductData.h"
#include "platform/sim/SimMachine.h"

namespace {

using namespace kdc;

struct Result {
  double ms;
  long long opens, enums, deletes;
  int lines;
};

Result Measure(sim::SimMachine& machine, CleanupJob& job) {
  Platform os = machine.platform();
  RunState run;
  StatusChannel channel;
  channel.InitStatusChannel();
  CleanupContext ctx{os, run, channel};
  auto start = std::chrono::steady_clock::now();
  CleanRegistry(ctx, job);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return {ms, machine.registry.openCalls, machine.registry.enumCalls, machine.registry.deleteCalls, run.DoneCount};
}

void Print(const char* name, const Result& r) {
  std::printf("%-44s %8.2f ms  %7lld opens  %9lld enumerations  %6lld deletions  %5d lines\n", name, r.ms, r.opens,
              r.enums, r.deletes, r.lines);
}

CleanupJob FullList() {
  CleanupJob job;
  job.RegistryList = BuildRegistryList();
  for (auto code : product::ModelCodeTable) job.RegistryList.emplace_back(code);
  return job;
}

}  // namespace

int main(int argc, char** argv) {
  const int crowded = argc > 1 ? std::atoi(argv[1]) : 2000;

  {  // Four hives, the maker's keys in both views with a few model keys and product lines each.
    sim::SimMachine machine;
    CleanupJob job = FullList();
    for (auto view : {sim::RegView::Native, sim::RegView::Wow32})
      for (const wchar_t* name : {L"CommonFiles\\A\\B", L"Pagevault\\Settings", L"Tapwise 4.0\\Profiles", L"KF110"})
        machine.registry.AddKey(RegRoot::LocalMachine, std::wstring(L"SOFTWARE\\Kestrovan\\") + name, view);
    for (const wchar_t* hive : {L".DEFAULT", L"S-1-5-18", L"S-1-5-21-1-2-3-1001", L"S-1-5-21-1-2-3-1002"}) {
      std::wstring user = std::wstring(hive) + L"\\SOFTWARE\\";
      machine.registry.AddKey(RegRoot::Users, user + L"Microsoft\\Windows");
      for (auto line : product::ProductLines)
        machine.registry.AddKey(RegRoot::Users, user + L"Kestrovan\\" + std::wstring(line) + L" 1\\Recent");
      machine.registry.AddKey(RegRoot::Users, user + L"Corvane\\Sentinel 2");
    }
    Print("typical: 4 hives, both views, 69 listed names", Measure(machine, job));
  }
  {  // One user key crowded with product-line subkeys that sort after as many unrelated ones.
    sim::SimMachine machine;
    CleanupJob job = FullList();
    for (int i = 0; i < crowded; ++i) {
      std::wstring user = L"S-1-5-21-1-2-3-1001\\SOFTWARE\\Kestrovan\\";
      machine.registry.AddKey(RegRoot::Users, user + L"Aux " + std::to_wstring(i));
      machine.registry.AddKey(RegRoot::Users, user + L"Scan Flicker " + std::to_wstring(i));
    }
    std::string name = "crowded: " + std::to_string(crowded) + " product-line keys after as many others";
    Print(name.c_str(), Measure(machine, job));
  }
  return 0;
}
