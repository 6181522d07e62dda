/*
 * Checks the reading of PE files: whether a DLL of a given width exports a name, and what width,
 * kind and imports an image has. Built sample files are placed in a simulated file system and read
 * from there. The damage tests first locate a header field in a good sample with U32At and
 * FileOffset, then overwrite it in a copy and expect a plain refusal, false or no image.
 */
#include <gtest/gtest.h>

#include "PeSamples.h"
#include "engine/formats/PeExports.h"
#include "platform/sim/SimFileSystem.h"

namespace kdc::test {
namespace {

constexpr wchar_t kPath[] = L"C:\\Data\\sample.dll";

// Each call builds its own file system with this one file, so no case can see the bytes of
// another.
bool Exports(const std::vector<std::uint8_t>& bytes, PeWidth width, const std::string& name = "DllUnregisterServer") {
  sim::SimFileSystem files;
  files.AddFile(kPath, bytes);
  return DllExportsName(files, kPath, width, name);
}

std::vector<std::uint8_t> Sample(const std::string& name) {
  auto bytes = PeSample(name);
  // Empty bytes export nothing, so without this failure the cases that expect false would pass on
  // a sample that was never built.
  if (bytes.empty()) ADD_FAILURE() << "missing sample " << name;
  return bytes;
}

// Little-endian, as PE fields are stored. The top byte is widened to unsigned before the shift,
// since 0x80 << 24 does not fit a signed int. The caller must keep at + 3 inside b.
std::uint32_t U32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Where an address of the loaded image sits in the file, from the section table; 0 when nowhere.
std::size_t FileOffset(const std::vector<std::uint8_t>& b, std::uint32_t rva) {
  const std::size_t nt = U32At(b, 0x3C);
  // The section table follows the 4-byte signature, the 20-byte file header and the optional
  // header, whose size is stored at nt + 20. With a size of 0xF0 the table starts at nt + 264.
  const std::size_t sections = nt + 24 + (b[nt + 20] | (b[nt + 21] << 8));
  for (std::size_t i = 0; i < static_cast<std::size_t>(b[nt + 6] | (b[nt + 7] << 8)); ++i) {
    const std::size_t s = sections + 40 * i;
    const std::uint32_t va = U32At(b, s + 12), raw = U32At(b, s + 16), offset = U32At(b, s + 20);
    // The first test keeps the unsigned subtraction from wrapping. For a section at 0x1000 with
    // 0x200 bytes stored at file offset 0x400, address 0x1010 gives 0x410, while 0x1200 lies past
    // the stored bytes and gives no match.
    if (rva >= va && rva - va < raw) return offset + (rva - va);
  }
  // Offset 0 is where the file's own MZ header starts, so it cannot be mistaken for a table inside
  // a section.
  return 0;
}

}  // namespace

TEST(PeExports, ReadsRealLibrariesOfEachWidth) {
  struct Case {
    const char* file;
    PeWidth width;
    bool expected;
  } cases[] = {
      {"com64.dll", PeWidth::Bits64, true},      {"com64.dll", PeWidth::Bits32, false},
      {"com32.dll", PeWidth::Bits32, true},      {"com32.dll", PeWidth::Bits64, false},
      {"plain64.dll", PeWidth::Bits64, false},  // registers, but cannot unregister
      {"many64.dll", PeWidth::Bits64, true},     {"many32.dll", PeWidth::Bits32, true},
      {"program64.exe", PeWidth::Bits64, false},  // exports the name but is no library
  };
  for (const auto& c : cases) EXPECT_EQ(Exports(Sample(c.file), c.width), c.expected) << c.file;
  EXPECT_TRUE(Exports(Sample("plain64.dll"), PeWidth::Bits64, "DllRegisterServer"));
  // Neighbours in the sorted name table are not the name.
  for (const char* other : {"DllUnregisterServe", "DllUnregisterServerEx", "Aardvark", "Vole"})
    EXPECT_TRUE(Exports(Sample("many64.dll"), PeWidth::Bits64, other)) << other;
  // The match must be whole and case-sensitive. "DllUnregisterServerE" would sort between two
  // names that do exist, so a search that accepts a prefix or the nearest entry fails here.
  for (const char* absent : {"DllUnregisterServerE", "dllunregisterserver", "Zebra", ""})
    EXPECT_FALSE(Exports(Sample("many64.dll"), PeWidth::Bits64, absent)) << absent;
}

TEST(PeExports, TheRunningWidthIsThisBuilds) {
  sim::SimFileSystem files;
  files.AddFile(L"C:\\a\\com64.dll", Sample("com64.dll"));
  files.AddFile(L"C:\\a\\com32.dll", Sample("com32.dll"));
  // The expected value follows the pointer size of the test program: a 64-bit build accepts
  // com64.dll and refuses com32.dll, a 32-bit build the reverse.
  EXPECT_EQ(ExportsDllUnregisterServer(files, L"C:\\a\\com64.dll"), sizeof(void*) == 8);
  EXPECT_EQ(ExportsDllUnregisterServer(files, L"C:\\a\\com32.dll"), sizeof(void*) == 4);
  EXPECT_FALSE(ExportsDllUnregisterServer(files, L"C:\\a\\missing.dll"));
  EXPECT_FALSE(ExportsDllUnregisterServer(files, L"C:\\a"));
}

TEST(PeExports, EveryTruncationIsRefused) {
  for (const char* file : {"com64.dll", "many32.dll"}) {
    const auto whole = Sample(file);
    // The whole file has to be accepted first, or the refusals below would prove nothing. The byte
    // at the machine field picks the width: 0x64 is the low byte of 0x8664, x64.
    ASSERT_TRUE(Exports(whole, whole[U32At(whole, 0x3C) + 4] == 0x64 ? PeWidth::Bits64 : PeWidth::Bits32)) << file;
    // Every length is tried up to 1024, where the headers lie close together, then every 61st
    // (1024, 1085, ...) to keep the number of cuts down.
    for (std::size_t size = 0; size < whole.size(); size += (size < 1024 ? 1 : 61)) {
      std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_FALSE(Exports(cut, PeWidth::Bits64) || Exports(cut, PeWidth::Bits32)) << file << " cut at " << size;
    }
    // The steps of 61 can pass over the longest cut, so a file short by a single byte is tried
    // separately.
    std::vector<std::uint8_t> lastByteGone(whole.begin(), whole.end() - 1);
    EXPECT_FALSE(Exports(lastByteGone, PeWidth::Bits64) || Exports(lastByteGone, PeWidth::Bits32)) << file;
  }
}

TEST(PeExports, DamagedHeadersAreRefused) {
  const auto good = Sample("com64.dll");
  const std::size_t nt = U32At(good, 0x3C);
  const std::size_t optional = nt + 24;
  // Counted from nt, 4 is the machine, 6 the section count, 20 the optional header's size and 22
  // the characteristics. In a 64-bit optional header, 108 is the number of data directories and
  // 112 the export table's address. Values are little-endian: {0x22, 0x00} is 0x0022, without the
  // DLL flag 0x2000.
  struct Damage {
    const char* what;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
  } damages[] = {
      {"no MZ", 0, {'Z', 'M'}},
      {"header offset past the end", 0x3C, {0xF0, 0xFF, 0xFF, 0x7F}},
      {"no PE signature", nt, {'P', 'F'}},
      {"other machine", nt + 4, {0x64, 0xAA}},
      {"not a DLL", nt + 22, {0x22, 0x00}},
      {"no sections", nt + 6, {0, 0}},
      {"too many sections", nt + 6, {0xFF, 0xFF}},
      {"optional header too small", nt + 20, {0x10, 0x00}},
      {"32-bit optional header", optional, {0x0B, 0x01}},
      {"no data directories", optional + 108, {0, 0, 0, 0}},
      {"export table outside every section", optional + 112, {0xF0, 0xFF, 0xFF, 0x7F}},
      {"no export table", optional + 112, {0, 0, 0, 0}},
  };
  for (const auto& d : damages) {
    // A fresh copy each time, so every refusal is due to one damage only. Overwriting in place
    // keeps the length, and with it the other offsets.
    auto bytes = good;
    std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(d.at));
    EXPECT_FALSE(Exports(bytes, PeWidth::Bits64)) << d.what;
  }
  EXPECT_FALSE(Exports({}, PeWidth::Bits64));
  // Long enough to hold headers, but without any signature.
  EXPECT_FALSE(Exports(std::vector<std::uint8_t>(4096, 0), PeWidth::Bits64));
}

TEST(PeExports, DamagedExportTablesAreRefusedWithoutCrashing) {
  const auto good = Sample("many64.dll");
  const std::size_t dirEntry = U32At(good, 0x3C) + 24 + 112;
  // The directory entry holds an address in the loaded image, which has to be turned into a file
  // offset before bytes can be patched there.
  const std::size_t exportOffset = FileOffset(good, U32At(good, dirEntry));
  ASSERT_NE(exportOffset, 0u);
  // Finding the known count at 0x18 confirms that exportOffset really points at the export
  // directory, so the patches below hit the intended fields.
  ASSERT_EQ(U32At(good, exportOffset + 0x18), 28u);  // the sample's name count
  // 0xFFFFFFF0 lies just below the 32-bit limit: adding 0x10 wraps to 0, so a bounds check that
  // adds in 32 bits would let it through.
  struct Damage {
    const char* what;
    std::size_t field;
    std::uint32_t value;
  } damages[] = {
      {"huge name count", 0x18, 0x7FFFFFFF},   {"function count zero", 0x14, 0},
      {"functions outside", 0x1C, 0xFFFFFFF0}, {"names outside", 0x20, 0xFFFFFFF0},
      {"ordinals outside", 0x24, 0xFFFFFFF0},
  };
  for (const auto& d : damages) {
    auto bytes = good;
    for (int i = 0; i < 4; ++i) bytes[exportOffset + d.field + i] = static_cast<std::uint8_t>(d.value >> (8 * i));
    EXPECT_FALSE(Exports(bytes, PeWidth::Bits64)) << d.what;
  }
}

std::optional<PeImage> Image(const std::vector<std::uint8_t>& bytes) {
  sim::SimFileSystem files;
  files.AddFile(kPath, bytes);
  return ReadPeImage(files, kPath);
}

TEST(PeImage, ReadsWidthKindAndLoadTimeImports) {
  struct Case {
    const char* file;
    PeWidth width;
    bool isDll;
  } cases[] = {
      {"com64.dll", PeWidth::Bits64, true},
      {"com32.dll", PeWidth::Bits32, true},
      {"program64.exe", PeWidth::Bits64, false},
  };
  for (const auto& c : cases) {
    auto image = Image(Sample(c.file));
    // Stops the test here, because the lines below dereference the optional.
    ASSERT_TRUE(image.has_value()) << c.file;
    EXPECT_EQ(image->width, c.width) << c.file;
    EXPECT_EQ(image->isDll, c.isDll) << c.file;
    EXPECT_EQ(image->symbolCount, 0u) << c.file << " is built stripped";
    EXPECT_NE(image->dllCharacteristics & 0x0100, 0) << c.file << " is NX-compatible by default";
  }
  // The sample calls into both, so both are bound at load time, spelt as the linker wrote them.
  EXPECT_EQ(Image(Sample("com64.dll"))->imports, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
  // Whole vectors are compared, so the order counts and a further library would fail the test.
  EXPECT_EQ(Image(Sample("com32.dll"))->imports, (std::vector<std::string>{"KERNEL32.dll", "msvcrt.dll"}));
}

TEST(PeImage, DamagedImportTablesAreRefusedWithoutCrashing) {
  const auto good = Sample("com64.dll");
  // The import table is the second data directory, 8 bytes after the export entry.
  const std::size_t importEntry = U32At(good, 0x3C) + 24 + 112 + 8;
  const std::size_t importOffset = FileOffset(good, U32At(good, importEntry));
  ASSERT_NE(importOffset, 0u);
  struct Damage {
    const char* what;
    std::size_t at;
    std::uint32_t value;
  } damages[] = {
      {"import table outside every section", importEntry, 0x7FFFFFF0},
      {"library name outside every section", importOffset + 12, 0x7FFFFFF0},
  };
  for (const auto& d : damages) {
    auto bytes = good;
    for (int i = 0; i < 4; ++i) bytes[d.at + i] = static_cast<std::uint8_t>(d.value >> (8 * i));
    // A bad import table refuses the whole image; it does not yield one with an empty or shortened
    // import list.
    EXPECT_FALSE(Image(bytes).has_value()) << d.what;
  }
  for (std::size_t size = 0; size < good.size(); size += 97) {
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(Image(cut).has_value()) << "cut at " << size;
  }
}

}  // namespace kdc::test
