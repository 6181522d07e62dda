#include "engine/TargetCatalogue.h"

// Placeholders until the catalogue lands: every producer yields nothing.
namespace kdc {

std::wstring FindModelFolders(CleanupContext&) { return {}; }
std::wstring BuildAppDataFileList(CleanupContext&, const std::wstring&) { return {}; }
std::wstring BuildProgramDataFileList(CleanupContext&, const std::wstring&) { return {}; }
std::wstring BuildDriverFileList(CleanupContext&, const std::wstring&) { return {}; }
std::wstring BuildProfileFileList(CleanupContext&, const std::wstring&) { return {}; }
std::wstring BuildCommonFileList(CleanupContext&) { return {}; }
std::wstring BuildButtonManagerFileList(CleanupContext&) { return {}; }
void RemoveTargets(CleanupContext&, IWindow*, const std::wstring&, const std::wstring&) {}

}  // namespace kdc
