// Copies one resource out of a Windows program, read as a file, so that the release test can check
// the signature of the 64-bit program the 32-bit one carries (resource BINARY 131).
// Usage: extract_resource PROGRAM TYPE ID OUT   (TYPE a name such as BINARY, or a number)
// Exit code 0 when written; 1 when the program holds no such resource or is no intact PE image.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Read(const Bytes& b, std::size_t at, int size) {
  if (at + size > b.size()) throw std::out_of_range("past the end of the file");
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | b[at + i];
  return value;
}

struct Image {
  const Bytes& bytes;
  std::uint32_t sectionTable = 0, sectionCount = 0;

  // File offset of an address of the loaded image.
  std::size_t Offset(std::uint32_t rva) const {
    for (std::uint32_t i = 0; i < sectionCount; ++i) {
      const std::size_t s = sectionTable + 40 * i;
      const std::uint32_t address = Read(bytes, s + 12, 4), rawSize = Read(bytes, s + 16, 4);
      if (rva >= address && rva - address < rawSize) return Read(bytes, s + 20, 4) + (rva - address);
    }
    throw std::out_of_range("address outside every section");
  }
};

// The entry of a resource directory (at a file offset) named by a number, or by a name when the
// name is not a number; the result is the offset of what it points to inside the resource section.
std::optional<std::uint32_t> Entry(const Bytes& b, std::size_t directory, std::size_t section, const std::string& key) {
  const bool byNumber = !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
  const std::uint32_t named = Read(b, directory + 12, 2), numbered = Read(b, directory + 14, 2);
  for (std::uint32_t i = 0; i < named + numbered; ++i) {
    const std::size_t e = directory + 16 + 8 * i;
    const std::uint32_t name = Read(b, e, 4), target = Read(b, e + 4, 4);
    bool match = false;
    if (byNumber) {
      match = !(name & 0x80000000u) && name == std::stoul(key);
    } else if (name & 0x80000000u) {  // a counted UTF-16 name; resource compilers store it upper-case
      const std::size_t at = section + (name & 0x7FFFFFFFu);
      const std::uint32_t length = Read(b, at, 2);
      std::string text;
      for (std::uint32_t c = 0; c < length; ++c) text += static_cast<char>(Read(b, at + 2 + 2 * c, 2));
      match = text == key;
    }
    if (match) return target;
  }
  return std::nullopt;
}

std::optional<Bytes> Resource(const Bytes& b, const std::string& type, const std::string& id) {
  if (Read(b, 0, 2) != 0x5A4D) return std::nullopt;  // "MZ"
  const std::uint32_t pe = Read(b, 0x3C, 4);
  if (Read(b, pe, 4) != 0x00004550) return std::nullopt;  // "PE\0\0"
  const std::uint32_t optional = pe + 24, optionalSize = Read(b, pe + 20, 2);
  const bool is64 = Read(b, optional, 2) == 0x020B;
  const std::uint32_t directories = optional + (is64 ? 112 : 96);
  if (Read(b, directories - 4, 4) < 3) return std::nullopt;  // no resource directory
  Image image{b, optional + optionalSize, Read(b, pe + 6, 2)};
  const std::uint32_t resourceRva = Read(b, directories + 16, 4);
  if (resourceRva == 0) return std::nullopt;
  const std::size_t section = image.Offset(resourceRva);
  // Type, then id, then the first language.
  auto byType = Entry(b, section, section, type);
  if (!byType || !(*byType & 0x80000000u)) return std::nullopt;
  auto byId = Entry(b, section + (*byType & 0x7FFFFFFFu), section, id);
  if (!byId || !(*byId & 0x80000000u)) return std::nullopt;
  const std::size_t languages = section + (*byId & 0x7FFFFFFFu);
  if (Read(b, languages + 12, 2) + Read(b, languages + 14, 2) == 0) return std::nullopt;
  const std::uint32_t data = Read(b, languages + 16 + 4, 4);
  if (data & 0x80000000u) return std::nullopt;
  const std::size_t at = image.Offset(Read(b, section + data, 4));
  const std::uint32_t size = Read(b, section + data + 4, 4);
  if (at + size > b.size()) return std::nullopt;
  return Bytes(b.begin() + at, b.begin() + at + size);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: extract_resource PROGRAM TYPE ID OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<Bytes> resource;
  try {
    resource = Resource(bytes, argv[2], argv[3]);
  } catch (const std::exception&) {
  }
  if (!resource) {
    std::fprintf(stderr, "extract_resource: %s holds no resource %s %s\n", argv[1], argv[2], argv[3]);
    return 1;
  }
  std::ofstream(argv[4], std::ios::binary)
      .write(reinterpret_cast<const char*>(resource->data()), static_cast<std::streamsize>(resource->size()));
  return 0;
}
