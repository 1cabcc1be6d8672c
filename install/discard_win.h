#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "base/wide_string.h"
#include "win/owned.h"

// A folder of its own in the discard folder (DiscardFolderFrom) where one
// launcher puts what its deployment no longer needs: the installed entries it
// replaces, and what the staged tree held besides the update. Entries get
// there by one rename on the same volume and are deleted later, after the
// editor has started. While the launcher lives the folder is held open
// without delete sharing, so another launcher's clean-up leaves it alone;
// after a crash the next start deletes it.
class DiscardBatch {
 public:
  // Null, with the reason logged, when the discard folder cannot be used.
  static std::unique_ptr<DiscardBatch> Create(const WideString& gameRoot);

  DiscardBatch(const DiscardBatch&) = delete;
  DiscardBatch& operator=(const DiscardBatch&) = delete;

  // Renames the entry at `path` into the batch: its new path, or an empty
  // text with the last error set. A link is never renamed (some platforms
  // rename its target instead).
  WideString Take(const WideString& path);

  // Deletes the batch with everything in it. A failure is logged; the next
  // start deletes what is left.
  void Delete();

 private:
  DiscardBatch(WideString discardFolder, WideString path, UniqueHandle pin)
      : discardFolder_(std::move(discardFolder)), path_(std::move(path)), pin_(std::move(pin)) {}

  WideString discardFolder_;
  WideString path_;
  UniqueHandle pin_;
  uint32_t taken_ = 0;
};

// Deletes what earlier launchers left in the discard folder (killed, or a
// deletion that failed), except the batches of launchers that still run.
// Each leftover that cannot be deleted costs one error line.
void RemoveLeftovers(const WideString& gameRoot);

// Sets an entry that must not be deleted (staged content that arrived while
// it was being discarded and could not go back) aside in the discard folder,
// where no clean-up deletes it.
void KeepAside(const WideString& gameRoot, const WideString& path);
