/*
 * Writes, removes and reads back the small text record that lies beside a candidate. All three
 * find it by the same derived name in the parent folder, and writing removes the old record first.
 */
#include "install/kept_record_win.h"

#include <windows.h>

#include "fs/file_win.h"
#include "fs/tree_win.h"
#include "log/log_file.h"

namespace {

WideString RecordName(WideStringView candidateLeaf) {
  return WideString(candidateLeaf) + WideString(kKeptRecordSuffix);
}

}  // namespace

Result<void> RemoveKeptRecord(const fs::Folder& parent, WideStringView candidateLeaf) {
  const Result<fs::Entry> old = parent.Find(RecordName(candidateLeaf));
  if (!old && old.error() == ERROR_FILE_NOT_FOUND) return Success();
  if (!old) return old.failure();
  return fs::Remove(parent, *old);
}

void WriteKeptRecord(const fs::Folder& parent, WideStringView candidateLeaf,
                     const std::vector<WideString>& debugLines) {
  // Taken once, so all lines of a record carry the same local time: that of the writing, not of
  // the event each line tells.
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const LogStamp stamp{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
  std::string record;
  for (const WideString& line : debugLines) record += LogFileLine(stamp, GetCurrentProcessId(), line);
  // Written afresh: the record of an earlier start never mixes with this one.
  static_cast<void>(RemoveKeptRecord(parent, candidateLeaf));
  Result<fs::File> file = fs::File::OpenToAppend(parent, RecordName(candidateLeaf));
  if (file) static_cast<void>(file->AppendWhole(record));
}

Result<std::vector<std::string>> ReadKeptRecord(const fs::Folder& parent, WideStringView candidateLeaf) {
  const Result<fs::Entry> entry = parent.Find(RecordName(candidateLeaf));
  if (!entry) return entry.failure();
  // Kind and size are checked on the entry found, before any content is read.
  if (!entry->IsPlainFile()) return fs::Refused(fs::Refusal::kWrongKind);
  if (entry->size > kKeptRecordMaxBytes) return Failure{ERROR_FILE_TOO_LARGE};
  // The limit is passed again because the file can grow after its size was taken.
  const Result<std::string> record = fs::ReadWhole(parent, *entry, kKeptRecordMaxBytes);
  if (!record) return record.failure();
  return KeptRecordLines(*record);
}
