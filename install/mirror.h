#pragma once

#include <set>

#include "launcher/wide_string.h"

// Entry names kept out of a mirroring's top level: exact UTF-16 units, letter
// case included, no patterns.
using ExcludedNames = std::set<WideString>;

enum class MirrorEntryAction {
  kSkip,             // ".", ".." or an excluded name: nothing happens, nothing is logged
  kCopyFile,
  kMirrorDirectory,
  kRefuseLink,       // a directory reached through a link: never followed
};

// What the walk does with one entry of a source listing. A directory that is
// a reparse point (junction, directory symlink) may lead anywhere, even back
// up the staged tree, so its content is not mirrored and the destination
// entry of that name is left alone.
MirrorEntryAction ClassifyMirrorEntry(WideStringView name, bool isDirectory, bool isReparsePoint,
                                      const ExcludedNames& excluded);
