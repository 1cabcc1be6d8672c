/*
 * Checks the action OverlayActionFor picks for each kind of entry, with the exclusion flag as the
 * second input. The kind is already decided when the call is made, so no names or paths appear
 * here.
 */
#include <gtest/gtest.h>

#include "install/overlay.h"

namespace {

TEST(OverlayEntries, PlacesPlainEntriesCopiesSecondNamesAndRefusesLinksAndUnaddressableNames) {
  using enum OverlayAction;
  struct Row {
    const char* name;
    EntryKind kind;
    bool isExcluded;
    OverlayAction expected;
  };
  // Exclusion is decided first: an excluded link is skipped, whereas the same kind without the
  // flag is refused. A file with a second name is the one accepted kind that is copied instead of
  // placed.
  const Row rows[] = {
      {"excluded directory", EntryKind::kDirectory, true, kSkip},
      {"excluded file", EntryKind::kFile, true, kSkip},
      {"excluded link", EntryKind::kLink, true, kSkip},
      {"plain directory", EntryKind::kDirectory, false, kPlaceDirectory},
      {"plain file", EntryKind::kFile, false, kPlaceFile},
      {"file with a second name", EntryKind::kLinkedFile, false, kCopyFile},
      {"link", EntryKind::kLink, false, kRefuseLink},
      {"unaddressable name", EntryKind::kUnaddressable, false, kRefuseName},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(OverlayActionFor(row.kind, row.isExcluded), row.expected);
  }
}

}  // namespace
