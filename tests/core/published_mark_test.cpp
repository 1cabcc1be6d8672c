/*
 * Builds one mark for a small fixed tree, checks its text layout, then changes a copy of the tree
 * in one way per row and compares the new mark with the first. Only the reordered listing may give
 * the same mark. The folder's own number and the path, kind, number, size and times of its entries
 * must all show in it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "install/published_mark.h"

namespace {

// The rows below reach entries by index and overwrite single fields, so the order and values here
// matter: setting e[2].size to 41, for example, is a change only because it is 40 here.
const std::vector<PublishedEntry> kPublished = {
    {u"version.txt", false, 11, 1, 500, 600},
    {u"levels", true, 12, 0, 0, 0},
    {u"levels\\a.lvl", false, 13, 40, 501, 601},
};

// A mark names the tree as it was: every change that a writer still at work,
// a copy or a later addition makes is seen, and only those.
TEST(PublishedMark, NamesTheFolderAndEveryEntryAsItWas) {
  const std::string published = PublishedMark(10, kPublished);
  EXPECT_EQ(published.rfind("ORV published whole 1\nfolder 000000000000000a\nentries 3\ndigest ", 0), 0u) << published;
  // The skeleton leaves out the folder number and the digest; the number takes 16 digits, which
  // leaves 16 characters for the digest.
  EXPECT_EQ(published.size(), std::string("ORV published whole 1\nfolder \nentries 3\ndigest \n").size() + 32);

  using Change = std::function<void(uint64_t&, std::vector<PublishedEntry>&)>;
  struct Row {
    const char* name;
    Change change;
    bool sameMark;
  };
  const Row rows[] = {
      {"listed in another order", [](uint64_t&, auto& e) { std::swap(e[0], e[2]); }, true},
      {"another folder (a copy)", [](uint64_t& folder, auto&) { folder = 20; }, false},
      {"a file with another number (a copy)", [](uint64_t&, auto& e) { e[2].fileId = 23; }, false},
      {"a folder with another number (a copy)", [](uint64_t&, auto& e) { e[1].fileId = 22; }, false},
      {"a file added",
       [](uint64_t&, auto& e) {
         e.push_back({u"levels\\b.lvl", false, 14, 1, 502, 602});
       },
       false},
      {"a folder added",
       [](uint64_t&, auto& e) {
         e.push_back({u"more", true, 15, 0, 0, 0});
       },
       false},
      {"a file gone", [](uint64_t&, auto& e) { e.pop_back(); }, false},
      {"a file renamed", [](uint64_t&, auto& e) { e[0].path = u"version.txu"; }, false},
      {"a file moved up", [](uint64_t&, auto& e) { e[2].path = u"a.lvl"; }, false},
      {"a file grown", [](uint64_t&, auto& e) { e[2].size = 41; }, false},
      {"a file written to", [](uint64_t&, auto& e) { e[2].writeTime = 511; }, false},
      {"a file's metadata changed", [](uint64_t&, auto& e) { e[2].changeTime = 611; }, false},
      {"a folder where a file was", [](uint64_t&, auto& e) { e[0].directory = true; }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint64_t folder = 10;
    // Fresh copies for each row, so that one row's change cannot leak into the next.
    std::vector<PublishedEntry> entries = kPublished;
    row.change(folder, entries);
    EXPECT_EQ(PublishedMark(folder, entries) == published, row.sameMark);
  }
  EXPECT_LE(published.size(), kPublishedMarkMaxBytes);
}

}  // namespace
