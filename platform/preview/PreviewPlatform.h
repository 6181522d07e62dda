#pragma once
// A what-if view of a machine for preview runs. Every query reaches the machine underneath; every
// change is only pretended: it is kept in this layer, and later queries see it, so a preview walks
// exactly the path the real run would take (a deleted file is gone for the next entry, a folder is
// empty once its content is "gone", a service "stopped" reads as stopped). Keys and files are opened
// with the access the real call needs, so what the real run could not open fails here too. Nothing
// underneath is ever changed: this layer never calls a changing operation of the machine it wraps.
#include <memory>

#include "platform/Platform.h"

namespace kdc {

class PreviewPlatform {
 public:
  explicit PreviewPlatform(Platform machine);
  ~PreviewPlatform();
  PreviewPlatform(const PreviewPlatform&) = delete;
  PreviewPlatform& operator=(const PreviewPlatform&) = delete;

  Platform platform();
  int PretendedChanges() const;  // changes a stage asked for and this layer only pretended

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace kdc
