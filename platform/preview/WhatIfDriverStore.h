#pragma once
#include <string>

#include "platform/DriverStore.h"
#include "platform/preview/Pretence.h"

namespace kdc::preview {

// Where a package came from is asked of the machine; a removal is only pretended, and a restart it
// might need cannot be known.
class WhatIfDriverStore : public IDriverStore {
 public:
  WhatIfDriverStore(IDriverStore& store, Pretence& pretence) : store_(store), pretence_(pretence) {}
  bool DriverStoreLocation(const std::wstring& infPath, std::wstring& storePath) override {
    return store_.DriverStoreLocation(infPath, storePath);
  }
  bool OriginalInfName(const std::wstring& infPath, std::wstring& name) override {
    return store_.OriginalInfName(infPath, name);
  }
  bool HasDiUninstallDriver() override { return store_.HasDiUninstallDriver(); }
  Win32Error DiUninstallDriverW(const std::wstring&, bool& needReboot) override {
    needReboot = false;
    return ++pretence_.changes, kErrorSuccess;
  }
  Win32Error SetupUninstallOEMInfW(const std::wstring&) override { return ++pretence_.changes, kErrorSuccess; }
  // A preview puts nothing back.
  Win32Error AddDriverPackage(const std::wstring&, std::wstring&) override { return kErrorCallNotImplemented; }

 private:
  IDriverStore& store_;
  Pretence& pretence_;
};

}  // namespace kdc::preview
