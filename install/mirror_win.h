#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "launcher/wide_string.h"

// Entry names kept out of a mirroring's top level, compared as the platform
// compares file names (ordinal, ignoring case); no patterns.
using ExcludedNames = std::vector<WideString>;

// What a mirroring did with one source entry, by its source path: placed (with
// the size and write time it had when it was listed), or refused as a link or
// an unaddressable name. The deployment deletes from the staged tree only what
// it finds here unchanged, so nothing written there meanwhile is lost.
struct MirroredEntry {
  bool refused = false;
  bool directory = false;
  uint64_t size = 0;
  uint64_t writeTime = 0;
};
using MirroredEntries = std::map<WideString, MirroredEntry>;

// Copies the tree `source` into `destination`, entry by entry: whatever of an
// entry's name exists in `destination` is removed whole (a link as itself),
// then the source entry is copied in its place (directories recursively, with
// no excluded names below the top level). Destination entries the source
// lacks stay. A missing `destination` is created with its missing parents.
// Links and names the platform cannot address in the source are refused with
// an error line and leave the destination alone. Every failure is logged and
// the walk goes on with the next entry. Fills `mirrored` when given.
//
// True when every entry was mirrored or refused. A source that is missing,
// empty or a plain file has nothing to mirror and is no failure; a source
// directory that cannot be listed is one.
bool MirrorDirectory(const WideString& source, const WideString& destination,
                     const ExcludedNames& excludedNames, MirroredEntries* mirrored = nullptr);
