// Keys any user can make in their own hive with NtCreateKey, run through the cleaner's registry stage
// in a fresh prefix: names with a NUL in them, names of 255 characters, and registry links (one to a
// machine key that must stay, one to its own parent, and a user's brand key made a link).
#include <gtest/gtest.h>

#include <winternl.h>

#include "RealRunFixture.h"
#include "engine/pipeline/Report.h"
#include "engine/stages/RegistryCleanup.h"
#include "platform/win32/SystemLibrary.h"

namespace kdc::test {
namespace {

using NtCreateKeyFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG, PUNICODE_STRING, ULONG, PULONG);
using NtOpenKeyExFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG);

// The key of exactly this counted name below parent (an absolute name when parent is null).
win32::UniqueKey NtKey(HANDLE parent, const std::wstring& name, bool create, ULONG options = 0) {
  UNICODE_STRING counted;
  counted.Buffer = const_cast<PWSTR>(name.data());
  counted.Length = counted.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, parent, nullptr);
  HANDLE key = nullptr;
  const NTSTATUS status =
      create ? win32::NtdllFunction<NtCreateKeyFn>("NtCreateKey")(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr,
                                                                  options, nullptr)
             : win32::NtdllFunction<NtOpenKeyExFn>("NtOpenKeyEx")(&key, KEY_READ, &attributes, REG_OPTION_OPEN_LINK);
  return win32::UniqueKey(status < 0 ? nullptr : static_cast<HKEY>(key));
}

win32::UniqueKey Make(HANDLE parent, const std::wstring& name) { return NtKey(parent, name, true); }

// A link key below parent pointing at the absolute key name target ("\Registry\...").
bool MakeLink(HANDLE parent, const std::wstring& name, const std::wstring& target) {
  win32::UniqueKey link = NtKey(parent, name, true, REG_OPTION_CREATE_LINK);
  return link &&
         ::RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(target.data()),
                          static_cast<DWORD>(target.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool Exists(HANDLE parent, const std::wstring& name) { return static_cast<bool>(NtKey(parent, name, false)); }

std::wstring Counted(const wchar_t* text, std::size_t size) { return std::wstring(text, size); }

const std::wstring kUser = L"S-1-5-21-0-0-0-1000";
const std::wstring kMachineKeep = L"\\Registry\\Machine\\SOFTWARE\\KdcVendor\\Keep";

}  // namespace

TEST(Win32RegistryNames, EveryNameAndLinkAUserCanMake) {
  ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KdcVendor\\Keep\\Child"));
  ASSERT_TRUE(CreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KdcVendor\\Sentinel Pro"));
  ASSERT_TRUE(CreateKey(HKEY_USERS, kUser + L"\\SOFTWARE\\Kestrovan\\KeepMe", 0, L"V", L"stays"));
  win32::UniqueKey user = NtKey(nullptr, L"\\Registry\\User\\" + kUser + L"\\SOFTWARE", false);
  ASSERT_TRUE(user);
  win32::UniqueKey maker = Make(user.get(), L"Kestrovan");
  ASSERT_TRUE(maker);
  const std::wstring keepMeFolioline = Counted(L"KeepMe\0Folioline", 16);
  const std::wstring long255(255, L'A');
  const std::wstring longLine = L"Flicker" + std::wstring(248, L'x');
  ASSERT_TRUE(Make(maker.get(), keepMeFolioline));
  win32::UniqueKey common = Make(maker.get(), L"CommonFiles");
  ASSERT_TRUE(Make(common.get(), Counted(L"\0x", 2)) && Make(common.get(), Counted(L"x\0y", 3)));
  ASSERT_TRUE(Make(maker.get(), long255) && Make(maker.get(), longLine) && Make(maker.get(), L"B Sentinel"));
  ASSERT_TRUE(MakeLink(maker.get(), L"Pagevault", kMachineKeep));
  ASSERT_TRUE(MakeLink(maker.get(), L"Tapwise 4.0", L"\\Registry\\User\\" + kUser + L"\\SOFTWARE\\Kestrovan"));
  ASSERT_TRUE(MakeLink(user.get(), L"Corvane", L"\\Registry\\Machine\\SOFTWARE\\KdcVendor"));
  // What the links do to the calls by name, as measured: they are followed.
  ASSERT_TRUE(KeyExists(HKEY_USERS, kUser + L"\\SOFTWARE\\Kestrovan\\Pagevault\\Child"));

  RealRunFixture f;
  CleanupJob job;
  job.RegistryList = BuildRegistryList();
  CleanupContext& c = f.ctx;
  CleanRegistry(c, job);

  const std::wstring hku = L"HKEY_USERS\\" + kUser + L"\\SOFTWARE\\";
  EXPECT_EQ(f.Lines(), (std::vector<std::wstring>{
                           L"Deleting registry key: " + hku + L"Kestrovan\\CommonFiles",
                           L"Deleting registry link: " + hku + L"Kestrovan\\Pagevault",
                           L"Deleting registry link: " + hku + L"Kestrovan\\Tapwise 4.0",
                           L"Deleting registry key: B Sentinel",
                           L"Deleting registry key: " + longLine,
                           L"Deleting registry key: KeepMe<U+0000>Folioline",
                           hku + L"Corvane is a registry link; nothing is deleted through it.",
                       }));
  EXPECT_EQ(f.run.ErrorCount, 0);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KdcVendor\\Keep\\Child"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KdcVendor\\Sentinel Pro"));
  EXPECT_TRUE(KeyExists(HKEY_USERS, kUser + L"\\SOFTWARE\\Kestrovan\\KeepMe"));
  EXPECT_TRUE(Exists(maker.get(), long255));
  for (const std::wstring& gone : {keepMeFolioline, longLine, std::wstring(L"CommonFiles"), std::wstring(L"Pagevault"),
                                   std::wstring(L"Tapwise 4.0"), std::wstring(L"B Sentinel")})
    EXPECT_FALSE(Exists(maker.get(), gone)) << Narrow(gone);
  EXPECT_TRUE(Exists(user.get(), L"Corvane"));
  // The report keeps the exact name.
  EXPECT_NE(RunReportJson(f.run, {}).find("KeepMe\\u0000Folioline"), std::string::npos);

  // The check after the run follows no link either.
  const RegistryKeysLeft left = FindRegistryKeysLeft(c, job.RegistryList);
  EXPECT_TRUE(left.keys.empty()) << Narrow(left.keys.empty() ? L"" : left.keys.front());
  EXPECT_TRUE(left.unreadable.empty());

  maker.reset();
  user.reset();
  DeleteTree(HKEY_USERS, kUser + L"\\SOFTWARE\\Kestrovan");
  DeleteTree(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KdcVendor");
}

}  // namespace kdc::test
