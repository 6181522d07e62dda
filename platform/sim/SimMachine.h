/*
 * Owns one instance of each simulated subsystem and hands them out together through platform(), so
 * that code written against the interfaces and a test poking at the members work on the same
 * state. Time is shared as well: services, processes and system restore are all given the one
 * clock.
 */
#pragma once
// A simulated Windows machine held in memory, for deterministic tests and tools on Linux.
#include "platform/Platform.h"
#include "platform/sim/SimClock.h"
#include "platform/sim/SimDevices.h"
#include "platform/sim/SimDriverStore.h"
#include "platform/sim/SimEventLog.h"
#include "platform/sim/SimFileSystem.h"
#include "platform/sim/SimFolders.h"
#include "platform/sim/SimProcesses.h"
#include "platform/sim/SimRegistry.h"
#include "platform/sim/SimServices.h"
#include "platform/sim/SimSystemRestore.h"

namespace kdc::sim {

class SimMachine {
 public:
  explicit SimMachine(bool is64Bit = true) : folders(is64Bit), services(clock), processes(clock) {}
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;

  Platform platform() {
    return Platform{registry, files, processes, services, devices, folders, clock, driverStore, systemRestore, events};
  }

  // Members are constructed in this order, so those passed to others, such as clock, files and
  // folders, must stay above their users.
  SimClock clock;
  SimFolders folders;
  SimServices services;
  SimProcesses processes;
  SimRegistry registry;
  SimFileSystem files;
  SimDevices devices;
  SimDriverStore driverStore{files, folders};
  SimSystemRestore systemRestore{clock};
  SimEventLog events;
};

}  // namespace kdc::sim
