#pragma once

#include "fs/entry_kind.h"

// What laying a staged tree over an installed one does with one staged entry.
enum class OverlayAction {
  kSkip,       // an excluded name: nothing happens, nothing is logged
  kPlaceFile,  // moved into place where it can be, else copied
  kCopyFile,   // always copied: a second name of the staged file must not
               // become a name of the installed one
  kPlaceDirectory,
  kRefuseLink,        // a link: never followed, never deployed
  kRefuseName,        // a name Win32 paths would take for another entry or a device
  kRefuseUnreadable,  // an entry that can be neither moved nor read (set by the
                      // shell from what opening it said): it never waits
};

// What a deployment does with one entry of a staged listing. A link may lead
// anywhere, even back up the staged tree or to a file outside the
// installation, so it is never deployed; nor is an entry whose name Win32
// paths cannot take as it is. Neither touches the destination.
OverlayAction OverlayActionFor(EntryKind kind, bool isExcluded);
