#include <gtest/gtest.h>

#include <string>

#include "install/discard_journal.h"

namespace {

// UTF-16LE bytes of `text`, written out here rather than by the journal's own encoder.
std::string Utf16Le(WideStringView text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

const WideString kHeader = u"ORV discard journal 1\n";

TEST(DiscardJournal, WhatIsWrittenIsReadBackAndOnlyWholeLinesCount) {
  const std::vector<SetAsideRecord> records = {
      {u"0", u"data"}, {u"1", u"update\\h\\res\\fonts\\\u5b57.ttf"}, {u"12", u"top.txt"}};
  const std::string written = JournalHeader() + JournalRecords(records);
  EXPECT_EQ(written, Utf16Le(kHeader + u"0\tdata\n1\tupdate\\h\\res\\fonts\\\u5b57.ttf\n12\ttop.txt\n"));

  const std::optional<Journal> read = ParseJournal(written);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->records.size(), 3u);
  EXPECT_EQ(read->records[1].taken, u"1");
  EXPECT_EQ(read->records[1].origin, u"update\\h\\res\\fonts\\\u5b57.ttf");
  EXPECT_FALSE(read->placed);

  const std::optional<Journal> finished = ParseJournal(written + JournalPlacedMark());
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->placed);

  // A crash may cut the last line anywhere, even inside a code unit.
  for (const size_t cut : {size_t{1}, size_t{2}, size_t{7}}) {
    SCOPED_TRACE(cut);
    const std::optional<Journal> torn =
        ParseJournal(written + JournalPlacedMark().substr(0, JournalPlacedMark().size() - cut));
    ASSERT_TRUE(torn);
    EXPECT_FALSE(torn->placed);
    EXPECT_EQ(torn->records.size(), 3u);
  }
  const std::optional<Journal> tornRecord = ParseJournal(Utf16Le(kHeader + u"0\tdata\n1\ttop"));
  ASSERT_TRUE(tornRecord);
  EXPECT_EQ(tornRecord->records.size(), 1u);
}

// Each replacement placed is recorded by its name in the batch; a journal
// written before such records existed reads as one with none placed.
TEST(DiscardJournal, EntriesPlacedAreReadBackByTheirNameInTheBatch) {
  const std::vector<SetAsideRecord> records = {{u"0", u"data"}, {u"1", u"top.txt"}, {u"2", u"update\\h\\f.ttf"}};
  const std::string written = JournalHeader() + JournalRecords(records) + JournalPlacedRecord(u"2") +
                              JournalPlacedRecord(u"0") + JournalPlacedRecord(u"7");
  EXPECT_EQ(written, Utf16Le(kHeader + u"0\tdata\n1\ttop.txt\n2\tupdate\\h\\f.ttf\nplaced\t2\nplaced\t0\nplaced\t7\n"));
  const std::optional<Journal> read = ParseJournal(written);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->records.size(), 3u);
  EXPECT_TRUE(read->records[0].placed);
  EXPECT_FALSE(read->records[1].placed);
  EXPECT_TRUE(read->records[2].placed);
  EXPECT_FALSE(read->placed);

  // Cut inside the last record: the entries recorded before it count.
  const std::optional<Journal> torn = ParseJournal(written.substr(0, written.size() - 3));
  ASSERT_TRUE(torn);
  EXPECT_TRUE(torn->records[0].placed);
  EXPECT_TRUE(torn->records[2].placed);

  const std::optional<Journal> older = ParseJournal(Utf16Le(kHeader + u"0\tdata\n1\ttop.txt\n"));
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->records[0].placed || older->records[1].placed);
}

// The journal lies in a folder others may write: a record that could lead out
// of the batch or the platform folder makes the journal unreadable, and the
// batch is then deleted without putting anything back.
TEST(DiscardJournal, RecordsThatLeadElsewhereAreRefused) {
  struct Row {
    const char* name;
    WideString text;
    bool readable;
  };
  const Row rows[] = {
      {"plain", kHeader + u"3\tWin64\\a.dll\n", true},
      {"no header", u"3\ta.dll\n", false},
      {"another header", u"ORV discard journal 2\n3\ta.dll\n", false},
      {"header cut short", u"ORV discard", false},
      {"empty", u"", false},
      {"taken name not a number", kHeader + u"..\\x\ta.dll\n", false},
      {"taken name empty", kHeader + u"\ta.dll\n", false},
      {"no tab", kHeader + u"3 a.dll\n", false},
      {"place empty", kHeader + u"3\t\n", false},
      {"place climbs out", kHeader + u"3\t..\\..\\Windows\\a.dll\n", false},
      {"place with a dot step", kHeader + u"3\ta\\.\\b\n", false},
      {"absolute place", kHeader + u"3\tC:\\Windows\\a.dll\n", false},
      {"rooted place", kHeader + u"3\t\\Windows\\a.dll\n", false},
      {"forward slash", kHeader + u"3\ta/../../b\n", false},
      {"device name", kHeader + u"3\tcon\n", false},
      {"trailing separator", kHeader + u"3\ta\\\n", false},
      {"placed record of no number", kHeader + u"3\ta.dll\nplaced\t..\\x\n", false},
      {"placed record empty", kHeader + u"3\ta.dll\nplaced\t\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParseJournal(Utf16Le(row.text)).has_value(), row.readable);
  }
}

}  // namespace
