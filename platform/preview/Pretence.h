#pragma once
// What the preview layers share: the count of pretended changes and the paths pretended gone.
#include <set>
#include <string>

namespace kdc::preview {

// One spelling per path: names compare without regard to letter case, and doubled or closing
// backslashes name the same folder as the plain path.
std::wstring Folded(const std::wstring& text);

// Paths whose removal was pretended; a path is gone when it or any folder above it is.
class GoneSet {
 public:
  void Add(const std::wstring& path) { gone_.insert(Folded(path)); }
  bool Contains(const std::wstring& path) const {
    if (gone_.empty()) return false;
    const std::wstring folded = Folded(path);
    for (std::size_t end = folded.size(); end != std::wstring::npos && end > 0; end = folded.rfind(L'\\', end - 1)) {
      if (gone_.count(folded.substr(0, end))) return true;
      if (end == 0) break;
    }
    return false;
  }

 private:
  std::set<std::wstring> gone_;
};

struct Pretence {
  int changes = 0;
};

}  // namespace kdc::preview
