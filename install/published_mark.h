#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/wide_string.h"

// The mark stage_update.exe leaves beside an update it published whole, by
// one rename: "<candidate>.published", a small text naming the published
// folder and what it held at that moment. A launcher that finds the mark
// matching the candidate as it lists it now deploys at once; any other staged
// update may still be written to, and waits the pause (install/staging.h).
//
// Nothing a copy can carry makes a mark match: it names the folder and every
// entry by the file system's number for it, and every file by its size, its
// write time and the time its metadata last changed (set by the file system
// on every write, rename or new name, never by a copy). A copy of a published
// tree, its mark copied along, has other numbers; a file added, removed,
// renamed or written to since the mark was made changes what it names.

// What a mark names of one entry of the published tree.
struct PublishedEntry {
  WideString path;  // below the tree, names joined by "\"
  bool directory = false;
  uint64_t fileId = 0;
  uint64_t size = 0;        // files only
  uint64_t writeTime = 0;   // files only
  uint64_t changeTime = 0;  // files only
};

// The candidate's mark file: its path with this appended.
inline constexpr WideStringView kPublishedMarkSuffix = u".published";

// A mark is read only up to this size: anything longer matches nothing.
inline constexpr size_t kPublishedMarkMaxBytes = 256;

// The mark of the tree whose own folder has the number `folderId` and holds
// `entries` (in any order; the mark does not depend on the listing's order).
// A launcher compares it byte for byte with the mark it finds.
std::string PublishedMark(uint64_t folderId, std::vector<PublishedEntry> entries);
