#pragma once
// Names and paths as Windows treats them, for every layer: letter case, the 260-character limit,
// joining, and the "." and ".." entries of a folder listing. Portable: no <windows.h>.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace kdc {

// Upper-cases ASCII letters only, as the C-locale run-time does on Windows; other characters are
// kept, so an upper-case ASCII marker can never match by accident.
inline constexpr wchar_t ToUpperAscii(wchar_t c) {
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}
inline constexpr wchar_t ToLowerAscii(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}
inline std::wstring ToUpperAscii(std::wstring text) {
  for (auto& c : text) c = ToUpperAscii(c);
  return text;
}
// Windows compares names of files, keys and services without regard to letter case.
inline bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  return true;
}
inline bool StartsWithNoCase(std::wstring_view text, std::wstring_view start) {
  return text.size() >= start.size() && EqualsNoCase(text.substr(0, start.size()), start);
}

// Windows paths and command lines live in 260-character buffers (MAX_PATH), terminator included.
inline constexpr std::size_t kMaxPathChars = 260;
inline bool FitsMaxPath(const std::wstring& text) { return text.size() < kMaxPathChars; }

inline std::wstring JoinPath(const std::wstring& folder, std::wstring_view name) {
  std::wstring path = folder;
  path += L'\\';
  path += name;
  return path;
}

// A name that a path cannot reach: Windows drops the dots and blanks at the end of every name in
// a path, so "file." reads as "file" (and "." and ".." are the folder and its parent).
inline bool EndTrimmedInPaths(std::wstring_view name) {
  return !name.empty() && (name.back() == L'.' || name.back() == L' ');
}

// Plain components separated by backslashes, each read by a relative open as CreateFileW reads it
// in a path: none empty, "." or "..", none ending in a dot or blank, no stream (":"), wildcard,
// forward slash or control character; no drive; the whole fits a path buffer.
inline bool IsPlainRelativePath(std::wstring_view path) {
  if (path.empty() || path.size() >= kMaxPathChars) return false;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(L'\\', start), path.size());
    const std::wstring_view part = path.substr(start, end - start);
    if (part.empty() || EndTrimmedInPaths(part)) return false;  // "." and ".." too
    for (wchar_t c : part)
      if (c < 32 || std::wstring_view(L":/*?\"<>|").find(c) != std::wstring_view::npos) return false;
    start = end + 1;
  }
  return true;
}

// "X:\" and plain components after it (IsPlainRelativePath), the whole fitting a path buffer.
inline bool IsPlainDrivePath(std::wstring_view path) {
  const bool letter = path.size() > 3 && ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
  return letter && path[1] == L':' && path[2] == L'\\' && path.size() < kMaxPathChars &&
         IsPlainRelativePath(path.substr(3));
}

// A path in the form the program names paths, whether given so or as GetFinalPathNameByHandleW
// spells what was opened: without the "\\?\" or "\\?\UNC\" prefix and without the closing
// separator a root may carry, so that "\\?\UNC\server\share\" and "\\server\share" compare alike.
inline std::wstring ComparablePathForm(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path.replace(0, 8, L"\\\\");
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path.erase(0, 4);
  if (path.size() > 1 && path.back() == L'\\') path.pop_back();
  return path;
}

// Whether path is folder or lies below it, without regard to letter case.
inline bool IsAtOrBelow(std::wstring_view path, std::wstring_view folder) {
  if (path.size() < folder.size() || !EqualsNoCase(path.substr(0, folder.size()), folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == L'\\';
}

// The folder a path names its entry in: everything before the last backslash; empty without one.
inline std::wstring FolderOfPath(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The entry's own name: everything after the last backslash; the whole path without one.
inline std::wstring LeafName(const std::wstring& path) {
  const std::size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// Whether two paths name one place as this program compares them: in their comparable form
// (ComparablePathForm), without regard to letter case.
inline bool SamePathText(const std::wstring& a, const std::wstring& b) {
  return EqualsNoCase(ComparablePathForm(a), ComparablePathForm(b));
}

// Whether path lies below folder, not the folder itself.
inline bool IsStrictlyBelow(const std::wstring& path, const std::wstring& folder) {
  return path.size() > folder.size() && IsAtOrBelow(path, folder);
}

// "\\server\share\...", every name plain: how a backup may name a place on a share (a user's
// folder redirected there; every other place is a drive path).
inline bool IsPlainSharePath(const std::wstring& path) {
  return path.rfind(L"\\\\", 0) == 0 && path.size() < kMaxPathChars && IsPlainRelativePath(path.substr(2));
}

// The part of a drive path after its drive ("Program Files\X" of "C:\Program Files\X"): where
// Windows puts a program's copy of it below VirtualStore; empty for any other path.
inline std::wstring BelowDrive(const std::wstring& path) {
  return path.size() > 3 && path[1] == L':' && path[2] == L'\\' ? path.substr(3) : std::wstring();
}

// The folder itself and its parent, which every listing of a folder holds.
inline bool IsDots(std::wstring_view name) { return name == L"." || name == L".."; }

}  // namespace kdc
