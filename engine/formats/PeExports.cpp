/*
 * Reads PE headers, exports and imports through IFileSystem, in small pieces and without loading
 * the image. A PeFile must have read its headers first, because that fills the section list which
 * every later address lookup uses to turn an image address into a file offset. DllExportsName then
 * searches the export names, and ReadPeImage walks the import descriptors. Data that is out of
 * range, cut short or over a limit ends in false or nullopt, not in a partial answer.
 */
#include "engine/formats/PeExports.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/PathText.h"

namespace kdc {
namespace {

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMagicPe32 = 0x010B;
constexpr std::uint16_t kMagicPe32Plus = 0x020B;
constexpr std::uint16_t kCharacteristicsExecutable = 0x0002;
constexpr std::uint16_t kCharacteristicsDll = 0x2000;
constexpr std::uint32_t kMaxSections = 96;  // the loader's own limit
constexpr std::uint32_t kMaxExportNames = 1u << 20;
constexpr std::uint32_t kMaxImportLibraries = 4096;

// Neither reader checks bounds: the caller must already hold all the bytes, which Read ensures by
// refusing a short result.
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a signed
  // int.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The addresses and sizes stay 0 when the file has no such directory, and the callers test for
// that.
struct ImageHeaders {
  PeWidth width = PeWidth::Bits32;
  std::uint16_t characteristics = 0;
  std::uint16_t dllCharacteristics = 0;
  std::uint32_t symbolCount = 0;
  std::uint32_t exportRva = 0, exportSize = 0;
  std::uint32_t importRva = 0, importSize = 0;
};

struct Section {
  std::uint32_t virtualAddress;
  std::uint32_t rawSize;
  std::uint32_t rawOffset;
};

class PeFile {
 public:
  PeFile(IFileSystem& files, const std::wstring& path) : files_(files), path_(path) {}

  // A read that meets the end of the file may return fewer bytes; here that is a failure, so
  // callers can index up to count.
  bool Read(std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& out) {
    return files_.ReadBytes(path_, offset, count, out) && out.size() == count;
  }

  // The file and optional headers of an intact PE image of either width; the sections are kept.
  bool ReadImageHeaders(ImageHeaders& h) {
    std::vector<std::uint8_t> b;
    if (!Read(0, 64, b) || b[0] != 'M' || b[1] != 'Z') return false;
    // The DOS header holds the offset of the PE signature at 0x3C; the 24 bytes read there are the
    // 4-byte signature and the 20-byte file header.
    const std::uint32_t ntOffset = U32(b, 0x3C);
    if (!Read(ntOffset, 24, b) || U32(b, 0) != 0x00004550) return false;  // "PE\0\0"
    const std::uint16_t machine = U16(b, 4), sections = U16(b, 6), optionalSize = U16(b, 20);
    if (machine != kMachineAmd64 && machine != kMachineI386) return false;
    h.width = machine == kMachineAmd64 ? PeWidth::Bits64 : PeWidth::Bits32;
    h.symbolCount = U32(b, 12);
    h.characteristics = U16(b, 22);
    if (!(h.characteristics & kCharacteristicsExecutable)) return false;
    if (sections == 0 || sections > kMaxSections) return false;

    const bool is64 = h.width == PeWidth::Bits64;
    const std::size_t directories = is64 ? 112 : 96;  // data directories inside the optional header
    // At least the export directory must fit: 104 bytes for 32-bit, 120 for 64-bit.
    if (optionalSize < directories + 8 || !Read(ntOffset + 24, optionalSize, b)) return false;
    if (U16(b, 0) != (is64 ? kMagicPe32Plus : kMagicPe32)) return false;
    // Offset 70 serves both widths: the 64-bit layout drops one 4-byte field but widens the image
    // base by 4.
    h.dllCharacteristics = U16(b, 70);
    const std::uint32_t directoryCount = U32(b, directories - 4);
    // The 64-bit product matters: a count of 0x20000000 times 8 would wrap to 0 in 32 bits and
    // pass.
    if (directoryCount < 1 || directories + 8ull * directoryCount > optionalSize) return false;
    h.exportRva = U32(b, directories);
    h.exportSize = U32(b, directories + 4);
    if (directoryCount >= 2) {
      h.importRva = U32(b, directories + 8);
      h.importSize = U32(b, directories + 12);
    }
    return ReadSections(ntOffset + 24ull + optionalSize, sections);
  }

  // Headers of a DLL of the given width.
  bool ReadDllHeaders(PeWidth width, ImageHeaders& h) {
    if (!ReadImageHeaders(h) || h.width != width) return false;
    return (h.characteristics & kCharacteristicsDll) != 0;
  }

  // Appends to sections_, so the headers are to be read once per PeFile.
  bool ReadSections(std::uint64_t offset, std::uint32_t count) {
    std::vector<std::uint8_t> b;
    if (!Read(offset, 40ull * count, b)) return false;
    std::uint64_t end = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      Section s{U32(b, 40 * i + 12), U32(b, 40 * i + 16), U32(b, 40 * i + 20)};
      sections_.push_back(s);
      // Finds where the furthest section data ends, so that reading one byte proves the file is
      // that long: offset 0x400 and size 0x200 need byte 0x5FF. Sections without file data are
      // left out, as their offset says nothing.
      if (s.rawSize) end = std::max<std::uint64_t>(end, std::uint64_t{s.rawOffset} + s.rawSize);
    }
    // A file cut short holds no loadable image, whatever its headers claim.
    std::vector<std::uint8_t> last;
    return end == 0 || Read(end - 1, 1, last);
  }

  // File offset of count bytes at an address of the loaded image, inside one section's file data.
  bool Offset(std::uint64_t rva, std::uint32_t count, std::uint64_t& offset) const {
    if (rva > 0xFFFFFFFFull) return false;
    for (const auto& s : sections_) {
      if (rva < s.virtualAddress) continue;
      const std::uint64_t into = rva - s.virtualAddress;
      if (into + count > s.rawSize) continue;
      offset = s.rawOffset + into;
      return true;
    }
    return false;
  }

  bool ReadAt(std::uint64_t rva, std::uint32_t count, std::vector<std::uint8_t>& out) {
    std::uint64_t offset;
    return Offset(rva, count, offset) && Read(offset, count, out);
  }

  // A NUL-ended name at rva, at most maxLength characters; false when it is not all in the file.
  bool ReadName(std::uint32_t rva, std::size_t maxLength, std::string& out) {
    std::uint64_t offset;
    if (!Offset(rva, 1, offset)) return false;
    std::vector<std::uint8_t> b;
    // Reads directly, not through Read: a short name near the end of the file yields fewer bytes
    // than asked and is still good if its NUL is among them.
    if (!files_.ReadBytes(path_, offset, maxLength + 1, b)) return false;
    const auto end = std::find(b.begin(), b.end(), std::uint8_t{0});
    if (end == b.end()) return false;
    out.assign(b.begin(), end);
    return true;
  }

  // strcmp of the export name at rva against wanted; false when the name is not readable.
  bool CompareName(std::uint32_t rva, const std::string& wanted, int& order) {
    std::uint64_t offset;
    if (!Offset(rva, 1, offset)) return false;
    std::vector<std::uint8_t> b;
    if (!files_.ReadBytes(path_, offset, wanted.size() + 1, b)) return false;
    for (std::size_t i = 0; i <= wanted.size(); ++i) {
      if (i == b.size()) return false;  // the name runs past the end of the file
      const int have = b[i], want = i < wanted.size() ? static_cast<unsigned char>(wanted[i]) : 0;
      if (have != want) {
        order = have < want ? -1 : 1;
        return true;
      }
      if (have == 0) break;
    }
    order = 0;
    return true;
  }

 private:
  IFileSystem& files_;
  // Only a reference: the caller's path must outlive this object.
  const std::wstring& path_;
  std::vector<Section> sections_;
};

// The loader finds a name by binary search over the sorted name table; so does this.
bool FindExport(PeFile& pe, std::uint32_t exportRva, const std::string& name) {
  std::vector<std::uint8_t> dir;
  if (!pe.ReadAt(exportRva, 40, dir)) return false;
  const std::uint32_t functionCount = U32(dir, 0x14), nameCount = U32(dir, 0x18);
  const std::uint32_t functions = U32(dir, 0x1C), names = U32(dir, 0x20), ordinals = U32(dir, 0x24);
  if (nameCount > kMaxExportNames) return false;
  std::uint32_t low = 0, high = nameCount;
  std::vector<std::uint8_t> b;
  while (low < high) {
    const std::uint32_t mid = low + (high - low) / 2;
    int order;
    if (!pe.ReadAt(names + 4ull * mid, 4, b) || !pe.CompareName(U32(b, 0), name, order)) return false;
    if (order < 0) {
      low = mid + 1;
    } else if (order > 0) {
      high = mid;
    } else {
      // A name's position is not its function's: the ordinal table, at the same position, holds
      // the index into the function table. A zero address there marks an unused slot, so the name
      // does not count as exported.
      if (!pe.ReadAt(ordinals + 2ull * mid, 2, b)) return false;
      const std::uint16_t index = U16(b, 0);
      if (index >= functionCount || !pe.ReadAt(functions + 4ull * index, 4, b)) return false;
      return U32(b, 0) != 0;
    }
  }
  return false;
}

}  // namespace

bool DllExportsName(IFileSystem& files, const std::wstring& path, PeWidth width, const std::string& exportName) {
  PeFile pe(files, path);
  ImageHeaders h;
  if (!pe.ReadDllHeaders(width, h)) return false;
  if (h.exportRva == 0 || h.exportSize == 0) return false;
  return FindExport(pe, h.exportRva, exportName);
}

std::optional<PeImage> ReadPeImage(IFileSystem& files, const std::wstring& path) {
  PeFile pe(files, path);
  ImageHeaders h;
  if (!pe.ReadImageHeaders(h)) return std::nullopt;
  PeImage image;
  image.width = h.width;
  image.isDll = (h.characteristics & kCharacteristicsDll) != 0;
  image.dllCharacteristics = h.dllCharacteristics;
  image.symbolCount = h.symbolCount;
  // No import table is a valid image with an empty list, unlike an unreadable one, which gives
  // nullopt.
  if (h.importRva == 0 || h.importSize == 0) return image;
  // Descriptors of 20 bytes up to an all-zero one; the name is the fourth field.
  std::vector<std::uint8_t> b;
  for (std::uint32_t i = 0;; ++i) {
    // The walk relies on the end descriptor, not on importSize. The cap stops a table that has
    // none; the end must come by index 4095.
    if (i == kMaxImportLibraries || !pe.ReadAt(h.importRva + 20ull * i, 20, b)) return std::nullopt;
    const std::uint32_t nameRva = U32(b, 12), thunks = U32(b, 16);
    if (nameRva == 0 && thunks == 0) break;
    std::string name;
    if (!pe.ReadName(nameRva, kMaxPathChars, name)) return std::nullopt;
    image.imports.push_back(std::move(name));
  }
  return image;
}

}  // namespace kdc
