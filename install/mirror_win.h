#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/folder_win.h"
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

// A mirroring of the tree `source` into `destination`, in the steps a
// deployment takes: plan, set aside, place. Whatever of an entry's name
// exists in `destination` goes out of the way whole, then the source entry
// takes its place: a directory with its content, with no excluded names below
// the top level. Destination entries the source lacks stay. Links, files
// with more than one name, names the platform cannot address or that reach
// another destination entry (an 8.3 alias), and entries that cannot be read
// are never placed (refused with a line, and left to go with the staged
// tree). Every failure is logged and the walk goes on with the next
// top-level entry; an entry that cannot be placed whole leaves the
// destination as it was (what was set aside for it goes back) and stays in
// the source.
class Mirroring {
 public:
  // Touches nothing yet: the paths name the two trees in log lines.
  Mirroring(WideString source, WideString destination, ExcludedNames excludedNames)
      : source_(std::move(source)), destination_(std::move(destination)), excluded_(std::move(excludedNames)) {}

  // Lists the source and looks up the destination entries its entries
  // replace. `source` fails when the source could not be opened (missing, a
  // plain file, a link), `destination` when the destination could not (every
  // placement then fails with its error). Both must outlive the mirroring.
  void Plan(const Result<fs::Folder>& source, const Result<fs::Folder>& destination);

  // Takes every destination entry that a source entry replaces out of the
  // way, into `discard` (which records where each came from first), and
  // places through it: copies are built there and renamed into place, so an
  // entry in its place is always whole. Required before Place whenever the
  // plan has anything to place (the source was listed and the destination
  // opened); `discard` must outlive the mirroring. Logs nothing yet.
  void SetAside(DiscardBatch& discard);

  // Whether some destination entry could not be set aside and that keeps its
  // replacement out: that entry will not be placed, whatever else happens.
  bool Blocked() const;

  // Logs and places every entry in the listing's order, with the lines of a
  // remove-and-copy pass. With `move`, a plain file or folder goes into place
  // by one rename where that works (a folder whose content holds anything
  // that is not placed as it is goes back and is copied); everything else is
  // copied. Records in `mirrored` (when given) what it copied or refused.
  //
  // True when every entry was placed or refused. A source that is missing or
  // a plain file has nothing to mirror and is no failure; a source folder
  // that cannot be listed is one.
  bool Place(bool move, MirroredEntries* mirrored);

 private:
  struct Planned {
    fs::Entry entry;
    MirrorEntryAction action = MirrorEntryAction::kSkip;
    std::optional<fs::Entry> existing;   // what the destination holds of that name
    std::optional<WideString> setAside;  // its name in the discard batch
    ErrorCode clearError = 0;            // why it could not be set aside
  };

  bool PlaceEntry(const Planned& planned, bool move, MirroredEntries* mirrored);
  bool PlaceFile(const Planned& planned, bool move, const WideString& src, const WideString& dst,
                 MirroredEntries* mirrored);
  bool MoveDirectory(const Planned& planned, const WideString& src, const WideString& dst);
  bool CopyDirectoryIntoPlace(const fs::Folder& from, const fs::Entry& entry, const WideString& src,
                              const WideString& dst, MirroredEntries* mirrored);
  void TakeOutWhatArrived(const WideString& name, const WideString& dst);
  void PutBack(const Planned& planned);

  WideString source_;
  WideString destination_;
  ExcludedNames excluded_;
  const fs::Folder* sourceFolder_ = nullptr;
  const fs::Folder* destinationFolder_ = nullptr;
  ErrorCode listError_ = 0;  // why the source could not be listed
  ErrorCode destinationError_ = 0;
  bool listed_ = false;
  // The batch SetAside was given; unset only where nothing is to be placed.
  DiscardBatch* discard_ = nullptr;
  std::vector<Planned> planned_;
};
