#include <gtest/gtest.h>

#include <algorithm>

#include "RunFixture.h"
#include "engine/backup/Backup.h"
#include "engine/run/Options.h"
#include "engine/stages/InstalledProducts.h"
#include "engine/stages/InstallerRegistration.h"
#include "platform/preview/PreviewPlatform.h"
#include "platform/sim/SimInstaller.h"

namespace kdc::test {
namespace {

using sim::SimInstaller;
using sim::SimProduct;

const std::wstring kCode = L"{A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F90}";
const std::wstring kOtherCode = L"{11111111-2222-3333-4444-555566667777}";
const std::wstring kUninstall32 = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

SimProduct Registered(const std::wstring& code, const std::wstring& name) {
  SimProduct p;
  p.code = code;
  p.name = name;
  p.publisher = L"Kestrovan, Inc.";
  p.version = L"4.1.0";
  p.installerKeys = true;
  return p;
}

// An entry of a program of its own: its uninstall string has no product code. (The simulated
// installer keys its products by a code all the same; msiexec is never asked for this one.)
SimProduct OwnUninstaller(const std::wstring& keyName, const std::wstring& name, const std::wstring& uninstallString) {
  SimProduct p;
  p.code = L"{00000000-0000-0000-0000-000000000001}";
  p.keyName = keyName;
  p.name = name;
  p.publisher = L"Kestrovan, Inc.";
  p.version = L"4.2";
  p.uninstallString = uninstallString;
  return p;
}

struct RegistrationFixture : RunFixture {
  SimInstaller installer{machine};
  bool Has(const std::wstring& path) { return machine.registry.Exists(RegRoot::LocalMachine, path); }
  bool HasLine(const std::wstring& line) {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  void Drop(const std::wstring& path) {
    sim::SimRegNode* node = machine.registry.Find(RegRoot::LocalMachine, path);
    ASSERT_NE(node, nullptr) << Narrow(path);
    auto& siblings = node->parent->children;
    siblings.erase(std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == node; }));
  }
  // Windows Installer no longer knows the product: its product key is gone, the rest stays.
  void Forget(const std::wstring& code) {
    Drop(std::wstring(kInstallerProductsKey) + L"\\" + PackedProductCode(code));
  }
};

}  // namespace

TEST(InstallerRegistration, PackedProductCode) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"{90120000-0030-0000-0000-0000000FF1CE}", L"00002109030000000000000000F01FEC"},
      {L"{A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F90}", L"4D3C2B1A6F5E817092A3B4C5D6E7F809"},
      {L"{a1b2c3d4-e5f6-0718-293a-4b5c6d7e8f90}", L"4D3C2B1A6F5E817092A3B4C5D6E7F809"},  // any case
      {L"{A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F9}", L""},                                   // one digit short
      {L"{A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F9G}", L""},                                  // not hexadecimal
      {L"A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F90", L""},                                    // no braces
      {L"{A1B2C3D4-E5F6-0718-293A-4B5C6D7E8F90}x", L""},                                 // more than the code
      {L"", L""},
  };
  for (const auto& [code, packed] : cases) EXPECT_EQ(PackedProductCode(code), packed) << Narrow(code);
}

// An entry the installer does not know (1605), or whose cached package and source are gone (1612):
// its whole registration goes, the uninstall entry last, and the run says so.
TEST(InstallerRegistration, ABrokenRegistrationIsRemovedWhole) {
  for (std::uint32_t answer : {1605u, 1612u}) {
    RegistrationFixture f;
    SimProduct broken = Registered(kCode, L"Kestrovan Beta Tool");
    broken.sourceGone = answer == 1612;
    f.installer.Add(broken);
    SimProduct neighbour = Registered(kOtherCode, L"Lumen Viewer");  // another maker's, same upgrade code
    neighbour.publisher = L"Lumen Software";
    f.installer.Add(neighbour);
    if (answer == 1605) f.Forget(kCode);
    if (answer == 1612) f.machine.files.DeleteOneFile(SimInstaller::CachedPackage(broken));

    f.RunToEnd();
    SCOPED_TRACE(answer);
    EXPECT_TRUE(f.HasLine(L"Uninstalling Kestrovan Beta Tool..."));
    EXPECT_TRUE(f.HasLine(L"Removed the broken installer registration of Kestrovan Beta Tool."));
    EXPECT_FALSE(f.installer.IsRegistered(broken));
    EXPECT_FALSE(f.installer.HasInstallerRegistration(broken));
    EXPECT_FALSE(f.machine.files.Exists(SimInstaller::CachedPackage(broken)));
    // The upgrade code still names the other product, so it stays with that product's value.
    EXPECT_TRUE(f.installer.HasInstallerRegistration(neighbour));
    EXPECT_TRUE(f.installer.IsRegistered(neighbour));
    EXPECT_EQ(f.Lines().back(), L"Driver File Cleaner completed successfully.");
    const auto product = std::find_if(f.run.Actions.begin(), f.run.Actions.end(),
                                      [](const ActionRecord& a) { return a.kind == ActionKind::Product; });
    ASSERT_NE(product, f.run.Actions.end());
    EXPECT_EQ(product->result, ActionResult::Done);
    EXPECT_EQ(product->error, std::optional<std::uint32_t>(answer));
  }
}

// The upgrade code goes with its last product; keys of every account's installer data go.
TEST(InstallerRegistration, TheUpgradeCodeGoesWithItsLastProductAndEveryAccountIsCleaned) {
  RegistrationFixture f;
  SimProduct broken = Registered(kCode, L"Kestrovan Beta Tool");
  broken.upgradeCode = L"{99999999-8888-7777-6666-555544443333}";
  f.installer.Add(broken);
  const std::wstring packed = PackedProductCode(kCode);
  const std::wstring otherAccount =
      std::wstring(kInstallerKey) + L"\\UserData\\S-1-5-21-7\\Products\\" + packed;
  f.machine.registry.AddKey(RegRoot::LocalMachine, otherAccount + L"\\InstallProperties");
  f.Forget(kCode);

  f.RunToEnd();
  EXPECT_FALSE(f.installer.HasInstallerRegistration(broken));
  EXPECT_FALSE(f.Has(std::wstring(kInstallerUpgradeCodesKey) + L"\\" + PackedProductCode(broken.upgradeCode)));
  EXPECT_FALSE(f.Has(otherAccount));
  EXPECT_FALSE(f.installer.IsRegistered(broken));
}

// A key that cannot go leaves the registration, its uninstall entry included, and fails the run;
// a product the installer knows whose uninstall failed for another reason is left alone.
TEST(InstallerRegistration, WhatCannotBeRepairedIsAFailure) {
  for (bool denied : {true, false}) {
    RegistrationFixture f;
    SimProduct product = Registered(kCode, L"Kestrovan Beta Tool");
    if (!denied) product.exitCode = 1603;
    f.installer.Add(product);
    const std::wstring packed = PackedProductCode(kCode);
    if (denied) {
      f.Forget(kCode);
      f.machine.registry.Find(RegRoot::LocalMachine, std::wstring(kInstallerFeaturesKey) + L"\\" + packed)
          ->deleteDenied = true;
    }
    f.RunToEnd();
    SCOPED_TRACE(denied);
    EXPECT_TRUE(f.HasLine(denied ? L"Removing the broken installer registration of Kestrovan Beta Tool failed!"
                                 : L"Uninstalling Kestrovan Beta Tool failed! Windows Installer's log: "
                                   L"C:\\ProgramData\\QVRFileCleaner\\Logs\\" +
                                       BackupFolderName(f.run.StartedAt) + L"-uninstall-" + kCode + L".log"));
    EXPECT_TRUE(f.installer.IsRegistered(product));
    EXPECT_TRUE(f.installer.HasInstallerRegistration(product));
    EXPECT_TRUE(f.machine.files.Exists(SimInstaller::CachedPackage(product)));
    EXPECT_EQ(f.Lines().back(), L"Driver File completed with errors!");
    EXPECT_EQ(RunExitCode(f.run), kExitCompletedWithErrors);
  }
}

// LocalPackage is only a value: a file it names outside Windows' own package cache stays.
TEST(InstallerRegistration, OnlyAPackageInTheInstallerCacheIsDeleted) {
  for (const std::wstring named : {L"C:\\Users\\kim\\Documents\\thesis.docx", L"C:\\Windows\\Installer\\..\\win.ini",
                                   L"C:\\Windows\\Installer\\Sub\\x.msi", L"C:\\Windows\\InstallerX\\x.msi"}) {
    RegistrationFixture f;
    SimProduct product = Registered(kCode, L"Kestrovan Beta Tool");
    f.installer.Add(product);
    const std::wstring packed = PackedProductCode(kCode);
    f.Forget(kCode);
    f.machine.registry
        .Find(RegRoot::LocalMachine, std::wstring(kInstallerKey) + L"\\UserData\\S-1-5-18\\Products\\" +
                                         packed + L"\\InstallProperties")
        ->SetString(L"LocalPackage", named);
    f.machine.files.AddFile(named == L"C:\\Windows\\Installer\\..\\win.ini" ? L"C:\\Windows\\win.ini" : named);
    f.RunToEnd();
    EXPECT_TRUE(f.HasLine(L"Removed the broken installer registration of Kestrovan Beta Tool.")) << Narrow(named);
    EXPECT_TRUE(f.machine.files.Exists(named)) << Narrow(named);
  }
}

// The preview foresees the installer's answer for a product it has no registration of, and
// changes nothing.
TEST(InstallerRegistration, APreviewForeseesAnOrphanEntry) {
  RegistrationFixture f;
  SimProduct product = Registered(kCode, L"Kestrovan Beta Tool");
  f.installer.Add(product);
  f.Forget(kCode);
  f.installer.Add(Registered(kOtherCode, L"Kestrovan Known Tool"));
  const auto before = f.machine.registry.AllPaths(RegRoot::LocalMachine);
  PreviewPlatform whatIf(f.os);
  Platform previewOs = whatIf.platform();
  f.run.Preview = true;
  CleanupContext c{previewOs, f.run, f.channel};
  OnProceed(c, &f.dialog, f.dialog, [](std::function<void()> body) { return body(), true; });
  f.dialog.Pump(f.channel);
  EXPECT_TRUE(f.HasLine(L"Would remove the broken installer registration of Kestrovan Beta Tool."));
  EXPECT_FALSE(f.HasLine(L"Would remove the broken installer registration of Kestrovan Known Tool."));
  EXPECT_EQ(f.machine.registry.AllPaths(RegRoot::LocalMachine), before);
  EXPECT_TRUE(f.machine.files.Exists(SimInstaller::CachedPackage(product)));
  EXPECT_TRUE(f.installer.commandLines.empty());
}

// An entry whose own uninstaller is gone is an orphan: the run deletes it. One whose uninstaller is
// there is left to it, named by the check, and is no error.
TEST(OrphanEntries, AnEntryWhoseUninstallerIsGoneIsDeleted) {
  struct Case {
    const char* what;
    std::wstring uninstallString;
    bool programThere, orphan;
  } cases[] = {
      {"gone", L"\"C:\\Program Files (x86)\\Kestrovan\\Sharpline\\uninst.exe\" /S", false, true},
      {"there", L"\"C:\\Program Files (x86)\\Kestrovan\\Sharpline\\uninst.exe\" /S", true, false},
      {"unquoted, gone", L"C:\\Program Files (x86)\\Kestrovan\\Sharpline\\uninst.exe /S", false, true},
      {"found by search", L"rundll32.exe C:\\Gone\\x.dll,Uninstall", false, false},
  };
  for (const auto& c : cases) {
    RegistrationFixture f;
    const SimProduct product = OwnUninstaller(L"Sharpline", L"Kestrovan Sharpline Driver", c.uninstallString);
    f.installer.Add(product);
    if (c.programThere) f.machine.files.AddFile(L"C:\\Program Files (x86)\\Kestrovan\\Sharpline\\uninst.exe");
    f.RunToEnd();
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f.HasLine(L"Removed the orphan uninstall entry of Kestrovan Sharpline Driver: its uninstaller is gone."),
              c.orphan);
    EXPECT_EQ(f.installer.IsRegistered(product), !c.orphan);
    EXPECT_EQ(f.HasLine(L"Still installed (it has its own uninstaller): Kestrovan Sharpline Driver"), !c.orphan);
    EXPECT_TRUE(f.installer.commandLines.empty());  // never run by the cleaner
    EXPECT_EQ(f.run.ErrorCount, 0);
    EXPECT_EQ(f.run.StillInstalled.size(), c.orphan ? 0u : 1u);
  }
}

// The uninstaller lies in a folder the run itself deletes: after the file pass it is gone.
TEST(OrphanEntries, AnUninstallerTheFilePassDeletesMakesAnOrphan) {
  RegistrationFixture f;
  const std::wstring program = L"C:\\Program Files (x86)\\Kestrovan\\Tapwise 4.0\\TpUninst.exe";
  const SimProduct product = OwnUninstaller(L"Tapwise", L"Tapwise 4.0", L"\"" + program + L"\"");
  f.installer.Add(product);
  f.machine.files.AddFile(program);
  f.RunToEnd();
  EXPECT_FALSE(f.machine.files.Exists(program));
  EXPECT_TRUE(f.HasLine(L"Removed the orphan uninstall entry of Tapwise 4.0: its uninstaller is gone."));
  EXPECT_FALSE(f.installer.IsRegistered(product));
}

}  // namespace kdc::test
