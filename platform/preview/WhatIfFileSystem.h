#pragma once
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/preview/Pretence.h"

namespace kdc::preview {

class WhatIfFiles : public IFileSystem {
 public:
  WhatIfFiles(IFileSystem& files, Pretence& pretence) : files_(files), pretence_(pretence) {}

  std::uint32_t GetAttributes(const std::wstring& path) override {
    if (gone_.Contains(path)) return kInvalidFileAttributes;
    const std::uint32_t attributes = files_.GetAttributes(path);
    auto changed = attributes_.find(Folded(path));
    if (attributes == kInvalidFileAttributes || changed == attributes_.end()) return attributes;
    // SetFileAttributesW keeps the directory and link bits; they are not attributes one sets.
    return (attributes & (kFileAttributeDirectory | kFileAttributeReparsePoint)) | changed->second;
  }
  Win32Error ListEntries(const std::wstring& pattern, std::vector<FindEntry>& out) override {
    const std::size_t slash = pattern.rfind(L'\\');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : pattern.substr(0, slash);
    out.clear();
    if (!folder.empty() && gone_.Contains(folder)) return kErrorPathNotFound;
    std::vector<FindEntry> all;
    if (Win32Error error = files_.ListEntries(pattern, all)) return error;
    for (auto& entry : all)
      if (entry.name == L"." || entry.name == L".." || !gone_.Contains(folder + L"\\" + entry.name))
        out.push_back(std::move(entry));
    return out.empty() ? kErrorFileNotFound : kErrorSuccess;  // FindFirstFileW fails when nothing matches
  }
  // Asked for what a deletion could not take now: it stays in place until Windows restarts.
  bool ScheduleDeleteAtRestart(const std::wstring& path) override {
    if (GetAttributes(path) == kInvalidFileAttributes) return false;
    ++pretence_.changes;
    return true;
  }
  bool ReadBytes(const std::wstring& path, std::uint64_t offset, std::size_t count,
                 std::vector<std::uint8_t>& out) override {
    return !gone_.Contains(path) && files_.ReadBytes(path, offset, count, out);
  }
  Win32Error TryOpen(const std::wstring& path, std::uint32_t access) override {
    if (gone_.Contains(path)) return kErrorFileNotFound;
    return files_.TryOpen(path, access);
  }
  Win32Error FolderFinalPath(const std::wstring& path, std::wstring& out) override {
    if (gone_.Contains(path)) return kErrorFileNotFound;
    return files_.FolderFinalPath(path, out);
  }
  Win32Error ReadSecurity(const std::wstring& path, EntrySecurity& out) override {
    if (gone_.Contains(path)) return kErrorFileNotFound;
    return files_.ReadSecurity(path, out);
  }
  bool IsProtectedByWindows(const std::wstring& path) override { return files_.IsProtectedByWindows(path); }
  bool FreeBytes(const std::wstring& path, std::uint64_t& out) override { return files_.FreeBytes(path, out); }

  Win32Error OpenEntry(const std::wstring& path, EntryKind kind, EntryAccess access,
                       std::unique_ptr<IOpenEntry>& out) override;
  // Nothing is deleted, so nothing needs guarding: looked at as a folder opened for deletion.
  Win32Error HoldFolder(const std::wstring& path, std::unique_ptr<IOpenEntry>& out) override {
    return OpenEntry(path, EntryKind::Folder, EntryAccess::Delete, out);
  }

 private:
  friend class WhatIfEntry;
  // What the real call would meet when it opens the entry.
  bool CouldOpen(const std::wstring& path, std::uint32_t access) {
    return files_.TryOpen(path, access) == kErrorSuccess;
  }
  // An open entry's attribute change, kept here so that GetAttributes shows it.
  bool PretendAttributes(const std::wstring& path, std::uint32_t attributes) {
    if (GetAttributes(path) == kInvalidFileAttributes || !CouldOpen(path, kFileWriteAttributes)) return false;
    attributes_[Folded(path)] = attributes == kFileAttributeNormal ? 0 : attributes;
    ++pretence_.changes;
    return true;
  }
  bool Pretend(const std::wstring& path) {
    gone_.Add(path);
    ++pretence_.changes;
    return true;
  }
  IFileSystem& files_;
  Pretence& pretence_;
  GoneSet gone_;
  std::map<std::wstring, std::uint32_t> attributes_;
};

}  // namespace kdc::preview
