#pragma once
#include "platform/FileSystem.h"

namespace kdc::win32 {

// Placeholder until the file layer lands: nothing is found and nothing is deleted.
class Win32FileSystem : public IFileSystem {
 public:
  std::uint32_t GetAttributes(const std::wstring&) override { return kInvalidFileAttributes; }
  bool PathExists(const std::wstring&) override { return false; }
  bool FindEntries(const std::wstring&, std::vector<FindEntry>&) override { return false; }
  bool DeleteOneFile(const std::wstring&) override { return false; }
  bool SetAttributes(const std::wstring&, std::uint32_t) override { return false; }
  bool RemoveEmptyFolder(const std::wstring&) override { return false; }
  bool ReadBytes(const std::wstring&, std::uint64_t, std::size_t, std::vector<std::uint8_t>&) override {
    return false;
  }
};

}  // namespace kdc::win32
