#pragma once

#include "base/wide_string.h"

enum class MirrorEntryAction {
  kSkip,  // ".", ".." or an excluded name: nothing happens, nothing is logged
  kCopyFile,
  kMirrorDirectory,
  kRefuseLink,  // a link: never followed, never deployed
  kRefuseName,  // a name the platform would take for another entry or a device
};

// What the walk does with one entry of a source listing. A link (junction,
// symbolic link) may lead anywhere, even back up the staged tree or to a file
// outside the installation, so it is never deployed; nor is an entry whose
// name Win32 paths resolve to another entry. Neither touches the destination.
MirrorEntryAction ClassifyMirrorEntry(WideStringView name, bool isDirectory, bool isLink, bool isExcluded);
