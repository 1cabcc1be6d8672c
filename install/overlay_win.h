#pragma once

#include <optional>
#include <vector>

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/folder_win.h"
#include "install/discard_win.h"
#include "install/overlay.h"
#include "install/paths.h"
#include "install/replacement_win.h"
#include "install/staged_tree_win.h"
#include "log/line_sink.h"

// Entry names kept out of an overlay's top level, compared as the platform
// compares file names (ordinal, ignoring case); no patterns.
using ExcludedNames = std::vector<WideString>;

// The two trees of an overlay, borrowed from its caller for its whole life.
struct OverlayTrees {
  const Result<fs::Folder>& source;  // the staged tree; a failure when it could not be opened
  WideString sourcePath;             // its path, in lines
  const Result<fs::Folder>& destination;
  WideString destinationPath;
  Location destinationBelowRoot;  // where the destination lies below the platform folder
  ExcludedNames excluded;
};

// What an overlay whose source could not be listed says ("No file in path
// [...]."), and whether that is no failure: nothing staged there, or a plain
// file, is none; a staged folder that cannot be read is one.
bool SayNothingToLay(const OverlayTrees& trees, ErrorCode listError, LineSink& say);

// Lays a staged tree over an installed one, in the steps a deployment takes:
// plan (when made), set aside, place. Whatever of an entry's name the
// destination holds goes out of the way whole (install/replacement_win.h),
// then the staged entry takes its place: a folder with its content, with no
// excluded names below the top level. Destination entries the source lacks
// stay. Links, files with more than one name, names the platform cannot
// address or that reach another destination entry (an 8.3 alias), and
// entries that cannot be read are never placed (refused with a line, and
// left to go with the staged tree). Every failure is said and the overlay
// goes on with the next top-level entry; an entry that cannot be placed
// whole leaves the destination as it was (what was set aside for it goes
// back) and stays in the source.
class Overlay {
 public:
  // Lists the source and looks up the destination entries its entries
  // replace. The trees, the batch and the sink must outlive the overlay.
  Overlay(const OverlayTrees& trees, DiscardBatch& batch, LineSink& say);

  // Takes every destination entry that a source entry replaces out of the
  // way (Replacements::SetAside), which records where each came from first.
  // Says nothing yet.
  void SetAside(Replacements& replacements);

  // Whether some destination entry could not be set aside and that keeps its
  // replacement out: that entry will not be placed, whatever else happens.
  bool Blocked() const;

  // Says and places every entry in the listing's order, with the lines of a
  // remove-and-copy pass. With `move`, a plain file or folder goes into place
  // by one rename where that works (a folder whose content holds anything
  // that is not placed as it is goes back and is copied); everything else is
  // copied, through the batch (install/workbench_win.h). Records in `left`
  // (when given) what it copied or refused, which stays in the source.
  //
  // True when every entry was placed or refused. A source that is missing or
  // a plain file has nothing to lay over and is no failure; a source folder
  // that cannot be listed is one.
  bool Place(bool move, LeftInStaged* left);

 private:
  struct Planned {
    fs::Entry entry;
    OverlayAction action = OverlayAction::kSkip;
    std::optional<fs::Entry> existing;  // what the destination holds of that name
    std::optional<Replacement> aside;   // it, set aside, until it is replaced
    Failure clearFailure{0};            // why it could not be set aside (code 0: it was, or there is none)
  };
  // What came of moving a staged folder into place by one rename.
  enum class FolderMove {
    kPlaced,    // in place whole: moved with all it holds placed as it is, or copied
    kInSource,  // not moved, or moved back: to be copied from the source
    kFailed,    // moved, then neither kept nor put back: it stays where it went, or its copy failed
  };

  bool PlaceEntry(Planned& planned, bool move, LeftInStaged* left);
  bool PlaceFile(Planned& planned, bool move, const WideString& dst, LeftInStaged* left);
  bool PlaceFolder(Planned& planned, bool move, const WideString& src, const WideString& dst, LeftInStaged* left);
  FolderMove MoveFolder(Planned& planned, const WideString& src, const WideString& dst);
  bool CopyFolder(Planned& planned, const fs::Folder& from, const fs::Entry& entry, const WideString& src,
                  const WideString& dst, LeftInStaged* left);
  void TakeOutWhatArrived(const fs::Entry& entry, const WideString& dst);
  static void Placed(Planned& planned);

  const OverlayTrees& trees_;
  DiscardBatch& batch_;
  LineSink& say_;
  ErrorCode listError_ = 0;  // why the source could not be listed; 0 when it was
  std::vector<Planned> planned_;
};
