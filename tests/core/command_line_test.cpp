/*
 * Compares the editor command line, character for character and blanks included, with lines
 * written out by hand. Build makes the settings, and Compose parses a raw line into an option
 * table, then gives the composer both: the table says which options were given, while the raw text
 * is what gets carried over, with its quotes, letter case and spacing. A plain set of paths
 * answers whether a document exists, so the results don't depend on the disk. The later tests use
 * the settings of the configured build and a very long line.
 */
#include <gtest/gtest.h>

#include <set>

#include "launcher/command_line.h"
#include "launcher/settings.h"
#include "tests/core/test_text.h"

namespace {

// Contains no blank, and the composed line starts with it as it stands, without quotes.
const WideString kExe = u"D:\\Apps\\Tool\\Win\\ORVGame";
const WideString kHost = u"studio.test";
// Starts with two blanks and ends with none, so each expected line spells out the blank that
// follows the block. It is built from kHost and must stay below it, because objects at namespace
// scope are initialized in the order they are defined in a file.
const WideString kFixed = u"  -server=" + kHost + u"  -wx_lobby=app_android -launcher=\"../start.exe\"";

// A version of -1 means none is set: Build() adds no -editor_api_version, while Build(0) writes
// one. With all three versions equal at -1, -actual_binary_api is erased and a quoted document
// stays. A 4 in the second place keeps the argument, and a 2 in the third removes the document.
BuiltInSettings Build(int32_t editorApi = -1, int32_t actualBinaryApi = -1, int32_t filePathApi = -1,
                      WideString extra = u"") {
  BuiltInSettings s;
  s.serverHost = kHost;
  s.editorApiVersion = editorApi;
  s.actualBinaryApiVersion = actualBinaryApi;
  s.filePathApiVersion = filePathApi;
  s.extraEditorArguments = std::move(extra);
  return s;
}

WideString Compose(const WideString& raw, const BuiltInSettings& settings, const std::set<WideString>& existing = {}) {
  OptionTable table;
  // Passing false makes the first token count as an argument, because the raw lines here carry no
  // program name in front. The callback matches paths exactly, letter case included.
  ParseCommandLine(raw, false, table, [&](const WideString& p) { return existing.count(p) != 0; });
  return ComposeEditorCommandLine(raw, kExe, u"start.exe", table, settings);
}

// Blanks around an erased argument stay. For "-actual_binary_api=3 -mode=x" the blank that joins
// the raw text and the one after the erased argument both remain, which gives two before -mode=x.
TEST(ComposeEditorCommandLine, TableOfCases) {
  const WideString level = u"D:\\Work\\level1.proj";
  struct Row {
    const char* name;
    WideString raw;
    BuiltInSettings settings;
    // Paths reported as existing. With {} the first token is never taken for a document.
    std::set<WideString> existing;
    WideString expected;
  };
  // The table holds folded names and values without quotes, but erasing searches the raw text, so
  // -ACTUAL_BINARY_API=3 and a quoted "3" are left in place. The last value wins in the table:
  // after =34 and then =3 the search is for =3, whose text also begins the longer argument, and
  // only the check for a blank or line end on both sides keeps =34 whole. The -file_path= prefix
  // is put in only when the raw text doesn't contain file_path already.
  const Row rows[] = {
      {"empty", u"", Build(), {}, kExe + kFixed + u" "},
      {"flag passed on", u"-wait", Build(), {}, kExe + kFixed + u" -wait"},
      {"--test drops the fixed block", u"--test -wait", Build(), {}, kExe + u"  --test -wait"},
      {"--test in capitals with a value drops it too", u"--TEST=1", Build(), {}, kExe + u"  --TEST=1"},
      {"actual binary api erased, blanks stay",
       u"-actual_binary_api=3 -mode=x",
       Build(),
       {},
       kExe + kFixed + u"  -mode=x"},
      {"actual binary api erased at the end",
       u"-mode=x -actual_binary_api=3",
       Build(),
       {},
       kExe + kFixed + u" -mode=x "},
      {"quoted existing document gets the prefix",
       u"\"" + level + u"\"",
       Build(),
       {level},
       kExe + kFixed + u" -file_path=\"" + level + u"\""},
      {"quoted document removed when file path api differs",
       u"\"" + level + u"\"",
       Build(-1, -1, 2),
       {level},
       kExe + kFixed + u" "},
      {"unquoted document stays", level, Build(-1, -1, 2), {level}, kExe + kFixed + u" -file_path=" + level},
      {"editor api version added", u"", Build(5), {}, kExe + kFixed + u" -editor_api_version=5  "},
      {"editor api version given on the command line",
       u"-editor_api_version=4",
       Build(5),
       {},
       kExe + kFixed + u" -editor_api_version=4"},
      {"--test with editor api version", u"--test", Build(5), {}, kExe + u"  -editor_api_version=5  --test"},
      {"editor api version 7", u"", Build(7), {}, kExe + kFixed + u" -editor_api_version=7  "},
      {"editor api version 0 is written", u"", Build(0), {}, kExe + kFixed + u" -editor_api_version=0  "},
      {"extra arguments verbatim", u"-k", Build(-1, -1, -1, u"-x=1 "), {}, kExe + kFixed + u"-x=1  -k"},
      {"single dash test keeps the fixed block", u"-test", Build(), {}, kExe + kFixed + u" -test"},
      {"actual binary api kept when versions differ",
       u"-actual_binary_api=3",
       Build(-1, 4),
       {},
       kExe + kFixed + u" -actual_binary_api=3"},
      {"quoted actual binary api value is not found",
       u"-actual_binary_api=\"3\"",
       Build(),
       {},
       kExe + kFixed + u" -actual_binary_api=\"3\""},
      {"capital key matches but the search does not",
       u"-ACTUAL_BINARY_API=3",
       Build(),
       {},
       kExe + kFixed + u" -ACTUAL_BINARY_API=3"},
      {"file_path search is case-sensitive",
       u"-FILE_PATH=D:\\a.proj",
       Build(),
       {},
       kExe + kFixed + u" -file_path=-FILE_PATH=D:\\a.proj"},
      {"path containing file_path gets no prefix",
       u"D:\\file_path\\a",
       Build(),
       {u"D:\\file_path\\a"},
       kExe + kFixed + u" D:\\file_path\\a"},
      {"only the first duplicate erased",
       u"-actual_binary_api=3 -actual_binary_api=3",
       Build(),
       {},
       kExe + kFixed + u"  -actual_binary_api=3"},
      {"explicit file_path left alone", u"-file_path=D:\\a", Build(), {}, kExe + kFixed + u" -file_path=D:\\a"},
      // The value repeats the argument's head: only the whole argument goes, not
      // the same text inside the longer one before it.
      {"value repeating the head inside a longer argument",
       u"-k=-actual_binary_api=-actual_binary_api=-actual_binary_api=Y -actual_binary_api=-actual_binary_api=Y",
       Build(),
       {},
       kExe + kFixed + u" -k=-actual_binary_api=-actual_binary_api=-actual_binary_api=Y "},
      // Erasures take whole arguments: bounded by the line's ends or blanks.
      {"longer value is not cut",
       u"-actual_binary_api=34 -actual_binary_api=3",
       Build(),
       {},
       kExe + kFixed + u" -actual_binary_api=34 "},
      {"only the whole argument in a longer line",
       u"-x -actual_binary_api=34 -actual_binary_api=3 -y",
       Build(),
       {},
       kExe + kFixed + u" -x -actual_binary_api=34  -y"},
      {"text inside a document path is not erased",
       u"\"D:\\x-actual_binary_api=1.proj\" -actual_binary_api=1",
       Build(),
       {u"D:\\x-actual_binary_api=1.proj"},
       kExe + kFixed + u" -file_path=\"D:\\x-actual_binary_api=1.proj\" "},
      {"quoted document inside a longer argument stays",
       u"\"D:\\a.proj\" -k=-file_path=\"D:\\a.proj\"x",
       Build(-1, -1, 2),
       {u"D:\\a.proj"},
       kExe + kFixed + u" \"D:\\a.proj\" -k=-file_path=\"D:\\a.proj\"x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const WideString composed = Compose(row.raw, row.settings, row.existing);
    // Printed one above the other as UTF-8, so that a difference of a single blank can be seen.
    EXPECT_EQ(composed, row.expected) << Utf8(composed) << "\n" << Utf8(row.expected);
  }
}

// The settings this build was configured with, the built-in extra arguments
// among them: the host build gives each a value of its own (CMakePresets.json),
// so the whole line shows each in its place, the extra arguments after the
// fixed block and the API-version argument, before what is passed on. The
// expected line is written out from the values CMake configured.
TEST(ComposeEditorCommandLine, TheConfiguredSettingsEachInItsPlace) {
  // Stops the test, since an empty value would match the expected line wherever the composer put
  // it.
  ASSERT_NE(WideString(CONFIGURED_EXTRA_EDITOR_ARGUMENTS), u"") << "configured without extra arguments: nothing to see";
  // A negative version writes no argument, while the expected line below always contains one.
  ASSERT_GE(CONFIGURED_EDITOR_API_VERSION, 0) << "configured without an editor API version: nothing to see";
  // Neighbouring literals are joined at compile time, so the configured macros must expand to
  // string literals. That is why the API version is needed as text as well as a number.
  const WideString fixedBlock =
      u"  -server=" CONFIGURED_SERVER_HOST u" " CONFIGURED_LOBBY_ARGUMENT u" -launcher=\"../start.exe\"";
  const WideString apiVersion = u" -editor_api_version=" CONFIGURED_EDITOR_API_VERSION_TEXT u" ";
  // The extra arguments follow without a blank of their own: the one that ends apiVersion
  // separates them.
  const WideString expected = kExe + fixedBlock + apiVersion + CONFIGURED_EXTRA_EDITOR_ARGUMENTS u" -k -wait";
  const WideString composed = Compose(u"-k -wait", GetBuiltInSettings());
  EXPECT_EQ(composed, expected) << Utf8(composed) << "\n" << Utf8(expected);
}

TEST(ComposeEditorCommandLine, LongLineIsCarriedWhole) {
  // 32004 units: three for the head, 32000 for the value and one closing blank, which must survive
  // as well.
  const WideString raw = u"-k=" + WideString(32000, u'x') + u" ";
  EXPECT_EQ(Compose(raw, Build()), kExe + kFixed + u" " + raw);
}

}  // namespace
