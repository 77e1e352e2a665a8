// The root-mode check that the reserved category names are real folders, if present at all.
#pragma once

#include <string>

namespace pallisto {

// Fails with reservedFolderNotDirectory when one of the nine reserved names exists in `source`
// as anything but a real folder (a symbolic link, a file, any other type). Names are looked at
// in text order without following a final symbolic link; other stat failures are system errors.
void checkReservedFolders(const std::string& source);

}  // namespace pallisto
