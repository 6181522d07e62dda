#include "engine/DriverFiles.h"

// Placeholder until the TWAIN and system driver files land.
namespace kdc {

void AddTableCodeTargets(CleanupContext&, CleanupJob&) {}

}  // namespace kdc
