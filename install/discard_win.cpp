#include "install/discard_win.h"

#include <atomic>
#include <vector>

#include "fs/tree_win.h"
#include "install/discard_journal.h"
#include "install/paths.h"
#include "log/log_win.h"

namespace {

constexpr WideStringView kKeptSuffix = u".unplaced";
// A journal names every entry a deployment set aside: far below this.
constexpr size_t kJournalMaxBytes = size_t{64} << 20;

// A name no other launcher, nor this one, uses in the discard folder.
WideString UniqueName() {
  static std::atomic<uint32_t> counter{0};
  return DecimalText(GetCurrentProcessId()) + u"-" + DecimalText(static_cast<int64_t>(GetTickCount64())) + u"-" +
         DecimalText(counter++);
}

// Sets `entry` of `batch` aside in the discard folder, where no clean-up
// deletes it: content that must not be lost and could not go back.
void KeepAsideIn(const fs::Folder& discardFolder, const fs::Folder& batch, const fs::Entry& entry) {
  if (const Result<void> kept = fs::Rename(batch, entry, discardFolder, UniqueName() + WideString(kKeptSuffix));
      !kept) {
    LogError(u"Leftover not removed [%s], error [%d]", batch.PathOf(entry.name), kept.error());
  }
}

// The dead launcher's batch `batch`: what it set aside and nothing replaced
// goes back to its place, before the batch is deleted. A place that holds an
// entry holds its replacement, placed whole (a copy is built in the batch and
// renamed into place).
void Recover(const fs::Folder& discardFolder, const fs::Folder& batch, const fs::Folder& gameRoot) {
  const Result<fs::Entry> file = batch.Find(kJournalFileName);
  if (!file) return;
  const Result<std::string> bytes = fs::ReadWhole(batch, *file, kJournalMaxBytes);
  if (!bytes) return;
  const std::optional<Journal> journal = ParseJournal(*bytes);
  if (!journal || journal->placed) return;
  int putBack = 0;
  for (const SetAsideRecord& record : journal->records) {
    const Result<fs::Entry> taken = batch.Find(record.taken);
    if (!taken) continue;  // never set aside, or put back already
    const size_t cut = record.origin.rfind(u'\\');
    const WideString parentBelowRoot = cut == WideString::npos ? WideString() : record.origin.substr(0, cut);
    const WideString name = cut == WideString::npos ? record.origin : record.origin.substr(cut + 1);
    const fs::Walked walked = gameRoot.Walk(parentBelowRoot, true);
    const Result<fs::Folder>& parent = walked.folder;
    if (!parent) {
      if (parent.error() == fs::kRefusedEntry) LogError(u"Linked directory not followed [%s]", walked.stoppedAt);
      KeepAsideIn(discardFolder, batch, *taken);
      continue;
    }
    const Result<fs::Entry> there = parent->Find(name);
    if (there) continue;  // its replacement is in place
    // Never a link into the installation, whatever the batch holds.
    if (there.error() != ERROR_FILE_NOT_FOUND || taken->kind == fs::Kind::kLink ||
        !fs::Rename(batch, *taken, *parent, name)) {
      KeepAsideIn(discardFolder, batch, *taken);
      continue;
    }
    ++putBack;
  }
  LogInfo(u"Recovered the deployment of a launcher that ended early [%s]: %d entries put back", batch.path(), putBack);
}

// Removes the batch folder `name` of `discardFolder` with all it holds,
// owned for its deletion, which completes when the handle goes.
Result<void> RemoveBatchFolder(const fs::Folder& discardFolder, const WideString& name) {
  const Result<fs::Entry> entry = discardFolder.Find(name);
  if (!entry) return Failure{entry.error()};
  const Result<fs::Folder> owned = discardFolder.Child(*entry, fs::Folder::Sharing::kOwned);
  if (!owned) return Failure{owned.error()};
  return fs::RemoveContentAndSelf(*owned);
}

}  // namespace

Result<fs::Folder> OpenDiscardFolder(const fs::Folder& gameRoot, bool create) {
  fs::Walked walked = gameRoot.Walk(kDiscardFolderBelowGameRoot, create);
  if (!walked.folder && walked.folder.error() == fs::kRefusedEntry) {
    LogError(u"Linked directory not followed [%s]", walked.stoppedAt);
  } else if (!walked.folder && create) {
    LogError(u"CreateDirectory failed [%d]", walked.folder.error());
  }
  return std::move(walked.folder);
}

void RemoveDiscardFolderIfEmpty(const WideString& discardFolder) {
  // Best effort: a folder that stays is taken at the next start.
  if (const Result<fs::Folder> owned = fs::Folder::Open(discardFolder, fs::Folder::Sharing::kOwned)) {
    static_cast<void>(fs::RemoveEmptyFolder(*owned));
  }
}

Result<std::unique_ptr<DiscardBatch>> DiscardBatch::Create(fs::Folder discardFolder, const WideString& gameRoot) {
  // Held, not owned: an owner's handle (with delete access) would refuse the
  // renames into it on Windows, which open the folder without delete sharing.
  Result<fs::Folder> batch = discardFolder.Create(UniqueName(), fs::Folder::Sharing::kHeld);
  if (!batch) return Failure{batch.error()};
  return std::unique_ptr<DiscardBatch>(new DiscardBatch(std::move(discardFolder), std::move(*batch), gameRoot));
}

Result<void> DiscardBatch::WriteJournal(const std::string& bytes) {
  if (!journal_) {
    Result<fs::File> file = fs::File::OpenToAppend(*batch_, kJournalFileName);
    if (!file) return Failure{file.error()};
    if (Result<void> header = file->AppendWhole(JournalHeader()); !header) return header;
    journal_ = std::move(*file);
  }
  // On the disk before anything moves: a crash right after the first rename
  // must find where that entry came from.
  if (Result<void> appended = journal_->AppendWhole(bytes); !appended) return appended;
  return journal_->FlushToDisk();
}

std::vector<Result<WideString>> DiscardBatch::SetAside(const fs::Folder& folder,
                                                       const std::vector<const fs::Entry*>& entries) {
  std::vector<Result<WideString>> results;
  if (entries.empty()) return results;
  const WideString& path = folder.path();
  // Folders below the platform folder are opened from it, so their paths begin with it.
  WideString below;
  if (path.size() > gameRoot_.size()) below = path.substr(gameRoot_.size() + 1) + u"\\";
  std::vector<SetAsideRecord> records;
  records.reserve(entries.size());
  for (const fs::Entry* entry : entries) records.push_back(SetAsideRecord{DecimalText(taken_++), below + entry->name});
  const bool belowRoot =
      path.starts_with(gameRoot_) && (path.size() == gameRoot_.size() || path[gameRoot_.size()] == u'\\');
  const Result<void> recorded = belowRoot ? WriteJournal(JournalRecords(records)) : Failure{ERROR_INVALID_PARAMETER};
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!recorded) {
      results.emplace_back(Failure{recorded.error()});
    } else if (const Result<void> renamed = fs::Rename(folder, *entries[i], *batch_, records[i].taken); !renamed) {
      results.emplace_back(Failure{renamed.error()});
    } else {
      results.emplace_back(records[i].taken);
    }
  }
  return results;
}

Result<WideString> DiscardBatch::Take(const fs::Folder& folder, const fs::Entry& entry) {
  const WideString name = DecimalText(taken_++);
  if (const Result<void> renamed = fs::Rename(folder, entry, *batch_, name); !renamed) return Failure{renamed.error()};
  return name;
}

Result<void> DiscardBatch::PlaceCopy(const fs::Folder& from, const fs::Entry& entry, const fs::Folder& to,
                                     WideStringView name) {
  const WideString copyName = FreshName();
  if (Result<void> copied = fs::CopyFileWhole(from, entry, *batch_, copyName); !copied) return copied;
  const Result<fs::Entry> copy = Find(copyName);
  if (!copy) return Failure{copy.error()};
  return fs::Rename(*batch_, *copy, to, name);
}

Result<fs::Folder> DiscardBatch::NewFolder() { return batch_->Create(FreshName(), fs::Folder::Sharing::kHeld); }

WideString DiscardBatch::FreshName() { return u"copy-" + DecimalText(taken_++); }

Result<fs::Entry> DiscardBatch::Find(const WideString& taken) const { return batch_->Find(taken); }

Result<void> DiscardBatch::PutBack(const WideString& taken, const fs::Folder& folder, WideStringView name) {
  const Result<fs::Entry> entry = Find(taken);
  if (!entry) return Failure{entry.error()};
  return fs::Rename(*batch_, *entry, folder, name);
}

void DiscardBatch::PutBackOrKeepAside(const WideString& taken, const fs::Folder& folder, WideStringView name) {
  const Result<void> back = PutBack(taken, folder, name);
  if (back) return;
  LogError(u"MoveFile failed [%d]", back.error());
  KeepAside(taken);
}

void DiscardBatch::KeepAside(const WideString& taken) {
  const Result<fs::Entry> entry = Find(taken);
  if (!entry) {
    LogError(u"Leftover not removed [%s], error [%d]", batch_->PathOf(taken), entry.error());
    return;
  }
  KeepAsideIn(*discardFolder_, *batch_, *entry);
}

void DiscardBatch::MarkPlaced() {
  // Without a journal nothing was set aside, so nothing is to be put back.
  if (!journal_) return;
  if (const Result<void> written = WriteJournal(JournalPlacedMark()); !written) {
    LogError(u"WriteFile failed [%d]", written.error());
  }
}

void DiscardBatch::Delete() {
  if (!batch_ || !discardFolder_) return;
  journal_.reset();
  const WideString path = batch_->path();
  const WideString name = path.substr(path.rfind(u'\\') + 1);
  batch_.reset();
  if (const Result<void> removed = RemoveBatchFolder(*discardFolder_, name); !removed) {
    LogError(u"Leftover not removed [%s], error [%d]", path, removed.error());
  }
  // The folder goes once no handle is open on it, this one included.
  const WideString folder = discardFolder_->path();
  discardFolder_.reset();
  RemoveDiscardFolderIfEmpty(folder);
}

void RemoveLeftovers(const fs::Folder& discardFolder, const fs::Folder& gameRoot) {
  const Result<std::vector<fs::Entry>> leftovers = discardFolder.List(fs::Probe::kListing);
  if (!leftovers) return;
  for (const fs::Entry& leftover : *leftovers) {
    if (WideStringView(leftover.name).ends_with(kKeptSuffix)) continue;
    Result<void> removed = Success();
    if (leftover.kind == fs::Kind::kDirectory) {
      const Result<fs::Folder> batch = discardFolder.Child(leftover, fs::Folder::Sharing::kOwned);
      // A launcher that still runs holds its batch open without delete sharing.
      if (!batch && batch.error() == ERROR_SHARING_VIOLATION) continue;
      if (batch) Recover(discardFolder, *batch, gameRoot);
      removed = batch ? fs::RemoveContentAndSelf(*batch) : Result<void>(Failure{batch.error()});
    } else {
      removed = fs::Remove(discardFolder, leftover);
    }
    if (!removed) {
      LogError(u"Leftover not removed [%s], error [%d]", discardFolder.PathOf(leftover.name), removed.error());
    }
  }
}
