#pragma once
// Real PE files built with mingw-w64 next to the native tests (see cmake/Native.cmake).
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kdc::test {

inline std::vector<std::uint8_t> PeSample(const std::string& name) {
#ifdef KDC_PE_SAMPLES
  std::ifstream in(std::string(KDC_PE_SAMPLES) + "/" + name, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
#else
  (void)name;
  return {};
#endif
}

}  // namespace kdc::test
