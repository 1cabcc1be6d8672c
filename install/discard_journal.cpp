/*
 * Turns a batch's journal into bytes and back. The writers return bytes and touch no file;
 * ParseJournal decodes them, keeps the records in file order and folds each placed line into the
 * record it names. One whole line it cannot accept rejects the entire journal, so a change of
 * format has to be made on both sides.
 */
#include "install/discard_journal.h"

#include <algorithm>
#include <map>

#include "fs/names.h"

namespace {

constexpr WideStringView kHeader = u"ORV discard journal 1";
constexpr WideStringView kPlaced = u"placed";

// Low byte first on every machine: u"\n" becomes 0A 00.
std::string Encoded(WideStringView text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

bool IsTakenName(WideStringView name) {
  // Ten digits are enough for 4294967295, the largest uint32_t, which is the type DiscardBatch
  // counts its names with.
  return !name.empty() && name.size() <= 10 &&
         std::all_of(name.begin(), name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// A path below the platform folder whose every name is one of its own.
bool IsPlaceBelowRoot(WideStringView origin) {
  if (origin.empty()) return false;
  size_t at = 0;
  // `<=` lets a trailing backslash count: for "a\" the second round starts at 2, the size, and
  // checks an empty name. For "a\b" `at` ends at 4, past the size of 3.
  while (at <= origin.size()) {
    const size_t end = std::min(origin.find(u'\\', at), origin.size());
    if (!IsAddressableName(origin.substr(at, end - at))) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

std::string JournalHeader() { return Encoded(WideString(kHeader) + u"\n"); }

std::string JournalRecords(const std::vector<SetAsideRecord>& records) {
  WideString text;
  for (const SetAsideRecord& record : records) text += record.taken + u"\t" + record.origin + u"\n";
  return Encoded(text);
}

std::string JournalPlacedRecord(WideStringView taken) {
  return Encoded(WideString(kPlaced) + u"\t" + WideString(taken) + u"\n");
}

std::string JournalPlacedMark() { return Encoded(WideString(kPlaced) + u"\n"); }

std::optional<Journal> ParseJournal(std::string_view bytes) {
  WideString text;
  text.reserve(bytes.size() / 2);
  // An odd last byte is dropped: five bytes give two units.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  Journal journal;
  std::map<WideString, size_t> byTaken;  // a record's index by its name in the batch
  bool header = true;
  size_t at = 0;
  // Only whole lines count: the last one may have been cut by the crash.
  for (size_t end = text.find(u'\n'); end != WideString::npos; at = end + 1, end = text.find(u'\n', at)) {
    const WideStringView line = WideStringView(text).substr(at, end - at);
    if (header) {
      if (line != kHeader) return std::nullopt;
      header = false;
    } else if (line == kPlaced) {
      journal.placed = true;
    } else {
      const size_t tab = line.find(u'\t');
      if (tab == WideStringView::npos) return std::nullopt;
      const WideStringView first = line.substr(0, tab);
      const WideStringView second = line.substr(tab + 1);
      if (first == kPlaced) {
        // The entry set aside as `second` was replaced; a name set aside by no record names nothing.
        if (!IsTakenName(second)) return std::nullopt;
        // Only records already read are found, so a placed line has to follow its record;
        // otherwise it is skipped.
        if (const auto it = byTaken.find(WideString(second)); it != byTaken.end())
          journal.records[it->second].placed = true;
        continue;
      }
      SetAsideRecord record{WideString(first), WideString(second)};
      if (!IsTakenName(record.taken) || !IsPlaceBelowRoot(record.origin)) return std::nullopt;
      // For a repeated name emplace keeps the first index, so a later placed line marks the first
      // record.
      byTaken.emplace(record.taken, journal.records.size());
      journal.records.push_back(std::move(record));
    }
  }
  // Not one whole line was read, as with empty input.
  if (header) return std::nullopt;
  return journal;
}
