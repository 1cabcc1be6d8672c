#include "install/overlay.h"

OverlayAction OverlayActionFor(EntryKind kind, bool isExcluded) {
  if (isExcluded) return OverlayAction::kSkip;
  switch (kind) {
    case EntryKind::kFile:
      return OverlayAction::kPlaceFile;
    case EntryKind::kLinkedFile:
      return OverlayAction::kCopyFile;
    case EntryKind::kDirectory:
      return OverlayAction::kPlaceDirectory;
    case EntryKind::kLink:
      return OverlayAction::kRefuseLink;
    case EntryKind::kUnaddressable:
      break;
  }
  return OverlayAction::kRefuseName;
}
