/*
 * Picks the action from the entry's kind alone once exclusion is ruled out, touching no file.
 */
#include "install/mirror.h"

MirrorEntryAction ClassifyMirrorEntry(EntryKind kind, bool isExcluded) {
  // Tested first, so an excluded link is skipped, not refused.
  if (isExcluded) return MirrorEntryAction::kSkip;
  switch (kind) {
    case EntryKind::kFile:
      return MirrorEntryAction::kPlaceFile;
    case EntryKind::kLinkedFile:
      return MirrorEntryAction::kCopyFile;
    case EntryKind::kDirectory:
      return MirrorEntryAction::kPlaceDirectory;
    case EntryKind::kLink:
      return MirrorEntryAction::kRefuseLink;
    case EntryKind::kUnaddressable:
      break;
  }
  return MirrorEntryAction::kRefuseName;
}
