#pragma once
// A platform that can look but not touch: every query reaches the machine underneath, every change
// is refused and counted. A preview run goes through it, so even a stage that forgot to check the
// preview flag cannot delete, stop, end, start or remove anything.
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
  int RefusedChanges() const;  // changes that a stage asked for and this layer refused

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace kdc
