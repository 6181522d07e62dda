#include "platform/preview/PreviewPlatform.h"

#include "platform/preview/Pretence.h"
#include "platform/preview/WhatIfClock.h"
#include "platform/preview/WhatIfDevices.h"
#include "platform/preview/WhatIfDriverStore.h"
#include "platform/preview/WhatIfEventLog.h"
#include "platform/preview/WhatIfFileSystem.h"
#include "platform/preview/WhatIfProcesses.h"
#include "platform/preview/WhatIfRegistry.h"
#include "platform/preview/WhatIfServices.h"
#include "platform/preview/WhatIfSystemRestore.h"

namespace kdc {

using namespace preview;

struct PreviewPlatform::Parts {
  explicit Parts(Platform machine)
      : registry(machine.registry, pretence),
        files(machine.files, pretence),
        processes(machine.processes, files, pretence),
        services(machine.services, pretence),
        devices(machine.devices, pretence),
        folders(machine.folders),
        clock(machine.clock),
        driverStore(machine.driverStore, pretence),
        systemRestore(machine.systemRestore, pretence),
        events(pretence) {}
  Pretence pretence;
  WhatIfRegistry registry;
  WhatIfFiles files;
  WhatIfProcesses processes;
  WhatIfServices services;
  WhatIfDevices devices;
  IFolders& folders;
  WhatIfClock clock;
  WhatIfDriverStore driverStore;
  WhatIfSystemRestore systemRestore;
  WhatIfEventLog events;
};

PreviewPlatform::PreviewPlatform(Platform machine) : parts_(std::make_unique<Parts>(machine)) {}
PreviewPlatform::~PreviewPlatform() = default;

Platform PreviewPlatform::platform() {
  return Platform{parts_->registry, parts_->files, parts_->processes,   parts_->services,     parts_->devices,
                  parts_->folders,  parts_->clock, parts_->driverStore, parts_->systemRestore, parts_->events};
}

int PreviewPlatform::PretendedChanges() const { return parts_->pretence.changes; }

}  // namespace kdc
