#include "install/discard_win.h"

#include <atomic>
#include <vector>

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
  if (!fs::Rename(batch, entry, discardFolder, UniqueName() + WideString(kKeptSuffix))) {
    const DWORD err = GetLastError();
    LogError(u"Leftover not removed [%s], error [%d]", batch.PathOf(entry.name), err);
  }
}

// The dead launcher's batch `batch`: what it set aside and nothing replaced
// goes back to its place, before the batch is deleted. A place that holds an
// entry holds its replacement, placed whole (a copy is built in the batch and
// renamed into place).
void Recover(const fs::Folder& discardFolder, const fs::Folder& batch, const fs::Folder& gameRoot) {
  const std::optional<fs::Entry> file = batch.Find(kJournalFileName);
  const std::optional<std::string> bytes = file ? fs::ReadWhole(batch, *file, kJournalMaxBytes) : std::nullopt;
  const std::optional<Journal> journal = bytes ? ParseJournal(*bytes) : std::nullopt;
  if (!journal || journal->placed) return;
  int putBack = 0;
  for (const SetAsideRecord& record : journal->records) {
    const std::optional<fs::Entry> taken = batch.Find(record.taken);
    if (!taken) continue;  // never set aside, or put back already
    const size_t cut = record.origin.rfind(u'\\');
    const WideString parentBelowRoot = cut == WideString::npos ? WideString() : record.origin.substr(0, cut);
    const WideString name = cut == WideString::npos ? record.origin : record.origin.substr(cut + 1);
    WideString stoppedAt;
    const std::optional<fs::Folder> parent =
        gameRoot.OpenBelow(parentBelowRoot, true, fs::Folder::Sharing::kShared, &stoppedAt);
    if (!parent) {
      const DWORD err = GetLastError();
      if (err == ERROR_NOT_A_REPARSE_POINT) LogError(u"Linked directory not followed [%s]", stoppedAt);
      KeepAsideIn(discardFolder, batch, *taken);
      continue;
    }
    if (parent->Find(name)) continue;  // its replacement is in place
    const DWORD lookup = GetLastError();
    // Never a link into the installation, whatever the batch holds.
    if (lookup != ERROR_FILE_NOT_FOUND || taken->kind == fs::Kind::kLink || !fs::Rename(batch, *taken, *parent, name)) {
      KeepAsideIn(discardFolder, batch, *taken);
      continue;
    }
    ++putBack;
  }
  LogInfo(u"Recovered the deployment of a launcher that ended early [%s]: %d entries put back", batch.path(), putBack);
}

}  // namespace

std::optional<fs::Folder> OpenDiscardFolder(const fs::Folder& gameRoot, bool create) {
  WideString stoppedAt;
  std::optional<fs::Folder> folder =
      gameRoot.OpenBelow(kDiscardFolderBelowGameRoot, create, fs::Folder::Sharing::kShared, &stoppedAt);
  const DWORD err = GetLastError();
  if (!folder && err == ERROR_NOT_A_REPARSE_POINT) {
    LogError(u"Linked directory not followed [%s]", stoppedAt);
  } else if (!folder && create) {
    LogError(u"CreateDirectory failed [%d]", err);
  }
  SetLastError(err);
  return folder;
}

void RemoveDiscardFolderIfEmpty(const WideString& discardFolder) {
  if (std::optional<fs::Folder> owned = fs::Folder::Open(discardFolder, fs::Folder::Sharing::kOwned)) {
    fs::RemoveEmptyFolder(*owned);
  }
}

std::unique_ptr<DiscardBatch> DiscardBatch::Create(fs::Folder discardFolder, const WideString& gameRoot) {
  // Held, not owned: an owner's handle (with delete access) would refuse the
  // renames into it on Windows, which open the folder without delete sharing.
  std::optional<fs::Folder> batch = discardFolder.Create(UniqueName(), fs::Folder::Sharing::kHeld);
  if (!batch) {
    const DWORD err = GetLastError();
    LogError(u"CreateDirectory failed [%d]", err);
    return nullptr;
  }
  return std::unique_ptr<DiscardBatch>(new DiscardBatch(std::move(discardFolder), std::move(*batch), gameRoot));
}

bool DiscardBatch::WriteJournal(const std::string& bytes) {
  if (!journal_) {
    journal_ = fs::OpenFileToAppend(*batch_, kJournalFileName);
    if (!journal_ || !fs::AppendWhole(journal_.get(), JournalHeader())) {
      const DWORD err = GetLastError();
      journal_.reset();
      SetLastError(err);
      return false;
    }
  }
  // On the disk before anything moves: a crash right after the first rename
  // must find where that entry came from.
  return fs::AppendWhole(journal_.get(), bytes) && fs::FlushToDisk(journal_.get());
}

std::vector<DiscardBatch::SetAsideResult> DiscardBatch::SetAside(const fs::Folder& folder,
                                                                 const std::vector<const fs::Entry*>& entries) {
  std::vector<SetAsideResult> results(entries.size());
  if (entries.empty()) return results;
  const WideString& path = folder.path();
  // Folders below the platform folder are opened from it, so their paths begin with it.
  WideString below;
  if (path.size() > gameRoot_.size()) below = path.substr(gameRoot_.size() + 1) + u"\\";
  std::vector<SetAsideRecord> records;
  records.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    results[i].taken = DecimalText(taken_++);
    records.push_back(SetAsideRecord{results[i].taken, below + entries[i]->name});
  }
  const bool belowRoot =
      path.starts_with(gameRoot_) && (path.size() == gameRoot_.size() || path[gameRoot_.size()] == u'\\');
  if (!belowRoot || !WriteJournal(JournalRecords(records))) {
    const DWORD err = belowRoot ? GetLastError() : ERROR_INVALID_PARAMETER;
    for (SetAsideResult& result : results) result = SetAsideResult{WideString(), err};
    return results;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!fs::Rename(folder, *entries[i], *batch_, results[i].taken)) {
      results[i].error = GetLastError();
      results[i].taken.clear();
    }
  }
  return results;
}

std::optional<WideString> DiscardBatch::Take(const fs::Folder& folder, const fs::Entry& entry) {
  const WideString name = DecimalText(taken_++);
  if (!fs::Rename(folder, entry, *batch_, name)) return std::nullopt;
  return name;
}

WideString DiscardBatch::FreshName() { return u"copy-" + DecimalText(taken_++); }

std::optional<fs::Entry> DiscardBatch::Find(const WideString& taken) const { return batch_->Find(taken); }

bool DiscardBatch::PutBack(const WideString& taken, const fs::Folder& folder, WideStringView name) {
  const std::optional<fs::Entry> entry = Find(taken);
  return entry && fs::Rename(*batch_, *entry, folder, name);
}

void DiscardBatch::PutBackOrKeepAside(const WideString& taken, const fs::Folder& folder, WideStringView name) {
  if (PutBack(taken, folder, name)) return;
  const DWORD err = GetLastError();
  LogError(u"MoveFile failed [%d]", err);
  KeepAside(taken);
}

void DiscardBatch::KeepAside(const WideString& taken) {
  const std::optional<fs::Entry> entry = Find(taken);
  if (!entry) {
    const DWORD err = GetLastError();
    LogError(u"Leftover not removed [%s], error [%d]", batch_->PathOf(taken), err);
    return;
  }
  KeepAsideIn(*discardFolder_, *batch_, *entry);
}

void DiscardBatch::MarkPlaced() {
  // Without a journal nothing was set aside, so nothing is to be put back.
  if (journal_ && !WriteJournal(JournalPlacedMark())) {
    const DWORD err = GetLastError();
    LogError(u"WriteFile failed [%d]", err);
  }
}

void DiscardBatch::Delete() {
  if (!batch_ || !discardFolder_) return;
  journal_.reset();
  const WideString path = batch_->path();
  const WideString name = path.substr(path.rfind(u'\\') + 1);
  batch_.reset();
  {
    // Owned for its deletion, which completes when the handle goes.
    const std::optional<fs::Entry> entry = discardFolder_->Find(name);
    const std::optional<fs::Folder> owned =
        entry ? discardFolder_->Child(*entry, fs::Folder::Sharing::kOwned) : std::nullopt;
    if (!owned || !fs::RemoveContentAndSelf(*owned)) {
      const DWORD err = GetLastError();
      LogError(u"Leftover not removed [%s], error [%d]", path, err);
    }
  }
  // The folder goes once no handle is open on it, this one included.
  const WideString folder = discardFolder_->path();
  discardFolder_.reset();
  RemoveDiscardFolderIfEmpty(folder);
}

void RemoveLeftovers(const fs::Folder& discardFolder, const fs::Folder& gameRoot) {
  std::vector<fs::Entry> leftovers;
  if (!discardFolder.List(leftovers, fs::Probe::kListing)) return;
  for (const fs::Entry& leftover : leftovers) {
    if (WideStringView(leftover.name).ends_with(kKeptSuffix)) continue;
    // A launcher that still runs holds its batch open without delete sharing.
    if (leftover.kind == fs::Kind::kDirectory) {
      std::optional<fs::Folder> batch = discardFolder.Child(leftover, fs::Folder::Sharing::kOwned);
      if (!batch && GetLastError() == ERROR_SHARING_VIOLATION) continue;
      if (batch) Recover(discardFolder, *batch, gameRoot);
      if (batch && fs::RemoveContentAndSelf(*batch)) continue;
    } else if (fs::Remove(discardFolder, leftover)) {
      continue;
    }
    const DWORD err = GetLastError();
    LogError(u"Leftover not removed [%s], error [%d]", discardFolder.PathOf(leftover.name), err);
  }
}
