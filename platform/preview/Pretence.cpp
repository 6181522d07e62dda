#include "platform/preview/Pretence.h"

#include "platform/PathText.h"

namespace kdc::preview {

// One spelling per path: names compare without regard to letter case, and doubled or closing
// backslashes name the same folder as the plain path.
std::wstring Folded(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c == L'\\' && !out.empty() && out.back() == L'\\') continue;
    out += ToUpperAscii(c);
  }
  while (out.size() > 1 && out.back() == L'\\') out.pop_back();
  return out;
}

}  // namespace kdc::preview
