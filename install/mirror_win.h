#pragma once

#include "install/mirror.h"
#include "launcher/wide_string.h"

// Copies the tree `source` into `destination`, entry by entry: whatever of an
// entry's name exists in `destination` is removed whole, then the source
// entry is copied in its place (directories recursively, with no excluded
// names below the top level). Destination entries the source lacks stay. A
// missing `destination` is created with its missing parents. Every failure is
// logged and the walk goes on with the next entry.
//
// True when every entry was mirrored. A source that is missing, empty or a
// plain file has nothing to mirror and is no failure; a source directory that
// cannot be listed is one.
bool MirrorDirectory(const WideString& source, const WideString& destination,
                     const ExcludedNames& excludedNames);
