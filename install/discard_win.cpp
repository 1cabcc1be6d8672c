#include "install/discard_win.h"

#include <atomic>
#include <vector>

#include "install/paths.h"
#include "log/log_win.h"

namespace {

constexpr WideStringView kKeptSuffix = u".unplaced";

// A name no other launcher, nor this one, uses in the discard folder.
WideString UniqueName() {
  static std::atomic<uint32_t> counter{0};
  return DecimalText(GetCurrentProcessId()) + u"-" + DecimalText(static_cast<int64_t>(GetTickCount64())) + u"-" +
         DecimalText(counter++);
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

std::unique_ptr<DiscardBatch> DiscardBatch::Create(fs::Folder discardFolder) {
  // Held, not owned: an owner's handle (with delete access) would refuse the
  // renames into it on Windows, which open the folder without delete sharing.
  std::optional<fs::Folder> batch = discardFolder.Create(UniqueName(), fs::Folder::Sharing::kHeld);
  if (!batch) {
    const DWORD err = GetLastError();
    LogError(u"CreateDirectory failed [%d]", err);
    return nullptr;
  }
  return std::unique_ptr<DiscardBatch>(new DiscardBatch(std::move(discardFolder), std::move(*batch)));
}

std::optional<WideString> DiscardBatch::Take(const fs::Folder& folder, const fs::Entry& entry) {
  const WideString name = DecimalText(taken_++);
  if (!batch_ || !fs::Rename(folder, entry, *batch_, name)) return std::nullopt;
  return name;
}

std::optional<fs::Entry> DiscardBatch::Find(const WideString& taken) const {
  if (!batch_) return std::nullopt;
  return batch_->Find(taken);
}

bool DiscardBatch::PutBack(const WideString& taken, const fs::Folder& folder, WideStringView name) {
  const std::optional<fs::Entry> entry = Find(taken);
  return entry && fs::Rename(*batch_, *entry, folder, name);
}

void DiscardBatch::KeepAside(const WideString& taken) {
  const std::optional<fs::Entry> entry = Find(taken);
  if (!entry || !discardFolder_ ||
      !fs::Rename(*batch_, *entry, *discardFolder_, UniqueName() + WideString(kKeptSuffix))) {
    const DWORD err = GetLastError();
    LogError(u"Leftover not removed [%s], error [%d]", batch_->PathOf(taken), err);
  }
}

void DiscardBatch::Delete() {
  if (!batch_ || !discardFolder_) return;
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

void RemoveLeftovers(const fs::Folder& discardFolder) {
  std::vector<fs::Entry> leftovers;
  if (!discardFolder.List(leftovers, fs::Probe::kListing)) return;
  for (const fs::Entry& leftover : leftovers) {
    if (WideStringView(leftover.name).ends_with(kKeptSuffix)) continue;
    // A launcher that still runs holds its batch open without delete sharing.
    if (leftover.kind == fs::Kind::kDirectory) {
      std::optional<fs::Folder> batch = discardFolder.Child(leftover, fs::Folder::Sharing::kOwned);
      if (!batch && GetLastError() == ERROR_SHARING_VIOLATION) continue;
      if (batch && fs::RemoveContentAndSelf(*batch)) continue;
    } else if (fs::Remove(discardFolder, leftover)) {
      continue;
    }
    const DWORD err = GetLastError();
    LogError(u"Leftover not removed [%s], error [%d]", discardFolder.PathOf(leftover.name), err);
  }
}
