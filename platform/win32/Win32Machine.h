/*
 * Owns the Windows implementations of the platform services as plain members and hands them out
 * together as one Platform.
 */
#pragma once
// The real Windows behind the seam.
#include "platform/Platform.h"
#include "platform/win32/Win32Clock.h"
#include "platform/win32/Win32Devices.h"
#include "platform/win32/Win32DriverStore.h"
#include "platform/win32/Win32EventLog.h"
#include "platform/win32/Win32FileSystem.h"
#include "platform/win32/Win32Folders.h"
#include "platform/win32/Win32Processes.h"
#include "platform/win32/Win32Registry.h"
#include "platform/win32/Win32Services.h"
#include "platform/win32/Win32SystemRestore.h"

namespace kdc::win32 {

class Win32Machine {
 public:
  Platform platform() {
    // Filled by position, so this order must match the one Platform expects. Registry keys keep a
    // reference to the registry member, so this object has to outlive them.
    return Platform{registry, files, processes, services, devices, folders, clock, driverStore, systemRestore, events};
  }

  Win32Registry registry;
  Win32FileSystem files;
  Win32Processes processes;
  Win32Services services;
  Win32Devices devices;
  Win32Folders folders;
  Win32Clock clock;
  Win32DriverStore driverStore;
  Win32SystemRestore systemRestore;
  Win32EventLog events;
};

}  // namespace kdc::win32
