// Published driver packages in the real INF folder. Wine 8 differs from Windows here, and those
// paths are tested on the simulated machine: its newdev.dll has no DiUninstallDriverW (removal goes
// through SetupUninstallOEMInfW), SetupGetInfDriverStoreLocationW answers
// ERROR_CALL_NOT_IMPLEMENTED, and with no record of an original name the original-file query
// answers with the INF's own name.
#include <gtest/gtest.h>
#include <windows.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "RealRunFixture.h"
#include "engine/stages/DriverPackages.h"

namespace kdc::test {
namespace {

std::wstring InfFolder() {
  wchar_t windows[MAX_PATH] = {};
  ::GetWindowsDirectoryW(windows, MAX_PATH);
  return std::wstring(windows) + L"\\INF";
}

bool WriteBytes(const std::wstring& path, const std::vector<unsigned char>& bytes) {
  ::CreateDirectoryW(path.substr(0, path.rfind(L'\\')).c_str(), nullptr);
  win32::UniqueFileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

std::vector<unsigned char> Ansi(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<unsigned char> Utf16WithBom(const std::string& ascii) {
  std::vector<unsigned char> bytes = {0xFF, 0xFE};
  for (char c : ascii) bytes.insert(bytes.end(), {static_cast<unsigned char>(c), 0});
  return bytes;
}

std::string Inf(const std::string& provider, const std::string& hardwareId) {
  return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=Image\r\nProvider=%Mfg%\r\n\r\n"
         "[Manufacturer]\r\n%Mfg%=Models,NTamd64\r\n\r\n[Models.NTamd64]\r\n\"Scanner\"=Install, " +
         hardwareId + "\r\n\r\n[Install]\r\n\r\n[Strings]\r\nMfg=\"" + provider + "\"\r\n";
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TEST(Win32DriverStore, TheRunRemovesTheMakersPublishedPackagesOnly) {
  const std::wstring inf = InfFolder();
  ASSERT_TRUE(WriteBytes(inf + L"\\oem90.inf", Utf16WithBom(Inf("Kestrovan, Inc.", "USB\\VID_09C5&PID_0110"))));
  ASSERT_TRUE(WriteBytes(inf + L"\\oem91.inf", Ansi(Inf("Lumen Software", "USB\\VID_04A9&PID_1909"))));
  ASSERT_TRUE(
      WriteBytes(inf + L"\\oem92.inf", Ansi("\xEF\xBB\xBF" + Inf("Corvane Imaging", "usb\\vid_09c5&pid_1500"))));

  RealRunFixture f;
  CleanupContext& c = f.ctx;
  RemoveDriverPackages(c);

  EXPECT_FALSE(Exists(inf + L"\\oem90.inf"));
  EXPECT_TRUE(Exists(inf + L"\\oem91.inf"));
  EXPECT_FALSE(Exists(inf + L"\\oem92.inf"));
  EXPECT_EQ(f.Lines(), (std::vector<std::wstring>{L"Removed driver package: oem90.inf (original name not known)",
                                                  L"Removed driver package: oem92.inf (original name not known)"}));
  EXPECT_EQ(f.run.DoneCount, 2);
  EXPECT_EQ(f.run.ErrorCount, 0);
}

TEST(Win32DriverStore, EachCallAnswersAsTheSeamSays) {
  win32::Win32DriverStore store;
  const std::wstring inf = InfFolder();

  // Wine 8 publishes under the original name, so its own name is the original one here.
  const std::wstring source = L"C:\\kdc-driver-source\\kf110.inf";
  ASSERT_TRUE(WriteBytes(source, Ansi(Inf("Kestrovan, Inc.", "USB\\VID_09C5&PID_0110"))));
  wchar_t published[MAX_PATH] = {};
  ASSERT_TRUE(::SetupCopyOEMInfW(source.c_str(), nullptr, SPOST_PATH, 0, published, MAX_PATH, nullptr, nullptr));
  std::wstring name;
  ASSERT_TRUE(store.OriginalInfName(published, name));
  EXPECT_EQ(name, L"kf110.inf");
  EXPECT_FALSE(store.OriginalInfName(inf + L"\\oem404.inf", name));

  std::wstring storePath = L"untouched";
  if (!store.DriverStoreLocation(published, storePath)) {
    EXPECT_EQ(storePath, L"untouched");
  }

  bool reboot = true;
  if (!store.HasDiUninstallDriver()) {
    EXPECT_EQ(store.DiUninstallDriverW(published, reboot), static_cast<Win32Error>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_FALSE(reboot);
  }

  ASSERT_TRUE(WriteBytes(inf + L"\\oem93.inf", Ansi(Inf("Kestrovan, Inc.", "USB\\VID_09C5&PID_0110"))));
  EXPECT_EQ(store.SetupUninstallOEMInfW(L"oem93.inf"), kErrorSuccess);
  EXPECT_FALSE(Exists(inf + L"\\oem93.inf"));
  EXPECT_NE(store.SetupUninstallOEMInfW(L"oem93.inf"), kErrorSuccess);  // gone already
}

}  // namespace kdc::test
