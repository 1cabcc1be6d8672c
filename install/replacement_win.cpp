#include "install/replacement_win.h"

#include <windows.h>

#include "fs/tree_win.h"
#include "install/discard_journal.h"
#include "install/refusal_lines_win.h"

namespace {

// A journal names every entry a deployment set aside: far below this.
constexpr size_t kJournalMaxBytes = size_t{64} << 20;

// Rule 4 for the dead launcher's batch `batch`: every entry its journal set
// aside and did not record placed goes back by rule 3. Its parent folders
// are made again where they went; a link is never put into the
// installation, whatever the batch holds.
void Recover(const fs::Folder& discardFolder, const fs::Folder& batch, const fs::Folder& gameRoot, LineSink& say) {
  const Result<fs::Entry> file = batch.Find(kJournalFileName);
  if (!file) return;
  const Result<std::string> bytes = fs::ReadWhole(batch, *file, kJournalMaxBytes);
  if (!bytes) return;
  const std::optional<Journal> journal = ParseJournal(*bytes);
  if (!journal || journal->placed) return;
  int putBack = 0;
  for (const SetAsideRecord& record : journal->records) {
    if (record.placed) continue;  // its replacement stands in its place
    const Result<fs::Entry> taken = batch.Find(record.taken);
    if (!taken) continue;  // never set aside, or put back already
    const Location origin(record.origin);
    const fs::Walked walked = gameRoot.Walk(origin.parent(), true);
    if (!walked.folder || taken->kind == fs::Kind::kLink) {
      SayIfLinked(say, walked);
      KeepAsideIn(discardFolder, batch, *taken, say);
      continue;
    }
    if (PutBackOrKeepAside(discardFolder, batch, *taken, *walked.folder, origin.leaf(), say)) ++putBack;
  }
  say.Info(u"Recovered the deployment of a launcher that ended early [%s]: %d entries put back", batch.path(), putBack);
}

}  // namespace

bool PutBackOrKeepAside(const fs::Folder& discardFolder, const fs::Folder& batch, const fs::Entry& aside,
                        const fs::Folder& place, WideStringView name, LineSink& say) {
  // Never replaces: a name taken meanwhile keeps what took it.
  const Result<void> back = fs::Rename(batch, aside, place, name);
  if (back) return true;
  say.Error(u"MoveFile failed [%d]", back.error());
  KeepAsideIn(discardFolder, batch, aside, say);
  return false;
}

Replacement::Replacement(Replacement&& other) noexcept
    : replacements_(other.replacements_),
      place_(other.place_),
      aside_(std::move(other.aside_)),
      name_(std::move(other.name_)) {
  other.replacements_ = nullptr;
}

Replacement::~Replacement() {
  if (replacements_ == nullptr) return;
  const DiscardBatch& batch = replacements_->batch_;
  static_cast<void>(
      PutBackOrKeepAside(batch.discardFolder(), batch.folder(), aside_, *place_, name_, replacements_->say_));
}

void Replacement::Commit() {
  if (replacements_ == nullptr) return;
  // Not through to the disk: a record lost with the machine only keeps the
  // old entry aside after a crash (rule 3), which loses nothing.
  if (const Result<void> written = replacements_->Journal(JournalPlacedRecord(aside_.name), false); !written) {
    replacements_->say_.Error(u"WriteFile failed [%d]", written.error());
  }
  replacements_ = nullptr;
}

Result<void> Replacements::Journal(const std::string& bytes, bool throughToDisk) {
  if (!journal_) {
    Result<fs::File> file = fs::File::OpenToAppend(batch_.folder(), kJournalFileName);
    if (!file) return file.failure();
    if (Result<void> header = file->AppendWhole(JournalHeader()); !header) return header;
    journal_ = std::move(*file);
  }
  if (Result<void> appended = journal_->AppendWhole(bytes); !appended) return appended;
  return throughToDisk ? journal_->FlushToDisk() : Success();
}

std::vector<Result<Replacement>> Replacements::SetAside(const fs::Folder& folder, const Location& below,
                                                        const std::vector<const fs::Entry*>& entries) {
  std::vector<Result<Replacement>> results;
  if (entries.empty()) return results;
  std::vector<SetAsideRecord> records;
  records.reserve(entries.size());
  for (const fs::Entry* entry : entries) records.push_back({batch_.FreshName(), below.Then(entry->name).text()});
  // On the disk before anything moves: a crash right after the first rename
  // must find where that entry came from.
  const Result<void> recorded = Journal(JournalRecords(records), true);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!recorded) {
      results.emplace_back(recorded.failure());
      continue;
    }
    if (const Result<void> renamed = fs::Rename(folder, *entries[i], batch_.folder(), records[i].taken); !renamed) {
      results.emplace_back(renamed.failure());
      continue;
    }
    // The very object set aside, by its name in the batch: only that one goes back.
    fs::Entry aside = *entries[i];
    aside.name = records[i].taken;
    aside.reach = records[i].taken;
    results.emplace_back(Replacement(*this, folder, std::move(aside), entries[i]->name));
  }
  return results;
}

void Replacements::MarkSettled() {
  // Without a journal nothing was set aside, so nothing is to be put back.
  if (!journal_) return;
  if (const Result<void> written = Journal(JournalPlacedMark(), true); !written) {
    say_.Error(u"WriteFile failed [%d]", written.error());
  }
}

void RemoveLeftovers(const fs::Folder& discardFolder, const fs::Folder& gameRoot, LineSink& say) {
  const Result<std::vector<fs::Entry>> leftovers = discardFolder.List(fs::Probe::kListing);
  if (!leftovers) return;
  for (const fs::Entry& leftover : *leftovers) {
    if (IsKeptAside(leftover)) continue;
    Result<void> removed = Success();
    if (leftover.kind == fs::Kind::kDirectory) {
      const Result<fs::Folder> batch = discardFolder.Child(leftover, fs::Folder::Sharing::kOwned);
      // A launcher that still runs holds its batch open without delete sharing.
      if (!batch && batch.error() == ERROR_SHARING_VIOLATION) continue;
      if (batch) Recover(discardFolder, *batch, gameRoot, say);
      removed = batch ? fs::RemoveContentAndSelf(*batch) : Result<void>(batch.failure());
    } else {
      removed = fs::Remove(discardFolder, leftover);
    }
    if (!removed) {
      say.Error(u"Leftover not removed [%s], error [%d]", discardFolder.PathOf(leftover.name), removed.error());
    }
  }
}
