#include "install/workbench_win.h"

#include "fs/file_win.h"

namespace {

WideString CopyName(DiscardBatch& batch) { return u"copy-" + batch.FreshName(); }

}  // namespace

Result<void> PlaceFileCopy(DiscardBatch& batch, const fs::Folder& from, const fs::Entry& entry, const fs::Folder& to) {
  const WideString name = CopyName(batch);
  if (Result<void> copied = fs::CopyFileWhole(from, entry, batch.folder(), name); !copied) return copied;
  const Result<fs::Entry> copy = batch.folder().Find(name);
  if (!copy) return copy.failure();
  return fs::Rename(batch.folder(), *copy, to, entry.name);
}

Result<fs::Folder> NewBatchFolder(DiscardBatch& batch) {
  return batch.folder().Create(CopyName(batch), fs::Folder::Sharing::kHeld);
}

Result<void> PlaceFolderCopy(DiscardBatch& batch, const fs::Folder& from, const fs::Entry& entry, const fs::Folder& to,
                             fs::CopyPolicy& policy) {
  const Result<fs::Folder> bench = NewBatchFolder(batch);
  if (!bench) return bench.failure();
  Result<fs::Folder> copy = fs::CopyFolder(from, entry, *bench, entry.name, policy);
  if (!copy) return copy.failure();
  return copy->MoveTo(to, entry.name);
}
