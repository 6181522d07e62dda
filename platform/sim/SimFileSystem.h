#pragma once
#include "platform/FileSystem.h"

namespace kdc::sim {

// Placeholder: an empty disk until the simulated file system lands.
class SimFileSystem : public IFileSystem {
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

}  // namespace kdc::sim
