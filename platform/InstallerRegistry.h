#pragma once
// Where Windows keeps its installed products in the registry (the uninstall list and Windows
// Installer's own keys), and how Windows Installer names a product there: the product code packed.
// The cleaner and the simulated installer both write and read them.
#include <string>

#include "platform/PathText.h"

namespace kdc {

// Below HKEY_LOCAL_MACHINE. The uninstall list in both views; Windows Installer's keys are the same
// in both.
inline constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr const wchar_t* kUninstallKey32 =
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr const wchar_t* kInstallerProductsKey = L"SOFTWARE\\Classes\\Installer\\Products";
inline constexpr const wchar_t* kInstallerFeaturesKey = L"SOFTWARE\\Classes\\Installer\\Features";
inline constexpr const wchar_t* kInstallerUpgradeCodesKey = L"SOFTWARE\\Classes\\Installer\\UpgradeCodes";
inline constexpr const wchar_t* kInstallerKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer";
inline constexpr const wchar_t* kInstallerUpgradeCodesKey2 =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UpgradeCodes";
// UserData\<account SID>\Products\<packed code>: a product's install properties, per account.
inline constexpr const wchar_t* kInstallerUserDataKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";

// "{12345678-ABCD-...}" as a braced product code must be: 38 characters, hex digits in groups of
// 8-4-4-4-12 between braces.
inline bool IsBracedProductCode(const std::wstring& code) {
  if (code.size() != 38 || code.front() != L'{' || code.back() != L'}') return false;
  for (std::size_t i = 1; i + 1 < code.size(); ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    const wchar_t c = code[i];
    const bool hex = (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
    if (dash ? c != L'-' : !hex) return false;
  }
  return true;
}

// The code as Installer\Products and UserData name it (32 hex digits, upper case); empty for
// anything but a braced product code.
inline std::wstring PackedProductCode(const std::wstring& bracedCode) {
  if (!IsBracedProductCode(bracedCode)) return {};
  std::wstring hex;
  for (wchar_t c : bracedCode)
    if (c != L'{' && c != L'}' && c != L'-') hex += ToUpperAscii(c);
  // The groups of 8, 4 and 4 digits read backwards; the last 16 digits pairwise swapped.
  std::wstring packed(hex.rbegin() + 24, hex.rend());
  packed.append(hex.rbegin() + 20, hex.rbegin() + 24);
  packed.append(hex.rbegin() + 16, hex.rbegin() + 20);
  for (std::size_t i = 16; i < 32; i += 2) {
    packed += hex[i + 1];
    packed += hex[i];
  }
  return packed;
}

}  // namespace kdc
