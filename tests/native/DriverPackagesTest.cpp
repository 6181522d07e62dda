/*
 * Checks the removal of a scanner maker's driver packages from the bottom up. Raw INF bytes are
 * decoded to text, the text gives a provider and hardware IDs, these decide who owns the package,
 * and the stage then removes what is the maker's own. The first tests call each of those steps
 * directly on tables of cases. The later ones plant packages in a simulated driver store, run the
 * stage or a whole run, and compare the posted lines, the recorded removal calls and the run's
 * counters.
 */
#include <gtest/gtest.h>

#include "RunFixture.h"
#include "engine/formats/InfText.h"
#include "engine/run/Options.h"
#include "engine/stages/DriverPackages.h"
#include "platform/sim/SimInstaller.h"

namespace kdc::test {
namespace {

// One byte per character and no terminator. A literal passed here ends at its first NUL, so
// samples with zero bytes are written as byte lists instead.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

const std::wstring kInf = L"C:\\Windows\\INF\\";

// A package fixture: the simulated machine's driver store and the lines the stage posted.
struct PackageFixture : RunFixture {
  sim::SimDriverStore& store = machine.driverStore;
  // Runs this stage alone. The lines pass through the channel, so the dialog must be pumped before
  // Lines() is read.
  std::vector<std::wstring> RunStage() {
    CleanupContext c = ctx();
    RemoveDriverPackages(c);
    dialog.Pump(channel);
    return Lines();
  }
  // Tells only that the name is still in the INF folder; a folder of that name counts too, as
  // oem9.inf below relies on.
  bool Published(const wchar_t* name) { return machine.files.Exists(kInf + name); }
};

}  // namespace

// A byte-order mark settles the encoding: malformed bytes after a UTF-8 mark are refused, not read
// again as ANSI. Without a mark, valid UTF-8 wins and other bytes are taken as ANSI, so a lone E9
// becomes U+00E9. Zero bytes without a mark are refused, although they would pass as UTF-8. The
// surrogate pair D83D DE00 is U+1F600, which is two units where wchar_t has 16 bits and one where
// it is wider.
TEST(InfText, DecodesTheEncodingsSetupReadsAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool ok;
    std::wstring text;
  } cases[] = {
      {"UTF-16LE with its mark, a pair of surrogates too",
       {0xFF, 0xFE, 'P', 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE},
       true,
       std::wstring(L"P\u00E9") +
           (sizeof(wchar_t) == 2 ? std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)} : std::wstring(1, wchar_t(0x1F600)))},
      {"UTF-8 with its mark", {0xEF, 0xBB, 0xBF, 'a', 0xC3, 0xA9}, true, L"a\u00E9"},
      {"UTF-8 without a mark", {'a', 0xE2, 0x82, 0xAC}, true, L"a\u20AC"},
      {"ANSI: bytes that are no UTF-8", {'a', 0xE9, 'b'}, true, L"a\u00E9b"},
      {"empty", {}, true, L""},
      {"UTF-16LE cut in the middle of a character", {0xFF, 0xFE, 'P', 0, 'x'}, false, L""},
      {"UTF-16 without its mark", {'P', 0, 'r', 0}, false, L""},
      {"UTF-16BE", {0xFE, 0xFF, 0, 'P'}, false, L""},
      {"malformed UTF-8 after its mark", {0xEF, 0xBB, 0xBF, 'a', 0xC3}, false, L""},
      {"overlong UTF-8 after its mark", {0xEF, 0xBB, 0xBF, 0xC0, 0xAF}, false, L""},
  };
  for (const auto& c : cases) {
    // The old text shows whether the decoder writes its result: an empty file succeeds and must
    // leave an empty string, not this one.
    std::wstring text = L"stale";
    EXPECT_EQ(DecodeInfText(c.bytes, text), c.ok) << c.what;
    // After a refusal the text is not compared, so callers can count on it only when the decoder
    // returned true.
    if (c.ok) {
      EXPECT_EQ(text, c.text) << c.what;
    }
  }
}

// A [Manufacturer] entry names a model section, by its value or, without an equals sign, by the
// entry itself. Sections called M or M.something then count for M, but MX does not. In a model
// line the first value is the install section and the rest are IDs: "Inst, USB\VID_09C5&PID_0110,
// USB\Class_06" gives two. IDs are expected in order, and damage costs only what can no longer be
// reached: a provider already read stays.
TEST(InfText, ReadsProviderAndModelHardwareIds) {
  struct Case {
    const char* what;
    std::wstring text;
    std::wstring provider;
    std::vector<std::wstring> ids;
  } cases[] = {
      {"tokens through [Strings], any case of names, decorated model sections",
       L"[version]\nPROVIDER = %Mfg%\n[MANUFACTURER]\n%Mfg% = Kv, NTamd64, NTx86\n"
       L"[Kv.NTamd64]\n%Dev% = Inst, USB\\VID_09C5&PID_0110, "
       L"USB\\Class_06\n[kv.ntx86]\n%Dev%=Inst,USB\\VID_09C5&PID_0111\n"
       L"[strings]\nmfg = \"Kestrovan, Inc.\"\nDev=\"KF110\"\n",
       L"Kestrovan, Inc.",
       {L"USB\\VID_09C5&PID_0110", L"USB\\Class_06", L"USB\\VID_09C5&PID_0111"}},
      {"a localised [Strings] only fills what [Strings] lacks; %% is one percent sign",
       L"[Version]\r\nProvider=%P%\r\n[Strings.0407]\r\nP=\"Kestrovan GmbH\"\r\n[Strings.0409]\r\nP=Other\r\n"
       L"[Manufacturer]\r\nM\r\n[M]\r\nx=i,\"100%%\"\r\n",
       L"Kestrovan GmbH",
       {L"100%"}},
      {"comments go, a semicolon inside quotes stays, an unknown token stays as written",
       L"[Version]\nProvider=\"Lumen; Kestrovan\" ; Kestrovan\n[Manufacturer]\n%Unknown%=M ; ,Kv\n"
       L"[M]\nx=i,USB\\VID_04A9 ; ,USB\\VID_09C5\n[Kv]\nx=i,USB\\VID_09C5\n",
       L"Lumen; Kestrovan",
       {L"USB\\VID_04A9"}},
      {"a backslash at the end of a line continues it",
       L"[Version]\nProvider=Lumen\n[Manufacturer]\nx=M\n[M]\nx=i,\\\n  USB\\VID_09C5&PID_1,\\\nUSB\\VID_09C5&PID_2\n",
       L"Lumen",
       {L"USB\\VID_09C5&PID_1", L"USB\\VID_09C5&PID_2"}},
      {"only model sections count, not sections named like them nor other sections",
       L"[Version]\nProvider=Lumen\n[Manufacturer]\nx=M\n[MX]\nx=i,USB\\VID_09C5\n[ControlFlags]\n"
       L"ExcludeFromSelect=USB\\VID_09C5\n[M.NTamd64.10.0]\nx=i,USB\\VID_04A9\n",
       L"Lumen",
       {L"USB\\VID_04A9"}},
      {"damaged: a header without its bracket takes what follows out of every section",
       L"[Version]\nProvider=Lumen\n[Manufacturer\nx=M\n[M]\nx=i,USB\\VID_09C5\n",
       L"Lumen",
       {}},
      {"damaged: cut off in the middle", L"[Version]\nProvider=%Mf", L"%Mf", {}},
      {"no sections at all", L"Provider=Kestrovan\n\x01\x02garbage", L"", {}},
  };
  for (const auto& c : cases) {
    const InfFacts facts = ReadInfFacts(c.text);
    EXPECT_EQ(facts.provider, c.provider) << c.what;
    EXPECT_EQ(facts.hardwareIds, c.ids) << c.what;
  }
}

// A 16 MB file may hold a million sections and a million manufacturer entries: comparing each
// with each would take 10^12 steps. Counted, not timed.
TEST(InfText, ManySectionsAndManufacturerEntriesCostALookUpEach) {
  constexpr int kEach = 200000;
  std::wstring text = L"[Version]\nProvider=Lumen\n[Manufacturer]\n";
  for (int i = 0; i < kEach; ++i) text += L"x=M" + std::to_wstring(i) + L",NTamd64\n";
  // The sections exist only in their decorated form, so the plain name is never found and each
  // entry has to reach its section through the decoration.
  for (int i = 0; i < kEach; ++i) text += L"[M" + std::to_wstring(i) + L".NTamd64]\nx=i,USB\\VID_09C5\n";
  std::uint64_t comparisons = 0;
  const InfFacts facts = ReadInfFacts(text, &comparisons);
  // Every section must have given its ID; otherwise a low count could come from work left out.
  EXPECT_EQ(facts.hardwareIds.size(), static_cast<std::size_t>(kEach));
  // About 2 x log2(200 000) per insertion and per look-up, two look-ups per decorated section: some
  // 6 x 18 per pair, against the 200 000 per section of comparing each with each.
  EXPECT_LT(comparisons, 120ull * kEach);
}

// IDs matter only when the provider is not the maker. USB\Class_06 names no vendor and so does not
// make a package shared, while a second vendor's ID does. The vendor number must end after its
// four digits, so VID_09C50 is another vendor, and the USBPRINT and PCI prefixes do not count.
TEST(DriverPackages, OwnerByProviderOrByTheMakersUsbVendorAlone) {
  struct Case {
    std::wstring provider;
    std::vector<std::wstring> ids;
    PackageOwner owner;
  } cases[] = {
      {L"kestrovan imaging", {}, PackageOwner::Maker},
      {L"Kestrovan, Inc.", {L"USB\\VID_04A9&PID_1"}, PackageOwner::Maker},  // the provider decides
      {L"KESTROVA", {}, PackageOwner::Other},
      {L"Corvane", {L"usb\\vid_09c5&pid_0110&mi_00", L"USB\\Class_06"}, PackageOwner::Maker},
      {L"Corvane", {L"USB\\VID_09C5"}, PackageOwner::Maker},
      {L"Corvane", {L"USB\\VID_09C50&PID_1", L"USBPRINT\\VID_09C5", L"PCI\\VEN_09C5"}, PackageOwner::Other},
      {L"Generic Scan", {L"USB\\VID_09C5&PID_1", L"USB\\VID_04A9&PID_2"}, PackageOwner::SharedWithOtherMakers},
      {L"Lumen", {L"USB\\VID_04A9&PID_2"}, PackageOwner::Other},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OwnerOf({c.provider, c.ids}), c.owner) << std::string(c.provider.begin(), c.provider.end());
}

// Kept and skipped packages are reported before the first removal although oem3.inf sorts ahead of
// them, so the files are judged before any is removed. Another maker's package, such as oem12.inf,
// is left without a line.
TEST(DriverPackages, RemovesTheMakersPackagesAndLeavesEveryOtherFile) {
  PackageFixture f;
  f.store.Add(L"oem3.inf", L"kf110.inf", L"Kestrovan, Inc.", {L"USB\\VID_09C5&PID_0110"});
  f.store.Add(L"OEM5.INF", L"", L"KESTROVAN CORP.", {}, sim::InfEncoding::Ansi);  // Windows kept no original
  f.store.Add(L"oem7.inf", L"kvscan.inf", L"Corvane", {L"usb\\vid_09c5&pid_1500"}, sim::InfEncoding::Utf8)
      .inDriverStore = false;  // its name comes from the recorded original only
  f.store.Add(L"oem12.inf", L"lumen.inf", L"Lumen Software", {L"USB\\VID_04A9&PID_1909"},
              sim::InfEncoding::Utf8WithBom);
  f.store.Add(L"oem15.inf", L"generic.inf", L"Generic Scan", {L"USB\\VID_09C5&PID_1", L"USB\\VID_04A9&PID_1"});
  f.store.AddRaw(L"oem20.inf", L"", Bytes("[Version]\r\nProvider=Kestrovan\r\n"));
  // Its text names the maker, so only the refused read keeps this package from being removed.
  f.machine.files.deniedRead.insert(kInf + L"oem20.inf");
  f.store.AddRaw(L"oem21.inf", L"", {'[', 0, 'V', 0});                                     // UTF-16 without its mark
  // This still decodes as text, but the provider stays "%Mf", which is not the maker; the package
  // is therefore left silently rather than reported as skipped.
  f.store.AddRaw(L"oem22.inf", L"", Bytes("[Version]\r\nProvider=%Mf"));                   // cut off
  // 16,777,217 bytes, one more than 16 MB, so it falls just past the limit.
  f.store.AddRaw(L"oem23.inf", L"", std::vector<std::uint8_t>((16u << 20) + 1, 'x'));      // beyond any INF
  f.machine.files.AddFile(kInf + L"kf110.inf", Bytes("[Version]\nProvider=Kestrovan\n"));  // not published
  // Like kf110.inf, it names the maker as provider but is not "oem", digits and ".inf", so it must
  // be left alone.
  f.machine.files.AddFile(kInf + L"oem3x.inf", Bytes("[Version]\nProvider=Kestrovan\n"));
  f.machine.files.AddFolder(kInf + L"oem9.inf");

  EXPECT_EQ(f.RunStage(), (std::vector<std::wstring>{
                              L"Kept driver package oem15.inf (generic.inf): it also serves other makers' devices.",
                              L"Skipped driver package oem20.inf: its INF file cannot be read.",
                              L"Skipped driver package oem21.inf: its INF file is not text.",
                              L"Skipped driver package oem23.inf: its INF file is larger than 16 MB.",
                              L"Removed driver package: oem3.inf (kf110.inf)",
                              L"Removed driver package: OEM5.INF (original name not known)",
                              L"Removed driver package: oem7.inf (kvscan.inf)",
                          }));
  // The call gets the published name in the case it has on disk, not the original name shown in
  // brackets.
  EXPECT_EQ(f.store.removals, (std::vector<std::wstring>{L"DiUninstallDriverW oem3.inf", L"DiUninstallDriverW OEM5.INF",
                                                         L"DiUninstallDriverW oem7.inf"}));
  for (const wchar_t* kept : {L"oem12.inf", L"oem15.inf", L"oem20.inf", L"oem21.inf", L"oem22.inf", L"oem23.inf",
                              L"kf110.inf", L"oem3x.inf", L"oem9.inf"})
    EXPECT_TRUE(f.Published(kept)) << std::string(kept, kept + wcslen(kept));
  EXPECT_EQ(f.run.DoneCount, 3);
  EXPECT_EQ(f.run.ErrorCount, 0);  // a file left unread is reported, not a failed removal
  EXPECT_FALSE(f.run.RestartRequired);
}

// Before Windows 10 1703, and under Wine 8, newdev.dll has no DiUninstallDriverW; Wine 8 also
// answers SetupGetInfDriverStoreLocationW with ERROR_CALL_NOT_IMPLEMENTED.
TEST(DriverPackages, WithoutDiUninstallDriverTheOlderCallRemovesThePublishedInf) {
  PackageFixture f;
  f.store.diUninstallExported = false;
  // With the store location unavailable, kf110.inf can still be named from the recorded original;
  // oem4.inf has none and is reported as not known.
  f.store.storeLocationImplemented = false;
  f.store.Add(L"oem3.inf", L"kf110.inf", L"Kestrovan, Inc.", {});
  f.store.Add(L"oem4.inf", L"", L"Kestrovan, Inc.", {});
  EXPECT_EQ(f.RunStage(), (std::vector<std::wstring>{L"Removed driver package: oem3.inf (kf110.inf)",
                                                     L"Removed driver package: oem4.inf (original name not known)"}));
  // Each recorded removal starts with the name of the call used, which proves that the fallback
  // was taken.
  EXPECT_EQ(f.store.removals,
            (std::vector<std::wstring>{L"SetupUninstallOEMInfW oem3.inf", L"SetupUninstallOEMInfW oem4.inf"}));
  EXPECT_EQ(f.run.DoneCount, 2);
}

// Neither a failure nor a needed restart stops the loop: oem4.inf follows a failed package and
// oem6.inf one that wants a restart. Error 5 is shown in decimal, the large setup code in
// hexadecimal.
TEST(DriverPackages, FailureIsCountedAndANeededRestartMakesTheRestartRequired) {
  PackageFixture f;
  f.store.Add(L"oem3.inf", L"kf110.inf", L"Kestrovan", {}).removeError = kErrorAccessDenied;
  f.store.Add(L"oem4.inf", L"kf120.inf", L"Kestrovan", {}).restartNeeded = true;
  f.store.Add(L"oem6.inf", L"kf130.inf", L"Kestrovan", {});
  f.store.Add(L"oem7.inf", L"kf140.inf", L"Kestrovan", {}).removeError = 0xE0000235;  // ERROR_IN_WOW64
  EXPECT_EQ(f.RunStage(),
            (std::vector<std::wstring>{L"Removing driver package oem3.inf (kf110.inf) failed! Error 5.",
                                       L"Removed driver package: oem4.inf (kf120.inf); Windows must restart to finish.",
                                       L"Removed driver package: oem6.inf (kf130.inf)",
                                       L"Removing driver package oem7.inf (kf140.inf) failed! Error 0xE0000235."}));
  EXPECT_TRUE(f.Published(L"oem3.inf"));
  EXPECT_EQ(f.run.DoneCount, 2);
  EXPECT_EQ(f.run.ErrorCount, 2);
  EXPECT_TRUE(f.run.RestartRequired);
  EXPECT_EQ(RunExitCode(f.run), kExitCompletedWithErrors);  // errors outrank the restart
}

TEST(DriverPackages, RunRemovesThemAfterTheUninstallsAndBeforeTheFileLists) {
  PackageFixture f;
  sim::SimInstaller installer(f.machine);
  sim::SimProduct product{.code = L"{6F0A1D2B-3C4D-4E5F-8A9B-0C1D2E3F4A5B}",
                          .name = L"KF110 Driver",
                          .publisher = L"Kestrovan",
                          .version = L"4.2"};
  // The uninstall deletes this INF before the stage looks, so the stage must neither try oem3.inf
  // nor report it.
  product.files = {kInf + L"oem3.inf"};  // its uninstaller takes its own package
  installer.Add(product);
  f.store.Add(L"oem3.inf", L"kf110.inf", L"Kestrovan", {});
  f.store.Add(L"oem4.inf", L"kf120.inf", L"Kestrovan", {});
  f.RunToEnd();
  const auto lines = f.Lines();
  // A line that is missing gives lines.size(), which is why the position of the removal is
  // asserted before others are compared with it.
  auto at = [&](const std::wstring& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  const auto removed = at(L"Removed driver package: oem4.inf (kf120.inf)");
  ASSERT_LT(removed, static_cast<long>(lines.size()));
  EXPECT_LT(at(L"Uninstalling KF110 Driver completed."), removed);
  // Directly next to each other: no other line may come between the last removal and the start of
  // the file lists.
  EXPECT_EQ(at(L"Getting AppData file list..."), removed + 1);
  EXPECT_EQ(f.store.removals, std::vector<std::wstring>{L"DiUninstallDriverW oem4.inf"});
}

}  // namespace kdc::test
