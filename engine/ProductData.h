#pragma once
// The maker's fixed data: model codes, file names, vendor number, product lines. One place, as
// tables; the operations refer to these names only.
#include <array>
#include <string_view>

namespace kdc::product {

// USB vendor number: four hexadecimal digits, the third one a letter.
inline constexpr std::wstring_view ScannerVendorId = L"09C5";
// Found anywhere in an upper-cased publisher or driver provider, it names the maker.
inline constexpr std::wstring_view PublisherMarker = L"KESTROVAN";

// The walk order of the model-code table; the empty entry that ends it is implied by the size.
extern const std::array<std::wstring_view, 66> ModelCodeTable;

// Model-folder block.
inline constexpr std::wstring_view SuffixA = L"Twds";
inline constexpr std::wstring_view SuffixB = L"Tw";  // the first two letters of SuffixA
inline constexpr std::wstring_view SuffixC = L"Ui";
inline constexpr std::wstring_view SuffixD = L"Lc";
inline constexpr std::wstring_view SuffixE = L"R";
inline constexpr std::wstring_view ButtonManagerModelPrefix = L"Tp";
inline constexpr std::wstring_view ColourCalibrationFile = L"ColorMatch.xml";
inline constexpr std::wstring_view ModelProgramFile = L"KvScanUtil.exe";
inline constexpr std::wstring_view SharedModelLibrary = L"KvModel.dll";

// Button-manager profile files of one product.
extern const std::array<std::wstring_view, 9> ProfileHelpFiles;
inline constexpr std::wstring_view ProfileExtension = L".tpf";

struct NamedFile {
  std::wstring_view name;
  bool unregister;  // carries "*"
};

extern const std::array<NamedFile, 20> CommonFiles;          // in Common Files\Kestrovan
extern const std::array<std::wstring_view, 2> ToolkitLibraries;  // in the system folder(s)
extern const std::array<NamedFile, 37> ButtonManagerFiles;   // in Tapwise 4.0

// Registry.
extern const std::array<std::wstring_view, 6> ProductLines;

}  // namespace kdc::product
