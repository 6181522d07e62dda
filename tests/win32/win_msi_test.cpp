// A real package of the maker's, installed by Wine's msiexec, found and silently uninstalled by
// the stage. The prefix is prepared by win_msi_uninstall.sh, which names the product in
// KDC_MSI_PRODUCT_CODE; in a prefix without it the test has nothing to work on and is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "RealRunFixture.h"
#include "engine/safety/WindowsFolders.h"
#include "engine/stages/InstalledProducts.h"

namespace kdc::test {
namespace {

const std::wstring kDriverFile = L"C:\\Program Files (x86)\\Kestrovan\\QS Driver\\readme.txt";
const std::wstring kDriverKey = L"SOFTWARE\\Wow6432Node\\Kestrovan\\QS Driver";
const std::wstring kUninstall32 = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

bool FileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TEST(Win32Msi, InstalledPackageIsFoundAndUninstalled) {
  const char* named = std::getenv("KDC_MSI_PRODUCT_CODE");
  if (!named) GTEST_SKIP() << "needs the prefix that win_msi_uninstall.sh prepares";
  const std::wstring code(named, named + std::strlen(named));
  const char* keptNamed = std::getenv("KDC_MSI_KEPT_CODE");
  const std::wstring kept = keptNamed ? std::wstring(keptNamed, keptNamed + std::strlen(keptNamed)) : L"";
  // A 32-bit package on a 64-bit Windows: its entry and its key are in the 32-bit view.
  ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstall32 + code));
  ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kDriverKey));
  ASSERT_TRUE(FileExists(kDriverFile));

  RealRunFixture f;
  std::wstring unused;
  f.run.WindowsIs64Bit = IsWow64Windows(f.os.folders, &unused);
  ASSERT_TRUE(f.run.WindowsIs64Bit);
  CleanupContext& c = f.ctx;
  CleanupJob job;
  job.Products = ListInstalledProducts(c);
  // Version 10.2.0 qualifies; the 3.9 package of the same maker does not.
  ASSERT_EQ(job.Products.size(), 1u);
  EXPECT_EQ(job.Products[0].name, L"Kestrovan QS Scanner Driver");
  EXPECT_EQ(job.Products[0].code, code);

  std::wstring system;
  ASSERT_TRUE(GetSystemFolder(f.os.folders, system));
  UninstallProducts(c, system, job);
  EXPECT_EQ(f.Lines(), (std::vector<std::wstring>{L"Uninstalling Kestrovan QS Scanner Driver...",
                                                  L"Uninstalling Kestrovan QS Scanner Driver completed."}));
  EXPECT_EQ(f.run.DoneCount, 1);
  EXPECT_EQ(f.run.ErrorCount, 0);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kUninstall32 + code));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kDriverKey));
  EXPECT_FALSE(FileExists(kDriverFile));
  if (!kept.empty()) {
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kUninstall32 + kept));
  }
}

}  // namespace kdc::test
