#pragma once
// Everything the engine asks of Windows, gathered in one place. Both the real implementation and
// the simulated machine hand out one of these.
#include "platform/Devices.h"
#include "platform/DriverStore.h"
#include "platform/EventLog.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "platform/Services.h"
#include "platform/SystemRestore.h"

namespace kdc {

struct Platform {
  IRegistry& registry;
  IFileSystem& files;
  IProcesses& processes;
  IServices& services;
  IDevices& devices;
  IFolders& folders;
  IClock& clock;
  IDriverStore& driverStore;
  ISystemRestore& systemRestore;
  IEventLog& events;
};

}  // namespace kdc
