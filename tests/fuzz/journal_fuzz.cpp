// Feeds fuzzed bytes to the reader of a discard batch's journal, which lies in
// a folder others may write. Whatever it reads must name only places below
// the platform folder, and must read back the same once written again, the
// entries recorded placed included.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fs/names.h"
#include "install/discard_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<Journal> journal = ParseJournal(bytes);
  if (!journal) return 0;
  for (const SetAsideRecord& record : journal->records) {
    size_t at = 0;
    while (at <= record.origin.size()) {
      size_t end = record.origin.find(u'\\', at);
      if (end == WideString::npos) end = record.origin.size();
      // Every step a name of its own: no "..", no drive, no empty step.
      if (!IsAddressableName(WideStringView(record.origin).substr(at, end - at))) std::abort();
      at = end + 1;
    }
  }
  std::string written = JournalHeader() + JournalRecords(journal->records);
  for (const SetAsideRecord& record : journal->records) {
    if (record.placed) written += JournalPlacedRecord(record.taken);
  }
  const std::optional<Journal> again = ParseJournal(written + (journal->placed ? JournalPlacedMark() : ""));
  if (!again || again->placed != journal->placed || again->records.size() != journal->records.size()) std::abort();
  for (size_t i = 0; i < journal->records.size(); ++i) {
    if (again->records[i].taken != journal->records[i].taken ||
        again->records[i].origin != journal->records[i].origin ||
        again->records[i].placed != journal->records[i].placed) {
      std::abort();
    }
  }
  return 0;
}
