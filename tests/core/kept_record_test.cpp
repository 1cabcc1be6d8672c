#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/kept_record.h"

namespace {

// A record is read from the installation, which anyone with its rights
// writes: what the stager prints of it is its lines, each one line, with no
// control character and no more of them than a record of ours holds.
TEST(KeptRecord, ReadBackAsPrintableLinesOnly) {
  const std::string eight = "1\n2\n3\n4\n5\n6\n7\n8\n";
  struct Row {
    const char* name;
    std::string record;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"as a launcher writes it",
       "2026-12-18 13:40:00.123 [42] [Info] Launcher 1.1.0+dev\r\n"
       "2026-12-18 13:40:00.123 [42] [Error] Remove old file failed, error [32]\r\n",
       {"2026-12-18 13:40:00.123 [42] [Info] Launcher 1.1.0+dev",
        "2026-12-18 13:40:00.123 [42] [Error] Remove old file failed, error [32]"}},
      {"empty", "", {}},
      {"bare line ends and empty lines", "a\n\n\rb\r\r\nc", {"a", "b", "c"}},
      {"control characters", std::string("a\tb\x1b[2Jc\x7f", 9) + std::string("d\0e", 3), {"a b [2Jc d e"}},
      {"C1 controls in UTF-8",
       "a\xc2\x9b"
       "1m\xc2\x85z",
       {"a 1m z"}},
      {"other UTF-8 kept", "caf\xc3\xa9 \xe5\xae\x89\xe8\xa3\x85", {"caf\xc3\xa9 \xe5\xae\x89\xe8\xa3\x85"}},
      {"a lone C2 at the end kept", "a\xc2", {"a\xc2"}},
      {"more lines than a record holds", eight + "9\n10\n", {"1", "2", "3", "4", "5", "6", "7", "8"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(KeptRecordLines(row.record), row.lines);
  }
}

}  // namespace
