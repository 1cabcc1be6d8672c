#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <vector>

#include "base/wide_string.h"
#include "install/mirror.h"

class DiscardBatch;

// Entry names kept out of a mirroring's top level, compared as the platform
// compares file names (ordinal, ignoring case); no patterns.
using ExcludedNames = std::vector<WideString>;

// What a mirroring did with a source entry it left in the source, by its
// source path: copied (with the size and write time it had when it was
// listed), or refused as a link or an unaddressable name. The deployment
// deletes from the staged tree only what it finds here unchanged, so nothing
// written there meanwhile is lost.
struct MirroredEntry {
  bool refused = false;
  bool directory = false;
  uint64_t size = 0;
  uint64_t writeTime = 0;
};
using MirroredEntries = std::map<WideString, MirroredEntry>;

// A mirroring of the tree `source` into `destination` in two steps, so that a
// deployment can first clear the way for all of its entries and only then
// place them. Whatever of an entry's name exists in `destination` is taken
// out of the way whole (a link as itself), then the source entry is placed
// there: directories recursively, with no excluded names below the top level.
// Destination entries the source lacks stay. A missing `destination` is
// created with its missing parents. Links and names the platform cannot
// address are refused with an error line and leave the destination alone.
// Every failure is logged and the walk goes on with the next entry.
class Mirroring {
 public:
  // Lists `source` and clears every destination entry that a source entry
  // replaces: renamed into `discard` when one is given and the rename works,
  // deleted on the spot otherwise. Logs nothing yet.
  Mirroring(WideString source, WideString destination, const ExcludedNames& excludedNames, DiscardBatch* discard);

  // Whether some destination entry could not be cleared: that entry will not
  // be placed, whatever else happens.
  bool Blocked() const;

  // Logs and places every entry in the listing's order, with the lines of one
  // remove-and-copy pass. With `move`, a top-level entry goes into place by
  // one rename (a directory with its content, listed for its lines) where
  // that works; everything else is copied, leaving the source as it was.
  // Records in `mirrored` (when given) what it copied or refused.
  //
  // True when every entry was placed or refused. A source that is missing,
  // empty or a plain file has nothing to mirror and is no failure; a source
  // directory that cannot be listed is one.
  bool Place(bool move, MirroredEntries* mirrored);

 private:
  struct Entry {
    WIN32_FIND_DATAW data;
    WideString name;
    MirrorEntryAction action;
    bool existed = false;  // something of that name was in the destination
    DWORD clearError = ERROR_SUCCESS;
  };

  bool PlaceEntry(const Entry& entry, bool move, MirroredEntries* mirrored);
  bool MoveInto(const Entry& entry, const WideString& src, const WideString& dst);
  void LogMovedTree(const WideString& src, const WideString& dst);

  WideString source_;
  WideString destination_;
  DiscardBatch* discard_;
  bool listed_ = false;
  DWORD listError_ = ERROR_SUCCESS;  // why the listing did not open, or why it ended
  std::vector<Entry> entries_;
};

// The two steps at once, entries deleted on the spot and copied: today's
// mirroring of one tree into another.
bool MirrorDirectory(const WideString& source, const WideString& destination, const ExcludedNames& excludedNames,
                     MirroredEntries* mirrored = nullptr);
