#pragma once
// What a backup may name for the restore to put back: the places the cleaner itself cleans, as this
// machine names them now. Anything else in a backup refuses the whole restore.
#include <string>
#include <vector>

#include "engine/backup/Manifest.h"
#include "engine/run/Context.h"
#include "engine/targets/CleanupJob.h"

namespace kdc {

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
