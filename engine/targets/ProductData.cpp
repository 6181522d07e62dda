/*
 * Holds the product's name tables as plain data, with no code that runs. The include matters: a
 * const object at namespace scope is private to its source file unless an earlier declaration says
 * extern, as the header's do. Each size is written in both places and must agree; too many entries
 * fail to compile, while too few silently leave empty ones at the end.
 */
#include "engine/targets/ProductData.h"

namespace kdc::product {

// Each code is also used as a folder name: VirtualizedTargets turns KF110 into twain_32\KF110 and
// twain_64\KF110 below the Windows folder, so a new entry widens what is cleaned in every user's
// VirtualStore. Empty entries are skipped there.
const std::array<std::wstring_view, 66> ModelCodeTable = {
    // two letters, three digits
    L"KF110", L"KF120", L"KF130", L"KF150", L"KF210", L"KF220", L"KF250", L"KF310", L"KF320", L"KF410", L"KF420",
    L"KF510", L"KF520", L"KT150", L"KT160", L"KT250", L"KT260", L"KT350", L"KT360", L"KT450", L"KT460", L"KC200",
    L"KC300", L"KC400", L"KC500", L"KC600", L"KC700",
    // two letters, four digits
    L"QD2010", L"QD2020", L"QD2030", L"QD2040", L"QD3010", L"QD3020", L"QD3030", L"QD4010", L"QD4020", L"QD4030",
    L"QD4040", L"QD5010", L"QD5020", L"QD6010", L"QD6020", L"QD7010", L"QD7020", L"QD8010", L"QD8020",
    // one letter, four digits
    L"S1200", L"S1300", L"S1400", L"S1500", L"S1600", L"S2200", L"S2300", L"S2400", L"S2500", L"S2600", L"TRAILX410",
    L"FOLIOB520",          // six letters, three digits
    L"P4400A", L"P4800D",  // one letter, four digits, one letter
    L"FLKR5",              // four letters, one digit
    L"SNTL",               // four letters
    L"CVN410",             // three letters, three digits
    L"KQ910n",             // two letters, three digits, the lower-case letter
    L"TWD",                // from the button manager's initials
    L"ZelTWAIN",           // the maker's own TWAIN data source
};

// For KF110 the first entry names Drivers\KF110_CI.cab and the seventh TpKF110.dll. The flag
// cannot be told from the extension: the Lc and R libraries have it false.
const std::array<NamedFile, 12> ModelFolderFiles = {{
    {L"Drivers\\<code>_CI.cab", false},
    {L"<code>Twds.dll", true},
    {L"<code>Tw.bin", false},
    {L"<code>Ui.dll", true},
    {L"<code>Lc.dll", false},
    {L"<code>R.dll", false},
    {L"Tp<code>.dll", true},  // the button manager's library of the model
    {L"ColorMatch.xml", false},
    {L"KvScanUtil.exe", false},
    // The ".b" copies of three of them.
    {L"<code>Lc.dll.b", false},
    {L"<code>Ui.dll.b", false},
    {L"ColorMatch.xml.b", false},
}};

// Profiles repeats ProfilesFolder in the header; change both together.
const std::array<std::wstring_view, 3> ButtonManagerSubfolders = {L"Help", L"Links", L"Profiles"};

// The star matches any ending, so a shorter stem would take in more folders. Trailhand and Trail
// Hand need an entry each, as neither pattern matches the other spelling.
const std::array<std::wstring_view, 5> ProgramDataPatterns = {
    L"Corvane*", L"Kestrovan Flicker*", L"Kestrovan Trailhand*", L"Kestrovan Trail Hand*", L"Kestrovan QS*",
};

// Unlike the patterns above, these paths include the maker's folder. The first ends in "4", not
// "4.0" as in ButtonManagerFolder.
const std::array<std::wstring_view, 2> RoamingDataFolders = {L"Kestrovan\\Tapwise 4", L"Kestrovan\\Tethermap 4.0"};

// Names as common as index.htm identify nothing by themselves; they count only inside a product's
// profile folder.
const std::array<std::wstring_view, 9> ProfileHelpFiles = {
    L"index.htm", L"buttons.htm", L"setup.htm",   L"scan.htm",    L"styles.css",
    L"front.png", L"panel.png",   L"button1.png", L"button2.png",
};

const std::array<NamedFile, 20> CommonFiles = {{
    {L"KvCore.dll", true},    {L"KvImage.dll", true},    {L"KvTwain.dll", true},    {L"KvWia.dll", true},
    {L"KvOcrLink.dll", true}, {L"KvPdf.dll", true},      {L"KvColor.dll", true},    {L"KvDevice.dll", true},
    {L"KvEvents.dll", true},  {L"KvShellExt.dll", true}, {L"KvUpdate.exe", false},  {L"KvRegister.exe", false},
    {L"KvCore.dat", false},   {L"KvImage.dat", false},   {L"KvLicense.txt", false}, {L"KvLang.dll", false},
    {L"KvRes.dll", false},    {L"KvHelper.exe", false},  {L"KvLog.ini", false},     {L"KvReadme.txt", false},
}};

const std::array<std::wstring_view, 2> ToolkitLibraries = {L"kvgui32.dll", L"kvguictl.dll"};

// TWMONEX.exe must keep matching MonitorProcessPrefix, since Windows does not normally delete a
// program that is still running.
const std::array<NamedFile, 37> ButtonManagerFiles = {{
    {L"Tapwise.dll", true},    {L"TpCore.dll", true},    {L"TpUI.dll", true},      {L"TpButtons.dll", true},
    {L"TpEvents.dll", true},   {L"TpScan.dll", true},    {L"TpPrint.dll", true},   {L"TpMail.dll", true},
    {L"TpFile.dll", true},     {L"TpFax.dll", true},     {L"TpOcr.dll", true},     {L"TpPdf.dll", true},
    {L"TpImage.dll", true},    {L"TpLinks.dll", true},   {L"TpProfile.dll", true}, {L"TpHook.dll", true},
    {L"TpShell.dll", true},    {L"TpWia.dll", true},     {L"TpTwain.dll", true},   {L"TpStill.dll", true},
    {L"TpCloud.dll", true},    {L"TpShare.dll", true},   {L"Tapwise.exe", false},  {L"TWMONEX.exe", false},
    {L"TpSetup.exe", false},   {L"TpProps.exe", false},  {L"Tapwise.chm", false},  {L"TpButtons.chm", false},
    {L"Tapwise.ico", false},   {L"TpFont.ttf", false},   {L"TpLang.dll", false},   {L"TpRes.dll", false},
    {L"TpDefault.tpf", false}, {L"TpConfig.ini", false}, {L"TpReadme.txt", false}, {L"TpLicense.txt", false},
    {L"TpUninst.exe", false},
}};

// Relative names: Pagevault stands for SOFTWARE\Kestrovan\Pagevault and its Wow6432Node twin.
const std::array<std::wstring_view, 3> MakerSubkeys = {L"CommonFiles", L"Pagevault", L"Tapwise 4.0"};

const std::array<std::wstring_view, 6> ProductLines = {
    L"Folioline", L"Corvane 4100", L"Trailhand", L"Flicker", L"Kestrovan QS", L"Sentinel",
};

}  // namespace kdc::product
