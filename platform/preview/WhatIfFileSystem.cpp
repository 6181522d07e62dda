#include "platform/preview/WhatIfFileSystem.h"

namespace kdc::preview {

// The real entry, opened only to look at it; its deletion and attribute change are pretended.
class WhatIfEntry : public IOpenEntry {
 public:
  WhatIfEntry(WhatIfFiles& files, std::unique_ptr<IOpenEntry> entry, std::wstring path)
      : files_(files), entry_(std::move(entry)), path_(std::move(path)) {}
  bool FinalPath(std::wstring& out) override { return entry_->FinalPath(out); }
  bool Attributes(std::uint32_t& out) override { return entry_->Attributes(out); }
  bool SetAttributes(std::uint32_t attributes) override { return files_.PretendAttributes(path_, attributes); }
  Win32Error Delete() override {
    const std::uint32_t attributes = files_.GetAttributes(path_);
    if (attributes == kInvalidFileAttributes || (attributes & kFileAttributeReadOnly)) return kErrorAccessDenied;
    std::vector<FindEntry> entries;
    // A link goes as itself, whatever it points to; a real folder must be empty.
    if ((attributes & kFileAttributeDirectory) && !(attributes & kFileAttributeReparsePoint) &&
        files_.FindEntries(path_ + L"\\*.*", entries))
      for (const auto& entry : entries)
        if (entry.name != L"." && entry.name != L"..") return kErrorDirNotEmpty;
    files_.Pretend(path_);
    return kErrorSuccess;
  }
  Win32Error DeleteFileInside(const std::wstring& name) override {
    const std::wstring path = path_ + L"\\" + name;
    const std::uint32_t attributes = files_.GetAttributes(path);
    if (attributes == kInvalidFileAttributes) return kErrorFileNotFound;
    if (attributes & (kFileAttributeDirectory | kFileAttributeReadOnly)) return kErrorAccessDenied;
    if (!files_.CouldOpen(path, kDelete)) return files_.files_.TryOpen(path, kDelete);
    files_.Pretend(path);
    return kErrorSuccess;
  }
  Win32Error OpenFileInside(const std::wstring& name, std::unique_ptr<IOpenEntry>& out) override {
    const std::wstring path = path_ + L"\\" + name;
    const std::uint32_t attributes = files_.GetAttributes(path);
    if (attributes == kInvalidFileAttributes) return kErrorFileNotFound;
    if (attributes & kFileAttributeDirectory) return kErrorAccessDenied;
    if (!files_.CouldOpen(path, kDelete)) return files_.files_.TryOpen(path, kDelete);
    std::unique_ptr<IOpenEntry> entry;
    if (Win32Error error = files_.files_.OpenEntry(path, EntryKind::File, EntryAccess::Query, entry)) return error;
    out = std::make_unique<WhatIfEntry>(files_, std::move(entry), path);
    return kErrorSuccess;
  }
  // Looking is real; keeping and putting back are never pretended, so those calls stay refused.
  IOpenEntry& Innermost() override { return entry_->Innermost(); }
  bool Info(EntryInfo& out) override { return entry_->Info(out); }
  bool SecurityText(std::wstring& out) override { return entry_->SecurityText(out); }
  Win32Error OpenInside(const std::wstring& name, EntryKind kind, EntryAccess access,
                        std::unique_ptr<IOpenEntry>& out) override {
    if (access != EntryAccess::Query) return kErrorCallNotImplemented;
    const std::wstring path = path_ + L"\\" + name;
    if (files_.gone_.Contains(path)) return kErrorFileNotFound;
    std::unique_ptr<IOpenEntry> entry;
    if (Win32Error error = entry_->OpenInside(name, kind, access, entry)) return error;
    out = std::make_unique<WhatIfEntry>(files_, std::move(entry), path);
    return kErrorSuccess;
  }
  using IOpenEntry::CopyInto;
  Win32Error MoveInto(IOpenEntry&, const std::wstring&) override { return kErrorCallNotImplemented; }
  Win32Error CopyInto(IOpenEntry&, const std::wstring&, std::unique_ptr<IOpenEntry>*) override {
    return kErrorCallNotImplemented;
  }
  Win32Error WriteNewFileInside(const std::wstring&, const std::vector<std::uint8_t>&) override {
    return kErrorCallNotImplemented;
  }
  Win32Error CreateFolderInside(const std::wstring&, const std::wstring&, std::unique_ptr<IOpenEntry>&) override {
    return kErrorCallNotImplemented;
  }
  Win32Error CreateFileInside(const std::wstring&, std::unique_ptr<IOpenEntry>&) override {
    return kErrorCallNotImplemented;
  }
  Win32Error Append(const std::uint8_t*, std::size_t) override { return kErrorCallNotImplemented; }
  Win32Error Flush() override { return kErrorCallNotImplemented; }
  Win32Error ReadAt(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) override {
    return entry_->ReadAt(offset, count, out);
  }
  bool SetInfo(const EntryInfo&) override { return false; }
  Win32Error SetSecurityText(const std::wstring&) override { return kErrorCallNotImplemented; }
  // A take-over's open is real, as OpenEntry's is; its deletion is pretended like any other.
  Win32Error Reopen(EntryKind kind, EntryAccess access, std::unique_ptr<IOpenEntry>& out) override {
    if (access != EntryAccess::Query && access != EntryAccess::TakeOver) return kErrorCallNotImplemented;
    std::unique_ptr<IOpenEntry> entry;
    if (Win32Error error = entry_->Reopen(kind, access, entry)) return error;
    out = std::make_unique<WhatIfEntry>(files_, std::move(entry), path_);
    return kErrorSuccess;
  }

 private:
  WhatIfFiles& files_;
  std::unique_ptr<IOpenEntry> entry_;
  std::wstring path_;
};

Win32Error WhatIfFiles::OpenEntry(const std::wstring& path, EntryKind kind, EntryAccess access,
                                  std::unique_ptr<IOpenEntry>& out) {
  if (gone_.Contains(path)) return kErrorFileNotFound;
  std::unique_ptr<IOpenEntry> entry;
  // Asked for looking only, but for a take-over, whose privileged open is what the real one meets:
  // nothing below this layer is deleted or changed through either (WhatIfEntry pretends both).
  const EntryAccess inner = access == EntryAccess::TakeOver ? EntryAccess::TakeOver : EntryAccess::Query;
  if (Win32Error error = files_.OpenEntry(path, kind, inner, entry)) return error;
  // What the real open for deletion would meet, learnt by an open that is closed at once.
  if (access == EntryAccess::Delete) {
    const std::uint32_t rights = kDelete | (kind == EntryKind::Folder ? kFileWriteAttributes : 0);
    if (const Win32Error error = files_.TryOpen(path, rights)) return error;
  }
  out = std::make_unique<WhatIfEntry>(*this, std::move(entry), path);
  return kErrorSuccess;
}

}  // namespace kdc::preview
