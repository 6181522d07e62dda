#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "RunFixture.h"
#include "engine/pipeline/Report.h"
#include "engine/run/Options.h"
#include "engine/safety/WindowsFolders.h"

namespace kdc::test {

// The 32-bit program's choice on each machine Windows runs on.
TEST(WindowsFolders, TheLauncherRunsTheProgramTheMachineCanRun) {
  struct Case {
    bool is64Bit;
    MachineAnswer machine;
    ProgramChoice choice;
  } cases[] = {
      {false, {kMachineI386, false}, ProgramChoice::ThisProgram},
      {true, {kMachineAmd64, true}, ProgramChoice::X64Program},
      {true, {kMachineArm64, true}, ProgramChoice::X64Program},     // Windows 11: x64 emulation
      {true, {kMachineArm64, false}, ProgramChoice::X64CannotRun},  // Windows 10 on ARM64
      {true, {kMachineUnknown, false}, ProgramChoice::X64Program},  // as before the question was asked
  };
  for (const auto& c : cases) {
    sim::SimFolders folders(c.is64Bit);
    folders.machine = c.machine;
    EXPECT_EQ(ChooseProgram(folders), c.choice) << c.machine.native;
  }
}

TEST(WindowsFolders, TheReportNamesTheMachine) {
  RunFixture f;
  f.machine.folders.machine = {kMachineArm64, true};
  f.RunToEnd();
  const auto report = nlohmann::json::parse(RunReportJson(f.run, {L"1.0.0.0", L"PC-7", RunExitCode(f.run)}));
  EXPECT_EQ(report["machine"], "ARM64");
}

}  // namespace kdc::test
