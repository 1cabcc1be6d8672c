#include "install/mirror.h"

MirrorEntryAction ClassifyMirrorEntry(WideStringView name, bool isDirectory, bool isReparsePoint,
                                      const ExcludedNames& excluded) {
  if (name == u"." || name == u"..") return MirrorEntryAction::kSkip;
  if (excluded.contains(WideString(name))) return MirrorEntryAction::kSkip;
  if (!isDirectory) return MirrorEntryAction::kCopyFile;
  return isReparsePoint ? MirrorEntryAction::kRefuseLink : MirrorEntryAction::kMirrorDirectory;
}
