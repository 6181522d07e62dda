#pragma once
// NtCreateFile, for what CreateFileW cannot ask: an open relative to a folder's handle, a folder
// made and opened in one step with its own descriptor, and an open that never waits on an oplock
// another program holds.
#include <windows.h>
#include <winternl.h>

#include <string>

#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {

struct NtOpenRequest {
  HANDLE root = nullptr;   // the folder name is relative to; null for a full path
  std::wstring name;       // relative to root (empty: root itself opened again), or a full "X:\..." path
  ACCESS_MASK access = 0;  // SYNCHRONIZE is added
  ULONG sharing = 0;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;                        // FILE_SYNCHRONOUS_IO_NONALERT and FILE_COMPLETE_IF_OPLOCKED are added
  PSECURITY_DESCRIPTOR security = nullptr;  // for an entry it makes
};

// The Win32 error, 0 on success. Whoever holds an oplock on the entry could keep an open that
// breaks it waiting for as long as they like: such an open answers ERROR_SHARING_VIOLATION at once,
// as for a file in use, and its handle is closed.
// A file mapped as an image answers an open for deletion with kStatusCannotDelete.
DWORD NtOpen(const NtOpenRequest& request, UniqueFileHandle& out);

// NtSetInformationFile(FileRenameInformation): the entry behind handle (opened with DELETE) gets the
// name given relative to folder's handle, never replacing what is there; no path is walked and a
// link moves as itself. The Win32 error, 0 on success (ERROR_ALREADY_EXISTS, ERROR_NOT_SAME_DEVICE).
DWORD NtRename(HANDLE handle, HANDLE folder, const std::wstring& name);

// The error of a failed deletion just made on this thread: "access denied" that Windows gave for a
// file mapped as an image (or a read-only one) becomes kStatusCannotDelete, told apart from access
// denied by permissions as Windows tells them apart itself.
DWORD DeletionError(DWORD error);

}  // namespace kdc::win32
