#include "platform/sim/SimDriverStore.h"

#include <algorithm>

#include "platform/PathText.h"

namespace kdc::sim {
namespace {

void PutUtf16(std::vector<std::uint8_t>& out, std::uint32_t unit) {
  out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
  out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

void PutUtf8(std::vector<std::uint8_t>& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<std::uint8_t>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<std::uint8_t>(0xC0 | (c >> 6)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<std::uint8_t>(0xE0 | (c >> 12)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xF0 | (c >> 18)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<std::uint8_t>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::wstring SimDriverStore::InfText(const std::wstring& provider, const std::vector<std::wstring>& hardwareIds) {
  std::wstring text =
      L"; Driver package\r\n"
      L"[Version]\r\nSignature=\"$Windows "
      L"NT$\"\r\nClass=Image\r\nProvider=%Provider%\r\nDriverVer=01/02/2024,4.1.0.0\r\n\r\n"
      L"[Manufacturer]\r\n%Provider%=Models,NTamd64,NTx86\r\n\r\n[Models.NTamd64]\r\n";
  int n = 0;
  for (const auto& id : hardwareIds) text += L"%Device" + std::to_wstring(++n) + L"% = Install, " + id + L"\r\n";
  text += L"\r\n[Install]\r\nCopyFiles=Files\r\n\r\n[Strings]\r\nProvider=\"" + provider + L"\"\r\n";
  // Each number once: the operands of + may be evaluated in any order.
  for (std::size_t i = 1; i <= hardwareIds.size(); ++i)
    text += L"Device" + std::to_wstring(i) + L"=\"Scanner " + std::to_wstring(i) + L"\"\r\n";
  return text;
}

std::vector<std::uint8_t> SimDriverStore::Encode(const std::wstring& text, InfEncoding encoding) {
  std::vector<std::uint8_t> out;
  switch (encoding) {
    case InfEncoding::Utf16WithBom:
      out = {0xFF, 0xFE};
      for (wchar_t wc : text) {
        const auto c = static_cast<std::uint32_t>(wc);
        if (c >= 0x10000) {
          PutUtf16(out, 0xD800 + ((c - 0x10000) >> 10));
          PutUtf16(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          PutUtf16(out, c);
        }
      }
      break;
    case InfEncoding::Utf8WithBom:
      out = {0xEF, 0xBB, 0xBF};
      [[fallthrough]];
    case InfEncoding::Utf8:
      for (wchar_t c : text) PutUtf8(out, static_cast<std::uint32_t>(c));
      break;
    case InfEncoding::Ansi:
      for (wchar_t c : text) out.push_back(static_cast<std::uint8_t>(c));
      break;
  }
  return out;
}

SimDriverPackage& SimDriverStore::Add(const std::wstring& publishedName, const std::wstring& originalName,
                                      const std::wstring& provider, const std::vector<std::wstring>& hardwareIds,
                                      InfEncoding encoding) {
  return AddRaw(publishedName, originalName, Encode(InfText(provider, hardwareIds), encoding));
}

SimDriverPackage& SimDriverStore::AddRaw(const std::wstring& publishedName, const std::wstring& originalName,
                                         std::vector<std::uint8_t> bytes) {
  SimDriverPackage package;
  package.publishedName = publishedName;
  package.originalName = originalName;
  if (!originalName.empty()) files_.AddFile(StoreFolder(package) + L"\\" + originalName, bytes);
  files_.AddFile(InfFolder() + L"\\" + publishedName, std::move(bytes));
  packages_.push_back(package);
  return packages_.back();
}

std::wstring SimDriverStore::StoreFolder(const SimDriverPackage& package) const {
  return folders_.systemFolder + L"\\DriverStore\\FileRepository\\" + package.originalName + L"_amd64_5c1a2b3d4e5f6071";
}

Win32Error SimDriverStore::AddDriverPackage(const std::wstring& infPath, std::wstring& publishedInf) {
  if (addError != kErrorSuccess) return addError;
  const std::size_t slash = infPath.rfind(L'\\');
  std::vector<FindEntry> entries;
  if (slash == std::wstring::npos || !files_.Exists(infPath) || files_.AttributesOf(infPath) & kFileAttributeDirectory)
    return kErrorFileNotFound;
  const std::wstring folder = infPath.substr(0, slash);
  const std::wstring infName = infPath.substr(slash + 1);
  int n = 0;
  while (files_.Exists(InfFolder() + L"\\oem" + std::to_wstring(n) + L".inf")) ++n;
  SimDriverPackage package;
  package.publishedName = L"oem" + std::to_wstring(n) + L".inf";
  package.originalName = infName;
  // The store keeps one copy of a package: the same INF name again replaces it.
  if (!files_.FindEntries(folder + L"\\*", entries)) return kErrorFileNotFound;
  for (const auto& entry : entries)
    if (!(entry.attributes & kFileAttributeDirectory))
      files_.AddFile(StoreFolder(package) + L"\\" + entry.name, files_.ContentOf(folder + L"\\" + entry.name));
  files_.AddFile(InfFolder() + L"\\" + package.publishedName, files_.ContentOf(infPath));
  packages_.push_back(package);
  publishedInf = InfFolder() + L"\\" + package.publishedName;
  return kErrorSuccess;
}

const SimDriverPackage* SimDriverStore::Find(const std::wstring& publishedName) const {
  for (const auto& package : packages_)
    if (EqualsNoCase(package.publishedName, publishedName)) return &package;
  return nullptr;
}

std::vector<std::wstring> SimDriverStore::PublishedNames() const {
  std::vector<std::wstring> names;
  for (const auto& package : packages_) names.push_back(package.publishedName);
  return names;
}

SimDriverPackage* SimDriverStore::Published(const std::wstring& infPath) {
  if (!files_.Exists(infPath)) return nullptr;
  for (auto& package : packages_)
    if (EqualsNoCase(InfFolder() + L"\\" + package.publishedName, infPath)) return &package;
  return nullptr;
}

bool SimDriverStore::DriverStoreLocation(const std::wstring& infPath, std::wstring& storePath) {
  if (!storeLocationImplemented) return false;
  const SimDriverPackage* package = Published(infPath);
  if (!package || !package->inDriverStore || package->originalName.empty()) return false;
  storePath = StoreFolder(*package) + L"\\" + package->originalName;
  return FitsMaxPath(storePath);
}

// Without a recorded original, Windows answers with the INF's own name.
bool SimDriverStore::OriginalInfName(const std::wstring& infPath, std::wstring& name) {
  if (!files_.Exists(infPath)) return false;
  const SimDriverPackage* package = Published(infPath);
  name = package && !package->originalName.empty() ? package->originalName : LeafName(infPath);
  return true;
}

Win32Error SimDriverStore::Remove(SimDriverPackage& package, const wchar_t* function) {
  if (package.removeError != kErrorSuccess) return package.removeError;
  const std::wstring name = package.publishedName;
  if (!files_.DeleteOneFile(InfFolder() + L"\\" + name)) return files_.lastError;
  // The store's copy goes with it, unless another published package still uses it.
  if (!package.originalName.empty() && std::none_of(packages_.begin(), packages_.end(), [&](const SimDriverPackage& p) {
        return &p != &package && EqualsNoCase(p.originalName, package.originalName);
      })) {
    std::vector<FindEntry> entries;
    const std::wstring store = StoreFolder(package);
    if (files_.FindEntries(store + L"\\*", entries))
      for (const auto& entry : entries) files_.DeleteOneFile(store + L"\\" + entry.name);
    files_.RemoveEmptyFolder(store);
  }
  removals.push_back(std::wstring(function) + L" " + name);
  packages_.erase(std::find_if(packages_.begin(), packages_.end(),
                               [&](const SimDriverPackage& p) { return EqualsNoCase(p.publishedName, name); }));
  return kErrorSuccess;
}

Win32Error SimDriverStore::DiUninstallDriverW(const std::wstring& infPath, bool& needReboot) {
  needReboot = false;
  if (!diUninstallExported) return kErrorCallNotImplemented;
  SimDriverPackage* package = Published(infPath);
  if (!package) return kErrorFileNotFound;
  const bool restart = package->restartNeeded;
  const Win32Error error = Remove(*package, L"DiUninstallDriverW");
  needReboot = error == kErrorSuccess && restart;
  return error;
}

// Takes a file name only; the INF folder is implied.
Win32Error SimDriverStore::SetupUninstallOEMInfW(const std::wstring& infFileName) {
  if (infFileName.find(L'\\') != std::wstring::npos) return kErrorInvalidParameter;
  SimDriverPackage* package = Published(InfFolder() + L"\\" + infFileName);
  if (!package) return kErrorFileNotFound;
  return Remove(*package, L"SetupUninstallOEMInfW");
}

}  // namespace kdc::sim
