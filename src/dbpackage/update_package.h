#pragma once
// The package of a camera list that was checked as a whole first: the update
// and velmar-db package build it alike, so the device always holds what the
// tool builds from the same list.
#include <string>

#include "dbpackage/package_builder.h"

namespace velmar {

// Refuses a list that CheckCameraList refuses (kPackageNotCameraList, the
// reason in detail) and otherwise builds its package. A malformed last line is
// left out of the package and described in `notice`; the input file is not
// changed. `name` is the list as the user knows it, for every message.
PackageBuildResult BuildUpdatePackage(const std::string& inputPath, const std::string& outputPath,
                                      const std::string& name, bool privateFile = true);

}  // namespace velmar
