#pragma once
// The maker's fixed data: model codes, file and folder names, registry keys, the monitor, vendor
// number, product lines. One place, as tables; the operations refer to these names only.
// Tests: native/DriverFilesTest.cpp, native/TargetCatalogueTest.cpp.
#include <array>
#include <string_view>

namespace kdc::product {

// USB vendor number: four hexadecimal digits, the third one a letter.
inline constexpr std::wstring_view ScannerVendorId = L"09C5";
// Found anywhere in an upper-cased publisher or driver provider, it names the maker.
inline constexpr std::wstring_view PublisherMarker = L"KESTROVAN";

// The walk order of the model-code table; the empty entry that ends it is implied by the size.
extern const std::array<std::wstring_view, 66> ModelCodeTable;

// Model folders. In the names below "<code>" stands for the model code; no file name can hold "<".
inline constexpr std::wstring_view ModelCodeMark = L"<code>";
struct NamedFile {
  std::wstring_view name;
  bool unregister;  // carries "*"
};
// The files of one model's folder (Program Files\Kestrovan\<code>), in removal order.
extern const std::array<NamedFile, 12> ModelFolderFiles;
// The model's numbered programs, such as KF110Tw_0003_1.exe, in its folder.
inline constexpr std::wstring_view NumberedModelPrograms = L"<code>Tw_nnnn_n.exe";
// A folder under Program Files\Kestrovan is an installed model's when it holds this file.
inline constexpr std::wstring_view ModelInfFile = L"Drivers\\<code>.inf";
// Below Common Files: a model's cabinet and its shared per-model library.
inline constexpr std::wstring_view CommonModelCabinet = L"Kestrovan\\<code>_CI.cab";
inline constexpr std::wstring_view SharedModelLibrary = L"Kestrovan\\Common\\<code>\\KvModel.dll";

// Folders. The maker's folder has the same name below Program Files, both AppData folders and
// ProgramData.
inline constexpr std::wstring_view MakerFolder = L"Kestrovan";
inline constexpr std::wstring_view CommonFilesFolder = L"Common Files\\Kestrovan";   // below Program Files
inline constexpr std::wstring_view ButtonManagerFolder = L"Kestrovan\\Tapwise 4.0";  // below Program Files
extern const std::array<std::wstring_view, 3> ButtonManagerSubfolders;
inline constexpr std::wstring_view ProfilesFolder = L"Profiles";           // below the button manager's folder
inline constexpr std::wstring_view TwainDataFolder = L"Kestrovan\\TWAIN";  // below Local AppData
extern const std::array<std::wstring_view, 5> ProgramDataPatterns;         // below ProgramData\Kestrovan
extern const std::array<std::wstring_view, 2> RoamingDataFolders;          // below Roaming AppData

// Button-manager profile files of one product.
extern const std::array<std::wstring_view, 9> ProfileHelpFiles;
inline constexpr std::wstring_view ProfileExtension = L".tpf";

extern const std::array<NamedFile, 20> CommonFiles;              // in Common Files\Kestrovan
extern const std::array<std::wstring_view, 2> ToolkitLibraries;  // in the system folder(s)
extern const std::array<NamedFile, 37> ButtonManagerFiles;       // in Tapwise 4.0

// Registry. The maker's keys below HKEY_LOCAL_MACHINE and below each user's hive.
inline constexpr std::wstring_view MakerKey = L"SOFTWARE\\Kestrovan";
inline constexpr std::wstring_view MakerKey32 = L"SOFTWARE\\Wow6432Node\\Kestrovan";
inline constexpr std::wstring_view BrandKey = L"SOFTWARE\\Corvane";  // in user hives only
// In a user's classes hive: the copies Windows keeps of the machine's maker keys for an old 32-bit
// program that wrote to them without the rights to.
inline constexpr std::array<std::wstring_view, 2> VirtualStoreMakerKeys = {
    L"VirtualStore\\MACHINE\\SOFTWARE\\Kestrovan", L"VirtualStore\\MACHINE\\SOFTWARE\\WOW6432Node\\Kestrovan"};
extern const std::array<std::wstring_view, 3> MakerSubkeys;  // always deleted below the maker's keys
extern const std::array<std::wstring_view, 6> ProductLines;

// The button manager's monitor: its service, and the start of its program's file name.
inline constexpr std::wstring_view MonitorServiceName = L"Tapwise 4.0 Monitor";
inline constexpr std::wstring_view MonitorProcessPrefix = L"TWMONEX";

}  // namespace kdc::product
