#pragma once
// Libraries that are no KnownDLLs are never imported: the loader would look for them beside the
// program first, before any of its code runs. They are loaded on first use, from the system folder.
#include <windows.h>

#include <string>

namespace kdc::win32 {

// The system folder's copy of the library, its own dependencies taken from there too; null (with
// the last error set) when it cannot be loaded. The library stays loaded for the process's life.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The system folder, given as the current folder to every program this one starts: programs look
// for libraries in their current folder too, and the folder this program was started in may be
// one ordinary users can write to. Empty when it cannot be read.
std::wstring SystemFolderPath();

// GetProcAddress typed as the caller declares the function; null when the module is null or lacks it.
template <typename Function>
Function ProcAddress(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

// A function of a system library, or null.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  return ProcAddress<Function>(LoadSystemLibrary(library), name);
}

// A function of ntdll, or null. ntdll is in every process before the program's own imports, so it
// is looked up there rather than imported.
template <typename Function>
Function NtdllFunction(const char* name) {
  return ProcAddress<Function>(::GetModuleHandleW(L"ntdll.dll"), name);
}

}  // namespace kdc::win32
