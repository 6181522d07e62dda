#pragma once
// Windows constants the engine reasons about, as plain values, so the engine never includes
// <windows.h>. The values are Windows' own; win32/ asserts they match the SDK's.
#include <cstdint>
#include <string>

namespace kdc {

using Win32Error = std::uint32_t;

inline constexpr Win32Error kErrorSuccess = 0;
inline constexpr Win32Error kErrorFileNotFound = 2;
inline constexpr Win32Error kErrorPathNotFound = 3;
inline constexpr Win32Error kErrorAccessDenied = 5;
inline constexpr Win32Error kErrorInvalidHandle = 6;
inline constexpr Win32Error kErrorBadEnvironment = 10;
inline constexpr Win32Error kErrorNotSameDevice = 17;
inline constexpr Win32Error kErrorNoMoreFiles = 18;
inline constexpr Win32Error kErrorSharingViolation = 32;
inline constexpr Win32Error kErrorInvalidParameter = 87;
inline constexpr Win32Error kErrorDiskFull = 112;
inline constexpr Win32Error kErrorCallNotImplemented = 120;
inline constexpr Win32Error kErrorInsufficientBuffer = 122;
inline constexpr Win32Error kErrorProcNotFound = 127;
inline constexpr Win32Error kErrorDirNotEmpty = 145;
inline constexpr Win32Error kErrorAlreadyExists = 183;
inline constexpr Win32Error kErrorMoreData = 234;
inline constexpr Win32Error kErrorNoMoreItems = 259;
inline constexpr Win32Error kErrorServiceAlreadyRunning = 1056;
inline constexpr Win32Error kErrorServiceDisabled = 1058;
inline constexpr Win32Error kErrorServiceDoesNotExist = 1060;
inline constexpr Win32Error kErrorServiceNotActive = 1062;
inline constexpr Win32Error kErrorNotAllAssigned = 1300;
inline constexpr Win32Error kErrorInvalidOwner = 1307;
inline constexpr Win32Error kErrorInternalError = 1359;
inline constexpr Win32Error kErrorTimeout = 1460;
// STATUS_CANNOT_DELETE: Windows refuses to delete a file mapped as an image (a running program, a
// loaded library) or a read-only one. Win32 calls report it as access denied, like a file whose
// permissions deny deletion, so the file system passes the NT status on for this one case.
inline constexpr Win32Error kStatusCannotDelete = 0xC0000121u;

// The program's own codes, in the range Windows leaves to applications (bit 29, the "customer"
// bit), so that none can be taken for a Win32 error or shown with a Win32 error's text.
inline constexpr Win32Error kOwnErrorBit = 0x20000000u;
// The entry opened by its path is no longer the listed one: its final path differs, as when a
// folder on the way has become a junction or symbolic link since the list was made.
inline constexpr Win32Error kErrorNotTheListedEntry = kOwnErrorBit | 1;
// A file reached through a link, or one with a second name (a hard link): it could be another file.
inline constexpr Win32Error kErrorReachedThroughLink = kOwnErrorBit | 2;
// A folder or file this program made is not, opened again, the one it made.
inline constexpr Win32Error kErrorNotAsMade = kOwnErrorBit | 3;

// Plain words for the program's own codes; null for any other code.
inline const wchar_t* OwnErrorText(Win32Error error) {
  switch (error) {
    case kErrorNotTheListedEntry:
      return L"It is no longer the entry that was listed.";
    case kErrorReachedThroughLink:
      return L"It is reached through a link and could be another file.";
    case kErrorNotAsMade:
      return L"It is not the one this program made.";
    default:
      return nullptr;
  }
}

// An error code as people look it up: decimal, except codes with a facility (SetupAPI's own,
// 0xE0000000 and up; HRESULTs), which Windows documents in hexadecimal.
inline std::wstring ErrorCodeText(Win32Error error) {
  if (error < 0x10000) return std::to_wstring(error);
  wchar_t hex[11] = {L'0', L'x'};
  for (int i = 0; i < 8; ++i) hex[2 + i] = L"0123456789ABCDEF"[(error >> (28 - 4 * i)) & 0xF];
  return hex;
}

// "error 5": how lines name an error by its code.
inline std::wstring ErrorNumber(Win32Error error) { return L"error " + ErrorCodeText(error); }

// The program's own words for one of its own codes (OwnErrorText), else "error N".
inline std::wstring ErrorWords(Win32Error error) {
  if (const wchar_t* own = OwnErrorText(error)) return own;
  return ErrorNumber(error);
}

// File attributes.
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kFileAttributeHidden = 0x2;
inline constexpr std::uint32_t kFileAttributeSystem = 0x4;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeArchive = 0x20;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;

// Access rights: deleting an entry, and setting a file's attributes.
inline constexpr std::uint32_t kDelete = 0x00010000;
inline constexpr std::uint32_t kFileWriteAttributes = 0x0100;

// Registry access.
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegDword = 4;  // REG_DWORD, little-endian

// Service control manager and service access, and service states.
inline constexpr std::uint32_t kScManagerAllAccess = 0xF003F;
inline constexpr std::uint32_t kScManagerConnect = 0x0001;
inline constexpr std::uint32_t kServiceQueryStatus = 0x0004;
inline constexpr std::uint32_t kServiceEnumerateDependents = 0x0008;
inline constexpr std::uint32_t kServiceStart = 0x0010;
inline constexpr std::uint32_t kServiceStop = 0x0020;
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;
inline constexpr std::uint32_t kServiceAcceptStop = 0x0001;

}  // namespace kdc
