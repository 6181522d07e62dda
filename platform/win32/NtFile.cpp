#include "platform/win32/NtFile.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/Win32Values.h"
#include "platform/win32/SystemLibrary.h"

namespace kdc::win32 {
namespace {

// The alternate success of FILE_COMPLETE_IF_OPLOCKED: the handle is open, an oplock break pending.
constexpr NTSTATUS kStatusOplockBreakInProgress = 0x00000108;
// The deletion of a file mapped as an image: Win32 shows it as "access denied", as it shows a
// deletion the permissions refuse, so it is kept apart under the program's own code.
constexpr NTSTATUS kNtStatusCannotDelete = static_cast<NTSTATUS>(0xC0000121L);
static_assert(static_cast<std::uint32_t>(kNtStatusCannotDelete) == kStatusCannotDelete);

struct NtCalls {
  using CreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
  using StatusToErrorFn = ULONG(NTAPI*)(NTSTATUS);
  using DosPathToNtPathFn = BOOLEAN(NTAPI*)(PCWSTR, PUNICODE_STRING, PCWSTR*, PVOID);
  using FreeUnicodeStringFn = VOID(NTAPI*)(PUNICODE_STRING);
  using LastStatusFn = NTSTATUS(NTAPI*)();
  using SetInformationFileFn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
  CreateFileFn createFile = nullptr;
  StatusToErrorFn statusToError = nullptr;
  DosPathToNtPathFn dosPathToNtPath = nullptr;
  FreeUnicodeStringFn freeUnicodeString = nullptr;
  LastStatusFn lastStatus = nullptr;  // RtlGetLastNtStatus: what lies under the last Win32 error
  SetInformationFileFn setInformationFile = nullptr;
  bool Usable() const { return createFile && statusToError && dosPathToNtPath && freeUnicodeString; }
};

const NtCalls& Nt() {
  static const NtCalls calls = [] {
    NtCalls found;
    found.createFile = NtdllFunction<NtCalls::CreateFileFn>("NtCreateFile");
    found.statusToError = NtdllFunction<NtCalls::StatusToErrorFn>("RtlNtStatusToDosError");
    found.dosPathToNtPath = NtdllFunction<NtCalls::DosPathToNtPathFn>("RtlDosPathNameToNtPathName_U");
    found.freeUnicodeString = NtdllFunction<NtCalls::FreeUnicodeStringFn>("RtlFreeUnicodeString");
    found.lastStatus = NtdllFunction<NtCalls::LastStatusFn>("RtlGetLastNtStatus");
    found.setInformationFile = NtdllFunction<NtCalls::SetInformationFileFn>("NtSetInformationFile");
    return found;
  }();
  return calls;
}

// A full path as NtCreateFile names it, converted the way CreateFileW converts it.
class NtPath {
 public:
  explicit NtPath(const std::wstring& path) { ok_ = Nt().dosPathToNtPath(path.c_str(), &name_, nullptr, nullptr); }
  ~NtPath() {
    if (ok_) Nt().freeUnicodeString(&name_);
  }
  NtPath(const NtPath&) = delete;
  NtPath& operator=(const NtPath&) = delete;
  bool ok() const { return ok_ != FALSE; }
  UNICODE_STRING* get() { return &name_; }

 private:
  UNICODE_STRING name_ = {};
  BOOLEAN ok_ = FALSE;
};

}  // namespace

DWORD NtOpen(const NtOpenRequest& request, UniqueFileHandle& out) {
  const NtCalls& nt = Nt();
  const std::size_t bytes = request.name.size() * sizeof(wchar_t);
  if (!nt.Usable()) return ERROR_CALL_NOT_IMPLEMENTED;
  if ((request.name.empty() && !request.root) || bytes > 0xFFFE) return ERROR_INVALID_NAME;
  UNICODE_STRING relative;
  relative.Buffer = const_cast<PWSTR>(request.name.c_str());
  relative.Length = relative.MaximumLength = static_cast<USHORT>(bytes);
  std::unique_ptr<NtPath> full;
  if (!request.root) {
    full = std::make_unique<NtPath>(request.name);
    if (!full->ok()) return ERROR_PATH_NOT_FOUND;
  }
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, full ? full->get() : &relative, OBJ_CASE_INSENSITIVE, request.root,
                             request.security);
  IO_STATUS_BLOCK io = {};
  HANDLE raw = nullptr;
  const NTSTATUS status = nt.createFile(
      &raw, request.access | SYNCHRONIZE, &attributes, &io, nullptr, 0, request.sharing, request.disposition,
      request.options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_COMPLETE_IF_OPLOCKED, nullptr, 0);
  if (status == kNtStatusCannotDelete) return kStatusCannotDelete;
  if (status < 0) return nt.statusToError(status);
  UniqueFileHandle opened(raw);
  if (status == kStatusOplockBreakInProgress) return ERROR_SHARING_VIOLATION;
  out = std::move(opened);
  return ERROR_SUCCESS;
}

DWORD NtRename(HANDLE handle, HANDLE folder, const std::wstring& name) {
  const NtCalls& nt = Nt();
  if (!nt.setInformationFile || !nt.statusToError) return ERROR_CALL_NOT_IMPLEMENTED;
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  if (name.empty() || bytes > 0xFFFE) return ERROR_INVALID_NAME;
  // The record ends in the name, whose length it counts.
  std::vector<unsigned char> storage(offsetof(FILE_RENAME_INFORMATION, FileName) + bytes + sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(storage.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = folder;
  rename->FileNameLength = static_cast<ULONG>(bytes);
  std::memcpy(rename->FileName, name.data(), bytes);
  IO_STATUS_BLOCK io = {};
  const NTSTATUS status = nt.setInformationFile(handle, &io, rename, static_cast<ULONG>(storage.size()),
                                                FileRenameInformation);
  return status < 0 ? nt.statusToError(status) : ERROR_SUCCESS;
}

DWORD DeletionError(DWORD error) {
  const NtCalls& nt = Nt();
  if (error == ERROR_ACCESS_DENIED && nt.lastStatus && nt.lastStatus() == kNtStatusCannotDelete)
    return kStatusCannotDelete;
  return error;
}

}  // namespace kdc::win32
