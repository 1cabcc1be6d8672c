#include "install/mirror.h"

#include "install/names.h"

MirrorEntryAction ClassifyMirrorEntry(WideStringView name, bool isDirectory, bool isLink, bool isExcluded) {
  if (name == u"." || name == u".." || isExcluded) return MirrorEntryAction::kSkip;
  if (!IsAddressableName(name)) return MirrorEntryAction::kRefuseName;
  if (isLink) return MirrorEntryAction::kRefuseLink;
  return isDirectory ? MirrorEntryAction::kMirrorDirectory : MirrorEntryAction::kCopyFile;
}
