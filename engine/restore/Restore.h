#pragma once
// /restore:<folder>: what a run removed put back from the backup it kept. The restore runs elevated
// and writes where the manifest says, so the manifest is believed only from a folder no ordinary
// user can change, and only for places the cleaner itself cleans; every place is reached as the
// removal pass reaches it (no link followed), and nothing that is there now is overwritten.
#include <string>
#include <vector>

#include "engine/backup/Manifest.h"
#include "engine/run/Context.h"
#include "engine/targets/CleanupJob.h"

namespace kdc {

// Runs the restore on the calling thread, instead of a cleanup. Before anything changes it holds
// the backup folder, checks it and its manifest, reads the manifest and checks every item's place;
// any failure refuses the whole restore with one line and an error. Then each item is put back, in
// the opposite order of its removal (a folder before its content, a key before its subkeys), with
// one line each, and a closing line. Counts go into ctx.run as a run's do, so RunExitCode answers
// for it. With ctx.run.Preview everything is checked and nothing is changed.
void RunRestore(CleanupContext& ctx, const std::wstring& backupFolder);

// Where the cleaner removes files and folders, and which registry keys, as this machine names them
// now: what a manifest may name. Users' places are those of the profiles the run would clean.
class CleanedPlaces {
 public:
  // modelCodes: besides the maker's table, the codes of model folders the manifest names (an
  // installed model's code is its folder's name, which is gone once the run has removed it).
  CleanedPlaces(CleanupContext& ctx, const std::vector<std::wstring>& modelCodes);
  bool HoldsFile(const std::wstring& path) const;
  bool HoldsKey(const std::wstring& fullPath) const;
  // The profiles the run would clean, as it lists them.
  const std::vector<UserProfile>& Profiles() const { return profiles_; }

 private:
  std::vector<UserProfile> profiles_;
  std::vector<std::wstring> namePrefixes_;  // a name beginning so, and everything below it
  std::vector<std::wstring> atOrBelow_;     // these folders and everything below them
  std::vector<std::wstring> files_;         // exactly these files
};

// The model codes a manifest names through the model folders' driver information files below the
// maker's Program Files folders ("...\Kestrovan\<code>\Drivers\<code>.inf").
std::vector<std::wstring> ModelCodesNamedBy(CleanupContext& ctx, const BackupManifest& manifest);

}  // namespace kdc
