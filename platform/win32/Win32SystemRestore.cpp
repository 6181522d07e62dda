#include "platform/win32/Win32SystemRestore.h"

#include <windows.h>
#include <aclapi.h>
#include <srrestoreptapi.h>
#include <wbemcli.h>

#include <vector>

#include "platform/win32/SystemLibrary.h"
#include "platform/win32/UniqueHandle.h"

namespace kdc::win32 {
namespace {

using SRSetRestorePointWFunction = BOOL(WINAPI*)(PRESTOREPOINTINFOW, PSTATEMGRSTATUS);

constexpr const wchar_t* kSystemRestoreKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SystemRestore";
constexpr const wchar_t* kFrequencyValue = L"SystemRestorePointCreationFrequency";

// System Restore's services call back into the process that asks for a point: the process's COM
// security must let SYSTEM, LocalService and NetworkService in (and administrators and this
// process's own account), and no one else. Process-wide, and only possible before COM has chosen a
// default: once it is set, by this or any earlier call, the call answers RPC_E_TOO_LATE.
void LetSystemServicesCallBack() {
  const WELL_KNOWN_SID_TYPE callers[] = {WinLocalSystemSid, WinLocalServiceSid, WinNetworkServiceSid,
                                         WinBuiltinAdministratorsSid, WinSelfSid};
  std::vector<std::vector<BYTE>> sids;
  std::vector<EXPLICIT_ACCESSW> access;
  for (WELL_KNOWN_SID_TYPE type : callers) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) return;
    sids.push_back(std::move(sid));
  }
  for (auto& sid : sids) {
    EXPLICIT_ACCESSW entry = {};
    entry.grfAccessPermissions = COM_RIGHTS_EXECUTE | COM_RIGHTS_EXECUTE_LOCAL;
    entry.grfAccessMode = SET_ACCESS;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    entry.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
    access.push_back(entry);
  }
  PACL rawAcl = nullptr;
  if (::SetEntriesInAclW(static_cast<ULONG>(access.size()), access.data(), nullptr, &rawAcl) != ERROR_SUCCESS) return;
  UniqueLocalMemory acl(rawAcl);
  // COM takes an absolute descriptor with an owner and a group; the administrators are both.
  SECURITY_DESCRIPTOR descriptor;
  PSID administrators = sids[3].data();
  if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorOwner(&descriptor, administrators, FALSE) ||
      !::SetSecurityDescriptorGroup(&descriptor, administrators, FALSE) ||
      !::SetSecurityDescriptorDacl(&descriptor, TRUE, rawAcl, FALSE))
    return;
  ::CoInitializeSecurity(&descriptor, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY, RPC_C_IMP_LEVEL_IDENTIFY,
                         nullptr, EOAC_DISABLE_AAA | EOAC_NO_CUSTOM_MARSHAL, nullptr);
}

// COM for the calling thread for as long as this lives, with the security System Restore needs; a
// thread that has COM already, in either model, keeps it as it is.
class ComScope {
 public:
  ComScope() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) { LetSystemServicesCallBack(); }
  ~ComScope() {
    if (initialised_) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool initialised_;
};

SRSetRestorePointWFunction SetRestorePoint() {
  return SystemFunction<SRSetRestorePointWFunction>(L"srclient.dll", "SRSetRestorePointW");
}

bool CallSetRestorePoint(RESTOREPOINTINFOW& info, RestorePointStatus& out) {
  out = {};
  ComScope com;
  const auto call = SetRestorePoint();
  if (!call) {
    out.status = kErrorProcNotFound;
    return false;
  }
  STATEMGRSTATUS status = {};
  const BOOL made = call(&info, &status);
  out.status = status.nStatus;
  out.sequenceNumber = status.llSequenceNumber;
  return made != FALSE;
}

Win32Error FromHresult(HRESULT hr) {
  return HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<Win32Error>(hr);
}

std::optional<std::int64_t> SequenceNumberOf(IWbemClassObject& point) {
  VARIANT value;
  ::VariantInit(&value);
  std::optional<std::int64_t> number;
  if (SUCCEEDED(point.Get(L"SequenceNumber", 0, &value, nullptr, nullptr)) &&
      SUCCEEDED(::VariantChangeType(&value, &value, 0, VT_I8)))
    number = value.llVal;
  ::VariantClear(&value);
  return number;
}

}  // namespace

bool Win32SystemRestore::BeginSystemChange(const std::wstring& description, RestorePointStatus& out) {
  RESTOREPOINTINFOW info = {};
  info.dwEventType = BEGIN_SYSTEM_CHANGE;
  info.dwRestorePtType = APPLICATION_UNINSTALL;
  // The description is the system's fixed-size field: a longer one is refused, never cut.
  if (description.size() >= MAX_DESC_W) {
    out = {kErrorInvalidParameter, 0};
    return false;
  }
  description.copy(info.szDescription, description.size());
  return CallSetRestorePoint(info, out);
}

bool Win32SystemRestore::EndSystemChange(std::int64_t sequenceNumber, bool cancel) {
  RESTOREPOINTINFOW info = {};
  info.dwEventType = END_SYSTEM_CHANGE;
  info.dwRestorePtType = cancel ? CANCELLED_OPERATION : APPLICATION_UNINSTALL;
  info.llSequenceNumber = sequenceNumber;
  RestorePointStatus status;
  return CallSetRestorePoint(info, status);
}

Win32Error Win32SystemRestore::ListRestorePoints(std::vector<std::int64_t>& sequenceNumbers) {
  sequenceNumbers.clear();
  ComScope com;
  UniqueCom<IWbemLocator> locator;
  HRESULT hr = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                  reinterpret_cast<void**>(locator.put()));
  if (FAILED(hr)) return FromHresult(hr);
  UniqueBstr space(::SysAllocString(L"ROOT\\DEFAULT"));
  UniqueCom<IWbemServices> services;
  hr = locator.get()->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.put());
  if (FAILED(hr)) return FromHresult(hr);
  hr = ::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) return FromHresult(hr);
  UniqueBstr language(::SysAllocString(L"WQL"));
  UniqueBstr query(::SysAllocString(L"SELECT SequenceNumber FROM SystemRestore"));
  UniqueCom<IEnumWbemClassObject> points;
  hr = services.get()->ExecQuery(language.get(), query.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                                 nullptr, points.put());
  if (FAILED(hr)) return FromHresult(hr);
  // The enumerator is a proxy of its own where WMI runs out of process.
  ::CoSetProxyBlanket(points.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  for (;;) {
    UniqueCom<IWbemClassObject> point;
    ULONG returned = 0;
    hr = points.get()->Next(static_cast<LONG>(WBEM_INFINITE), 1, point.put(), &returned);
    if (FAILED(hr)) return FromHresult(hr);
    if (returned == 0) return kErrorSuccess;
    if (const auto number = SequenceNumberOf(*point.get())) sequenceNumbers.push_back(*number);
  }
}

Win32Error Win32SystemRestore::QueryCreationFrequency(std::optional<std::uint32_t>& minutes) {
  minutes.reset();
  DWORD value = 0, size = sizeof(value), type = 0;
  const LSTATUS status =
      ::RegGetValueW(HKEY_LOCAL_MACHINE, kSystemRestoreKey, kFrequencyValue, RRF_RT_REG_DWORD, &type, &value, &size);
  if (status == ERROR_FILE_NOT_FOUND) return kErrorSuccess;  // absent: Windows' own default
  if (status != ERROR_SUCCESS) return status;
  minutes = value;
  return kErrorSuccess;
}

Win32Error Win32SystemRestore::SetCreationFrequency(std::optional<std::uint32_t> minutes) {
  UniqueKey key;
  LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSystemRestoreKey, 0, KEY_SET_VALUE, key.put());
  if (status == ERROR_FILE_NOT_FOUND && !minutes) return kErrorSuccess;  // no key, so no value either
  if (status != ERROR_SUCCESS) return status;
  if (!minutes) {
    status = ::RegDeleteValueW(key.get(), kFrequencyValue);
    return status == ERROR_FILE_NOT_FOUND ? kErrorSuccess : status;
  }
  const DWORD value = *minutes;
  return ::RegSetValueExW(key.get(), kFrequencyValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value));
}

}  // namespace kdc::win32
