#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wide_string.h"

// The journal a deployment keeps in its discard batch, so that the next start
// can finish what a launcher killed halfway left, whatever has happened to the
// staged tree since (install/replacement_win.h). Before any installed entry is
// renamed into the batch, the batch records (and writes through to the disk)
// the name it will have there and where it came from; once its replacement
// stands in its place, it records that; once every replacement has been
// placed or put back, it records that too. A start that finds the batch of a
// dead launcher without that last mark replays, for each entry set aside and
// not recorded placed, what a deployment does with a replacement it did not
// place, and only then deletes the rest.
//
// The file is UTF-16LE text, one record a line: a header line, then
// "<name in the batch>\t<path below the platform folder>" per entry set
// aside, "placed\t<name in the batch>" per entry placed, and "placed" at the
// end. A line cut short by a crash is not read. (Journals written before
// entries were recorded placed have no such lines, and are read alike.)

inline constexpr WideStringView kJournalFileName = u"journal";

struct SetAsideRecord {
  WideString taken;     // the entry's name in the batch: decimal digits
  WideString origin;    // its place below the platform folder, names joined by "\"
  bool placed = false;  // its replacement stands in that place
};

struct Journal {
  std::vector<SetAsideRecord> records;
  bool placed = false;  // every placement ended: nothing is to be put back
};

// What opens a new journal.
std::string JournalHeader();
std::string JournalRecords(const std::vector<SetAsideRecord>& records);
// The entry set aside as `taken` was replaced.
std::string JournalPlacedRecord(WideStringView taken);
std::string JournalPlacedMark();

// The journal in `bytes`; nothing when they are not one. A record whose
// name or place could lead out of the batch or the platform folder (an empty
// name, ".", "..", a character paths read as structure) makes the whole
// journal unreadable: the batch is then deleted as it is.
std::optional<Journal> ParseJournal(std::string_view bytes);
