#include "install/discard_win.h"

#include <windows.h>

#include <atomic>

#include "fs/tree_win.h"
#include "install/paths.h"
#include "install/refusal_lines_win.h"

namespace {

constexpr WideStringView kKeptSuffix = u".unplaced";

// A name no other launcher, nor this one, uses in the discard folder.
WideString UniqueName() {
  static std::atomic<uint32_t> counter{0};
  return DecimalText(GetCurrentProcessId()) + u"-" + DecimalText(static_cast<int64_t>(GetTickCount64())) + u"-" +
         DecimalText(counter++);
}

// Removes the batch folder `name` of `discardFolder` with all it holds,
// owned for its deletion, which completes when the handle goes.
Result<void> RemoveBatchFolder(const fs::Folder& discardFolder, const WideString& name) {
  const Result<fs::Entry> entry = discardFolder.Find(name);
  if (!entry) return entry.failure();
  const Result<fs::Folder> owned = discardFolder.Child(*entry, fs::Folder::Sharing::kOwned);
  if (!owned) return owned.failure();
  return fs::RemoveContentAndSelf(*owned);
}

}  // namespace

Result<fs::Folder> OpenDiscardFolder(const GameRoot& gameRoot, bool create, LineSink& say) {
  fs::Walked walked = gameRoot.Walk(DiscardFolderBelowGameRoot().text(), create);
  if (!SayIfLinked(say, walked) && !walked.folder && create) {
    say.Error(u"CreateDirectory failed [%d]", walked.folder.error());
  }
  return std::move(walked.folder);
}

void RemoveDiscardFolderIfEmpty(const WideString& discardFolder) {
  // Best effort: a folder that stays is taken at the next start.
  if (const Result<fs::Folder> owned = fs::Folder::Open(discardFolder, fs::Folder::Sharing::kOwned)) {
    static_cast<void>(fs::RemoveEmptyFolder(*owned));
  }
}

void KeepAsideIn(const fs::Folder& discardFolder, const fs::Folder& batch, const fs::Entry& entry, LineSink& say) {
  if (const Result<void> kept = fs::Rename(batch, entry, discardFolder, UniqueName() + WideString(kKeptSuffix));
      !kept) {
    say.Error(u"Leftover not removed [%s], error [%d]", batch.PathOf(entry.name), kept.error());
  }
}

bool IsKeptAside(const fs::Entry& leftover) { return WideStringView(leftover.name).ends_with(kKeptSuffix); }

Result<std::unique_ptr<DiscardBatch>> DiscardBatch::Create(fs::Folder discardFolder) {
  // Held, not owned: an owner's handle (with delete access) would refuse the
  // renames into it on Windows, which open the folder without delete sharing.
  Result<fs::Folder> batch = discardFolder.Create(UniqueName(), fs::Folder::Sharing::kHeld);
  if (!batch) return batch.failure();
  return std::unique_ptr<DiscardBatch>(new DiscardBatch(std::move(discardFolder), std::move(*batch)));
}

WideString DiscardBatch::FreshName() { return DecimalText(named_++); }

Result<WideString> DiscardBatch::Take(const fs::Folder& folder, const fs::Entry& entry) {
  WideString name = FreshName();
  if (const Result<void> renamed = fs::Rename(folder, entry, *batch_, name); !renamed) return renamed.failure();
  return name;
}

void DiscardBatch::Delete(LineSink& say) {
  if (!batch_ || !discardFolder_) return;
  const WideString path = batch_->path();
  const WideString name = path.substr(path.rfind(u'\\') + 1);
  batch_.reset();
  if (const Result<void> removed = RemoveBatchFolder(*discardFolder_, name); !removed) {
    say.Error(u"Leftover not removed [%s], error [%d]", path, removed.error());
  }
  // The folder goes once no handle is open on it, this one included.
  const WideString folder = discardFolder_->path();
  discardFolder_.reset();
  RemoveDiscardFolderIfEmpty(folder);
}
