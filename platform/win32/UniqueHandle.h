#pragma once
// One RAII template for every handle kind: a traits type names the handle type, its invalid value
// and its close function, so no raw handle can leak on an early return. This is the only file that
// calls CloseHandle or LocalFree.
#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace kdc::win32 {

template <typename Traits>
class Unique {
 public:
  using Type = typename Traits::Type;
  Unique() = default;
  explicit Unique(Type value) : value_(value) {}
  Unique(const Unique&) = delete;
  Unique& operator=(const Unique&) = delete;
  Unique(Unique&& other) noexcept : value_(std::exchange(other.value_, Traits::Invalid())) {}
  Unique& operator=(Unique&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, Traits::Invalid()));
    return *this;
  }
  ~Unique() { reset(); }

  Type get() const { return value_; }
  explicit operator bool() const { return Valid(value_); }
  void reset(Type value = Traits::Invalid()) {
    if (Valid(value_)) Traits::Close(value_);
    value_ = value;
  }
  Type* put() {
    reset();
    return &value_;
  }
  [[nodiscard]] Type release() { return std::exchange(value_, Traits::Invalid()); }

 private:
  // A handle is compared with the invalid value unless its traits say otherwise (a struct).
  static bool Valid(const Type& value) {
    if constexpr (requires { Traits::IsValid(value); })
      return Traits::IsValid(value);
    else
      return value != Traits::Invalid();
  }

  Type value_ = Traits::Invalid();
};

struct HandleTraits {  // kernel objects whose failure value is NULL
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { ::CloseHandle(h); }
};
struct FileHandleTraits {  // CreateFileW, CreateToolhelp32Snapshot
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::CloseHandle(h); }
};
struct FindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { ::FindClose(h); }
};
struct KeyTraits {
  using Type = HKEY;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { ::RegCloseKey(h); }
};
struct ServiceHandleTraits {
  using Type = SC_HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { ::CloseServiceHandle(h); }
};
struct EventSourceTraits {  // RegisterEventSourceW
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { ::DeregisterEventSource(h); }
};
struct LibraryTraits {
  using Type = HMODULE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { ::FreeLibrary(h); }
};
struct LocalMemoryTraits {  // buffers the system allocates for the caller: FormatMessageW, CommandLineToArgvW, SDDL
  using Type = void*;
  static Type Invalid() { return nullptr; }
  static void Close(Type p) { ::LocalFree(p); }
};
struct ProcessInformationTraits {  // CreateProcessW's process and thread handles, both owned
  using Type = PROCESS_INFORMATION;
  static Type Invalid() { return {}; }
  static bool IsValid(const Type& info) { return info.hProcess || info.hThread; }
  static void Close(const Type& info) {
    if (info.hThread) ::CloseHandle(info.hThread);
    if (info.hProcess) ::CloseHandle(info.hProcess);
  }
};

template <typename Interface>
struct ComTraits {  // an interface pointer holding one reference
  using Type = Interface*;
  static Type Invalid() { return nullptr; }
  static void Close(Type p) { p->Release(); }
};

struct BstrTraits {  // SysAllocString
  using Type = BSTR;
  static Type Invalid() { return nullptr; }
  static void Close(Type s) { ::SysFreeString(s); }
};

using UniqueHandle = Unique<HandleTraits>;
using UniqueFileHandle = Unique<FileHandleTraits>;
using UniqueFindHandle = Unique<FindHandleTraits>;
using UniqueKey = Unique<KeyTraits>;
using UniqueServiceHandle = Unique<ServiceHandleTraits>;
using UniqueLibrary = Unique<LibraryTraits>;
using UniqueEventSource = Unique<EventSourceTraits>;
using UniqueLocalMemory = Unique<LocalMemoryTraits>;
using UniqueProcessInformation = Unique<ProcessInformationTraits>;
using UniqueBstr = Unique<BstrTraits>;
template <typename Interface>
using UniqueCom = Unique<ComTraits<Interface>>;

// Takes a process's handles apart: the caller keeps the process, the thread handle is closed.
inline Unique<HandleTraits> KeepProcessOnly(UniqueProcessInformation info) {
  const PROCESS_INFORMATION taken = info.release();
  Unique<HandleTraits> thread(taken.hThread);
  return Unique<HandleTraits>(taken.hProcess);
}

}  // namespace kdc::win32
