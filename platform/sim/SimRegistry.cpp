#include "platform/sim/SimRegistry.h"

#include <algorithm>
#include <iterator>

#include "platform/PathText.h"

namespace kdc::sim {
namespace {

constexpr Win32Error kErrorKeyDeleted = 1018;
constexpr std::uint32_t kKeyQueryValue = 0x0001;
constexpr std::uint32_t kKeySetValue = 0x0002;
constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
constexpr std::uint32_t kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3;

std::vector<std::wstring> SplitPath(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= path.size() && !path.empty()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The child of exactly this counted name, as it is: a link is not followed.
std::shared_ptr<SimRegNode> ChildNamed(const SimRegNode& node, const std::wstring& name) {
  auto it = std::find_if(node.children.begin(), node.children.end(),
                         [&](const auto& child) { return EqualsNoCase(child->name, name); });
  return it == node.children.end() ? nullptr : *it;
}

// What a link leads to, through links to links; null when it leads nowhere (a target gone, or a
// chain that does not end).
std::shared_ptr<SimRegNode> Followed(std::shared_ptr<SimRegNode> node) {
  for (int hops = 0; node && node->isLink; ++hops) {
    if (hops == 32) return nullptr;
    node = node->linkTarget.lock();
    if (node && node->deleted) return nullptr;
  }
  return node;
}

// The node a relative path names, or null, as RegOpenKeyExW finds it: the path is a C string (it
// ends at a NUL), and every link on it is followed, the last one too. An empty component never
// names a key.
std::shared_ptr<SimRegNode> Resolve(const std::shared_ptr<SimRegNode>& from, const std::wstring& path) {
  std::shared_ptr<SimRegNode> node = from;
  for (const auto& part : SplitPath(path.substr(0, path.find(L'\0')))) {
    if (part.empty()) return nullptr;
    node = Followed(ChildNamed(*node, part));
    if (!node) return nullptr;
  }
  return node;
}

// What RegOpenKeyExW meets at the key's security: a key can refuse every opening, or some rights.
Win32Error OpenError(const SimRegNode& node, std::uint32_t access) {
  const std::uint32_t denied = node.deniedAccess | (node.deleteDenied ? kDelete : 0);
  return node.openDenied || (access & denied) ? kErrorAccessDenied : kErrorSuccess;
}

class Key : public IRegKey {
 public:
  Key(SimRegistry& owner, std::shared_ptr<SimRegNode> node, std::uint32_t access)
      : owner_(owner), node_(std::move(node)), access_(access) {
    owner_.openNodes.insert(node_.get());
  }
  ~Key() override { owner_.openNodes.erase(owner_.openNodes.find(node_.get())); }

  Win32Error OpenSubKey(const std::wstring& path, std::uint32_t access, std::unique_ptr<IRegKey>& out) override {
    ++owner_.openCalls;
    if (node_->deleted) return kErrorKeyDeleted;
    auto target = Resolve(node_, path);
    if (!target) return kErrorFileNotFound;
    if (Win32Error error = OpenError(*target, access)) return error;
    out = std::make_unique<Key>(owner_, std::move(target), access);
    return kErrorSuccess;
  }

  Win32Error EnumSubKey(std::uint32_t index, std::uint32_t capacity, std::wstring& name) override {
    ++owner_.enumCalls;
    if (node_->deleted) return kErrorKeyDeleted;
    if (!(access_ & kKeyEnumerateSubKeys)) return kErrorAccessDenied;
    if (node_->enumError) return node_->enumError;
    if (index >= node_->children.size()) return kErrorNoMoreItems;
    const std::wstring& found = node_->children[index]->name;
    if (found.size() + 1 > capacity) return kErrorMoreData;
    name = found;
    return kErrorSuccess;
  }

  Win32Error QueryString(const std::wstring& name, std::uint32_t capacity, std::wstring& value,
                         RegValueType& type) override {
    if (node_->deleted) return kErrorKeyDeleted;
    if (!(access_ & kKeyQueryValue)) return kErrorAccessDenied;
    auto it = node_->values.find(ToUpperAscii(name));
    if (it == node_->values.end()) return kErrorFileNotFound;
    if (it->second.data.size() + 1 > capacity) return kErrorMoreData;
    value = it->second.data;
    type = it->second.type;
    return kErrorSuccess;
  }

  Win32Error OpenChild(const std::wstring& name, std::uint32_t access, std::unique_ptr<IRegKey>& out) override {
    ++owner_.openCalls;
    if (node_->deleted) return kErrorKeyDeleted;
    auto child = ChildNamed(*node_, name);
    if (!child) return kErrorFileNotFound;
    if (Win32Error error = OpenError(*child, access)) return error;
    out = std::make_unique<Key>(owner_, std::move(child), access);
    return kErrorSuccess;
  }

  bool IsLink() override { return node_->isLink; }

  Win32Error ReadSecurity(EntrySecurity& out) override {
    if (node_->deleted) return kErrorKeyDeleted;
    out = node_->security.value_or(EntrySecurity{
        L"S-1-5-32-544", true, {{L"S-1-5-18", 0xF003F}, {L"S-1-5-32-544", 0xF003F}, {L"S-1-5-32-545", kKeyRead}}});
    return kErrorSuccess;
  }

  Win32Error Delete() override {
    ++owner_.deleteCalls;
    if (node_->deleted) return kErrorKeyDeleted;
    if (!(access_ & kDelete)) return kErrorAccessDenied;
    if (!node_->children.empty() || !node_->parent) return kErrorAccessDenied;
    if (node_->recreated) return kErrorSuccess;  // gone, and made again by its owner at once
    auto& siblings = node_->parent->children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), node_));
    node_->deleted = true;
    return kErrorSuccess;
  }

  Win32Error EnumValueName(std::uint32_t index, std::uint32_t capacity, std::wstring& name) override {
    if (node_->deleted) return kErrorKeyDeleted;
    if (!(access_ & kKeyQueryValue)) return kErrorAccessDenied;
    if (index >= node_->values.size()) return kErrorNoMoreItems;
    const std::wstring& found = std::next(node_->values.begin(), index)->second.name;
    if (found.size() + 1 > capacity) return kErrorMoreData;
    name = found;
    return kErrorSuccess;
  }

  Win32Error DeleteValue(const std::wstring& name) override {
    if (node_->deleted) return kErrorKeyDeleted;
    if (!(access_ & kKeySetValue)) return kErrorAccessDenied;
    return node_->values.erase(ToUpperAscii(name)) ? kErrorSuccess : kErrorFileNotFound;
  }

  Win32Error SetString(const std::wstring& name, const std::wstring& value) override {
    if (node_->deleted) return kErrorKeyDeleted;
    if (!(access_ & kKeySetValue)) return kErrorAccessDenied;
    node_->SetString(name, value);
    return kErrorSuccess;
  }

  Win32Error EnumValue(std::uint32_t index, std::wstring& name, std::uint32_t& type,
                       std::vector<std::uint8_t>& data) override {
    if (node_->deleted) return kErrorKeyDeleted;
    if (!(access_ & kKeyQueryValue)) return kErrorAccessDenied;
    if (node_->enumValueError) return node_->enumValueError;
    if (index >= node_->values.size()) return kErrorNoMoreItems;
    const SimRegValue& value = std::next(node_->values.begin(), index)->second;
    name = value.name;
    SimRegNode::RawOf(value, type, data);
    return kErrorSuccess;
  }

  Win32Error SetValue(const std::wstring& name, std::uint32_t type, const std::vector<std::uint8_t>& data) override {
    if (node_->deleted) return kErrorKeyDeleted;
    if (!(access_ & kKeySetValue)) return kErrorAccessDenied;
    node_->SetRaw(name, type, data);
    return kErrorSuccess;
  }

  // The name is taken whole as one key's name; a link found there is opened as itself.
  Win32Error CreateChild(const std::wstring& name, std::uint32_t access, std::unique_ptr<IRegKey>& out,
                         bool& created) override {
    created = false;
    ++owner_.openCalls;
    if (node_->deleted) return kErrorKeyDeleted;
    if (name.empty() || name.size() > 255 || name.find(L'\\') != std::wstring::npos) return kErrorInvalidParameter;
    auto child = ChildNamed(*node_, name);
    if (!child) {
      if (!(access_ & kKeyCreateSubKey) || owner_.createDenied) return kErrorAccessDenied;
      owner_.AddChild(*node_, name);
      child = ChildNamed(*node_, name);
      created = true;
    } else if (Win32Error error = OpenError(*child, access)) {
      return error;
    }
    out = std::make_unique<Key>(owner_, std::move(child), access);
    if (created && owner_.afterCreateChild) owner_.afterCreateChild(name);
    return kErrorSuccess;
  }

 private:
  SimRegistry& owner_;
  std::shared_ptr<SimRegNode> node_;
  std::uint32_t access_;
};

void CollectPaths(const SimRegNode& node, const std::wstring& prefix, std::vector<std::wstring>& out) {
  for (const auto& child : node.children) {
    std::wstring path = prefix.empty() ? child->name : prefix + L"\\" + child->name;
    out.push_back(path);
    CollectPaths(*child, path, out);
  }
}

}  // namespace

SimRegNode& SimRegistry::AddChild(SimRegNode& parent, const std::wstring& countedName) {
  if (SimRegNode* existing = parent.Child(countedName)) return *existing;
  auto created = std::make_shared<SimRegNode>();
  created->name = countedName;
  created->parent = &parent;
  auto at = std::find_if(parent.children.begin(), parent.children.end(),
                         [&](const auto& other) { return ToUpperAscii(other->name) > ToUpperAscii(countedName); });
  return *parent.children.insert(at, std::move(created))->get();
}

SimRegNode& SimRegistry::MakeLink(RegRoot root, const std::wstring& path, SimRegNode& target) {
  SimRegNode& link = AddKey(root, path);
  link.isLink = true;
  // The node is owned by its parent's list; a weak reference to it is taken from there.
  for (auto& sibling : target.parent ? target.parent->children : std::vector<std::shared_ptr<SimRegNode>>{})
    if (sibling.get() == &target) link.linkTarget = sibling;
  if (!target.parent)
    for (auto& [which, node] : roots_)
      if (node.get() == &target) link.linkTarget = node;
  link.SetString(L"SymbolicLinkValue", L"\\REGISTRY\\...", RegValueType::Other);
  return link;
}

SimRegNode* SimRegNode::Child(const std::wstring& childName) const {
  for (const auto& child : children)
    if (EqualsNoCase(child->name, childName)) return child.get();
  return nullptr;
}

void SimRegNode::SetString(const std::wstring& valueName, const std::wstring& data, RegValueType type) {
  values[ToUpperAscii(valueName)] = SimRegValue{valueName, type, data, 0, {}};
}

void SimRegNode::SetRaw(const std::wstring& valueName, std::uint32_t type, std::vector<std::uint8_t> data) {
  SimRegValue value{valueName, RegValueType::Other, {}, type, {}};
  if (type == kRegSz || type == kRegExpandSz) {
    value.type = type == kRegSz ? RegValueType::String : RegValueType::ExpandString;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
      value.data.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
    if (!value.data.empty() && value.data.back() == L'\0') value.data.pop_back();
  }
  value.raw = std::move(data);
  values[ToUpperAscii(valueName)] = std::move(value);
}

void SimRegNode::RawOf(const SimRegValue& value, std::uint32_t& type, std::vector<std::uint8_t>& data) {
  if (value.rawType) {
    type = value.rawType;
    data = value.raw;
    return;
  }
  type = value.type == RegValueType::String         ? kRegSz
         : value.type == RegValueType::ExpandString ? kRegExpandSz
                                                    : kRegBinary;
  data.clear();
  for (wchar_t c : value.data)
    data.push_back(static_cast<std::uint8_t>(c & 0xFF)), data.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
  if (value.type != RegValueType::Other) data.push_back(0), data.push_back(0);  // the terminator stored
}

SimRegistry::SimRegistry() {
  for (RegRoot root : {RegRoot::ClassesRoot, RegRoot::CurrentUser, RegRoot::LocalMachine, RegRoot::Users})
    roots_[root] = std::make_shared<SimRegNode>();
}

std::wstring SimRegistry::ViewPath(const std::wstring& path, RegView view) {
  if (view == RegView::Native) return path;
  // The first SOFTWARE component gains Wow6432Node below it.
  auto parts = SplitPath(path);
  std::wstring result;
  bool redirected = false;
  for (const auto& part : parts) {
    if (!result.empty()) result += L"\\";
    result += part;
    if (!redirected && EqualsNoCase(part, L"SOFTWARE")) {
      result += L"\\Wow6432Node";
      redirected = true;
    }
  }
  return result;
}

SimRegNode& SimRegistry::AddKey(RegRoot root, const std::wstring& path, RegView view) {
  SimRegNode* node = roots_.at(root).get();
  for (const auto& part : SplitPath(ViewPath(path, view))) node = &AddChild(*node, part);
  return *node;
}

SimRegNode* SimRegistry::Find(RegRoot root, const std::wstring& path, RegView view) {
  // The key at exactly this path: names whole, links not followed.
  auto it = roots_.find(root);
  if (it == roots_.end()) return nullptr;
  SimRegNode* node = it->second.get();
  for (const auto& part : SplitPath(ViewPath(path, view)))
    if (!node || !(node = ChildNamed(*node, part).get())) return nullptr;
  return node;
}

std::vector<std::wstring> SimRegistry::AllPaths(RegRoot root) {
  std::vector<std::wstring> paths;
  CollectPaths(*roots_.at(root), L"", paths);
  return paths;
}

Win32Error SimRegistry::OpenKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                                std::unique_ptr<IRegKey>& out) {
  ++openCalls;
  if (beforeOpen) beforeOpen();
  auto it = roots_.find(root);
  if (it == roots_.end()) return kErrorInvalidHandle;
  auto target = Resolve(it->second, path);
  if (!target) return kErrorFileNotFound;
  if (Win32Error error = OpenError(*target, access)) return error;
  out = std::make_unique<Key>(*this, std::move(target), access);
  return kErrorSuccess;
}

Win32Error SimRegistry::OpenRoot(RegRoot root, std::uint32_t access, std::unique_ptr<IRegKey>& out) {
  ++openCalls;
  if (beforeOpen) beforeOpen();
  if (root != RegRoot::LocalMachine && root != RegRoot::Users) return kErrorInvalidHandle;
  auto& node = roots_.at(root);
  if (Win32Error error = OpenError(*node, access)) return error;
  out = std::make_unique<Key>(*this, node, access);
  return kErrorSuccess;
}

Win32Error SimRegistry::CreateKey(RegRoot root, const std::wstring& path, std::uint32_t access,
                                  std::unique_ptr<IRegKey>& out) {
  if (!Exists(root, path)) {
    if (createDenied || roots_.find(root) == roots_.end()) return kErrorAccessDenied;
    AddKey(root, path);
  }
  return OpenKey(root, path, access, out);
}

SimRegNode& SimRegistry::AddHiveFile(const std::wstring& file) {
  auto& hive = hiveFiles_[ToUpperAscii(file)];
  if (!hive) hive = std::make_shared<SimRegNode>();
  return *hive;
}

Win32Error SimRegistry::LoadHive(const std::wstring& name, const std::wstring& file) {
  if (auto failing = failingHiveFiles.find(file); failing != failingHiveFiles.end()) return failing->second;
  auto it = hiveFiles_.find(ToUpperAscii(file));
  if (it == hiveFiles_.end()) return kErrorFileNotFound;
  SimRegNode& users = *roots_.at(RegRoot::Users);
  if (users.Child(name) || it->second->parent) return kErrorSharingViolation;  // in use
  const std::shared_ptr<SimRegNode>& hive = it->second;
  hive->name = name;
  hive->parent = &users;
  auto at = std::find_if(users.children.begin(), users.children.end(),
                         [&](const auto& child) { return ToUpperAscii(child->name) > ToUpperAscii(name); });
  users.children.insert(at, hive);
  loadedHives.push_back(name);
  ++hiveLoads;
  if (afterLoadHive) afterLoadHive(name);
  return kErrorSuccess;
}

Win32Error SimRegistry::UnloadHive(const std::wstring& name) {
  auto loaded =
      std::find_if(loadedHives.begin(), loadedHives.end(), [&](const auto& n) { return EqualsNoCase(n, name); });
  if (loaded == loadedHives.end()) return kErrorInvalidParameter;  // an ordinary key is refused
  SimRegNode& users = *roots_.at(RegRoot::Users);
  auto it = std::find_if(users.children.begin(), users.children.end(),
                         [&](const auto& child) { return EqualsNoCase(child->name, name); });
  for (const SimRegNode* node : openNodes)
    for (; node; node = node->parent)
      if (node == it->get()) return kErrorAccessDenied;
  (*it)->parent = nullptr;
  users.children.erase(it);
  loadedHives.erase(loaded);
  return kErrorSuccess;
}

}  // namespace kdc::sim
