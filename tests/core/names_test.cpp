/*
 * Checks how the name of a single directory entry is sorted into one of three forms: fit for
 * ordinary paths, fit only for paths taken as they are, or fit for no path.
 */
#include <gtest/gtest.h>

#include "fs/names.h"
#include "tests/core/test_text.h"

namespace {

TEST(EntryNames, WhichPathFormsTakeANameAsItIs) {
  using enum NameForm;
  struct Row {
    WideString name;
    NameForm form;
  };
  // Near misses mark the borders: com1 is a device name but com10 is not. The name with a null
  // inside needs its length given, or it would end at "nul". "trailing*." shows that a forbidden
  // character outweighs the trailing dot.
  const Row rows[] = {
      {u"a", kPlain},
      {u"a.b", kPlain},
      {u".hidden", kPlain},
      {u"..x", kPlain},
      {u"console", kPlain},
      {u"com10", kPlain},
      {u"lpt", kPlain},
      {u"\u5173\u5361", kPlain},
      {u"a b", kPlain},
      {u"a'b#&;()[]{}", kPlain},
      // Stripped or taken for a device by ordinary paths.
      {u"a.", kAsIsOnly},
      {u"b ", kAsIsOnly},
      {u"a.b.", kAsIsOnly},
      {u".", kAsIsOnly},
      {u"..", kAsIsOnly},
      {u"con", kAsIsOnly},
      {u"CON", kAsIsOnly},
      {u"nul", kAsIsOnly},
      {u"prn", kAsIsOnly},
      {u"aux.txt", kAsIsOnly},
      {u"com1", kAsIsOnly},
      {u"COM9.log", kAsIsOnly},
      {u"lpt1.txt", kAsIsOnly},
      {u"aux .txt", kAsIsOnly},
      {u"com\u00B9", kAsIsOnly},
      {u"conin$", kAsIsOnly},
      // No path names them: written by other systems into folders Windows lists.
      {u"", kNoPath},
      {u"a\"b", kNoPath},
      {u"a*b", kNoPath},
      {u"a?b", kNoPath},
      {u"a<b", kNoPath},
      {u"a>b", kNoPath},
      {u"a|b", kNoPath},
      {u"a:b", kNoPath},
      {u"a\\b", kNoPath},
      {u"a/b", kNoPath},
      {u"line\nbreak", kNoPath},
      {WideString(u"nul\0x", 5), kNoPath},
      {u"tab\there", kNoPath},
      {u"\x1f", kNoPath},
      {u"trailing*.", kNoPath},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Utf8(row.name));
    EXPECT_EQ(ClassifyName(row.name), row.form);
    // Must agree with ClassifyName: a name that works only as it is doesn't count as addressable.
    EXPECT_EQ(IsAddressableName(row.name), row.form == kPlain);
  }
}

}  // namespace
