/*
 * Checks how a command line becomes a table of names and values. The text is split at blanks
 * outside quotes and the quotes are removed; a token then loses one leading dash and is divided at
 * its first equals sign, with ASCII capitals in the name folded. The first token is treated
 * differently: if it names an existing path, it becomes the value of file_path whole, dashes and
 * equals signs included. Later entries replace earlier ones of the same name.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "options/options.h"
#include "tests/core/test_text.h"

namespace {

using Entries = std::map<WideString, WideString>;

// The copy into a std::map allows a comparison with a literal list, whatever order the table
// itself keeps.
Entries Parse(WideStringView text, const std::set<WideString>& existing = {}, bool skipFirst = false) {
  OptionTable table;
  ParseCommandLine(text, skipFirst, table, [&](const WideString& path) { return existing.count(path) != 0; });
  return Entries(table.begin(), table.end());
}

TEST(ParseCommandLine, TableOfCases) {
  const WideString myLevel = u"C:\\Docs\\My Level.map";
  struct Row {
    const char* name;
    WideString text;
    std::set<WideString> existing;
    Entries expected;
  };
  // What is left after the dash decides the value. A single character is a name with an empty
  // value, so "-x" gives x and "-=" gives a name of "=". Longer text without an equals sign
  // repeats itself as the value, so "-ab" gives ab twice. The value keeps its letter case even
  // then: A"B C"D is stored as "AB CD" under "ab cd". The characters @ [ ` and { border the two
  // alphabets in ASCII and catch a range that is one too wide.
  const Row rows[] = {
      {"binary and flag", u"-binary=\\win64 -wait", {}, {{u"binary", u"\\win64"}, {u"wait", u"wait"}}},
      {"double dash keeps one",
       u"--test -Editor_API_Version=3",
       {},
       {{u"-test", u"-test"}, {u"editor_api_version", u"3"}}},
      {"quoted existing document",
       u"\"C:\\Docs\\My Level.map\" -wait",
       {myLevel},
       {{u"file_path", myLevel}, {u"wait", u"wait"}}},
      {"quoted missing document",
       u"\"C:\\Docs\\My Level.map\" -wait",
       {},
       {{u"c:\\docs\\my level.map", myLevel}, {u"wait", u"wait"}}},
      {"only the first token is tested",
       u"-wait C:\\Docs\\a.map",
       {u"C:\\Docs\\a.map"},
       {{u"wait", u"wait"}, {u"c:\\docs\\a.map", u"C:\\Docs\\a.map"}}},
      {"quoted value with blank", u"-file_path=\"D:\\a b\\c.txt\"", {}, {{u"file_path", u"D:\\a b\\c.txt"}}},
      {"existing path with equals sign", u"C:\\x=y.txt", {u"C:\\x=y.txt"}, {{u"file_path", u"C:\\x=y.txt"}}},
      {"further equals signs belong to the value", u"-a=b=c", {}, {{u"a", u"b=c"}}},
      {"quotes removed anywhere", u"\"-a=b\"=c", {}, {{u"a", u"b=c"}}},
      {"empty value", u"-k=", {}, {{u"k", u""}}},
      {"single character", u"-x", {}, {{u"x", u""}}},
      {"single capital folds", u"-X", {}, {{u"x", u""}}},
      {"the whole alphabet folds, its ends too, and only it",
       u"-ABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{=v",
       {},
       {{u"abcdefghijklmnopqrstuvwxyz@[`{", u"v"}}},
      {"flag value is its name", u"-ab", {}, {{u"ab", u"ab"}}},
      {"lone dash", u"-", {}, {{u"", u""}}},
      {"empty name with value", u"-=v", {}, {{u"", u"v"}}},
      {"equals sign as name", u"-=", {}, {{u"=", u""}}},
      {"no dash", u"foo=Bar", {}, {{u"foo", u"Bar"}}},
      {"value keeps case", u"Mixed=Case", {}, {{u"mixed", u"Case"}}},
      {"quote inside token", u"A\"B C\"D", {}, {{u"ab cd", u"AB CD"}}},
      {"unclosed quote runs to the end", u"-a=\"x y -b=1", {}, {{u"a", u"x y -b=1"}}},
      {"empty quoted token", u"\"\" -k=v", {}, {{u"", u""}, {u"k", u"v"}}},
      {"last occurrence wins", u"-Wait=1 -wait=2", {}, {{u"wait", u"2"}}},
      {"surrounding blanks", u"  -k=v   ", {}, {{u"k", u"v"}}},
      {"empty text", u"", {}, {}},
      {"blanks only", u"    ", {}, {}},
      {"tab is no separator", u"-a\t-b", {}, {{u"a\t-b", u"a\t-b"}}},
      {"existing directory", u"D:\\Work", {u"D:\\Work"}, {{u"file_path", u"D:\\Work"}}},
      {"path beginning with a dash", u"-odd.map", {u"-odd.map"}, {{u"file_path", u"-odd.map"}}},
      {"folding is ASCII only", u"-\u00C4B\u4E2D=1", {}, {{u"\u00C4b\u4E2D", u"1"}}},
      {"later file_path wins",
       u"\"D:\\a.proj\" -file_path=E:\\b.proj",
       {u"D:\\a.proj"},
       {{u"file_path", u"E:\\b.proj"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Parse(row.text, row.existing), row.expected) << Utf8(row.text);
  }
}

TEST(ParseCommandLine, SkipFirstTokenMovesTheExistenceTest) {
  std::set<WideString> asked;
  OptionTable table;
  ParseCommandLine(u"first second -k=v", true, table, [&](const WideString& path) {
    // Recording the questions shows that the skipped token and the later option are never looked
    // up as paths.
    asked.insert(path);
    return path == u"second";
  });
  EXPECT_EQ(Entries(table.begin(), table.end()), (Entries{{u"file_path", u"second"}, {u"k", u"v"}}));
  EXPECT_EQ(asked, std::set<WideString>{u"second"});
}

TEST(ParseCommandLine, AddsToWhatTheTableHolds) {
  OptionTable table{{u"keep", u"1"}, {u"wait", u"old"}};
  // An empty callback is accepted and leaves out the document test. The old value of wait is
  // replaced and keep is untouched.
  ParseCommandLine(u"-wait=new", false, table, nullptr);
  EXPECT_EQ(Entries(table.begin(), table.end()), (Entries{{u"keep", u"1"}, {u"wait", u"new"}}));
}

// A backslash does not escape a quote here, unlike in the C runtime's rules: the quote after it
// still opens a quoted part, so the blank between d and e doesn't split. Blanks at either end
// produce no empty tokens.
TEST(SplitCommandLine, KeepsQuotesUntilRemoval) {
  EXPECT_EQ(SplitCommandLine(u"  a\"b c\" \\\"d e\" f ", false),
            (std::vector<WideString>{u"a\"b c\"", u"\\\"d e\"", u"f"}));
}

}  // namespace
