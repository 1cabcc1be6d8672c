#pragma once

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/folder_win.h"

// Tree removal and tree copy: the one walk each, entry by entry through
// the layer (fs/folder_win.h), with one rule per class of entry.
//
//                   removal                        copy
//   kFile           by its handle                  whole (CopyFileWhole)
//   kLinkedFile     this name only                 whole, as a file of one name
//   kDirectory      the whole tree, then itself    created, then copied entry by entry
//   kLink           as itself, never walked into   refused: CopyRefusal::kLink
//   kUnaddressable  by its as-is or 8.3 name,      refused: CopyRefusal::kName
//                   where it has one
//
// A removal goes on past a failure so that as little as possible stays, and
// fails with the first error. A folder being removed is held without delete
// sharing (Folder::Sharing::kOwned), so it cannot be swapped for a link
// meanwhile; it goes once its last handle closes. Read-only entries go too.
//
// A copy also refuses a plain file the listing could not open
// (CopyRefusal::kUnreadable, with its open error) and a name that reaches an
// entry copied before it, such as an 8.3 alias made where Windows could not
// make both (CopyRefusal::kAlias). The caller's policy says what a refusal
// and a failure mean to it: pass the entry by, stop the copy, or (for a
// refusal) try the copy anyway, and it writes the lines.
namespace fs {

// Removes `entry` of `folder` by its class.
Result<void> Remove(const Folder& folder, const Entry& entry);

// Removes the folder open as `folder` (Sharing::kOwned) with everything in it.
Result<void> RemoveContentAndSelf(const Folder& folder);

// Removes the folder open as `folder` (Sharing::kOwned) when it is empty
// (else ERROR_DIR_NOT_EMPTY).
Result<void> RemoveEmptyFolder(const Folder& folder);

// The path below a folder of its entry `name`, where `below` is that
// folder's own path below the one copied ("" for the top): "a\b". The one
// way such a path is spelt, here and by whoever keys what a copy did.
WideString JoinBelow(WideStringView below, WideStringView name);

enum class CopyRefusal { kLink, kName, kAlias, kUnreadable };

// Where a copy of an entry failed.
enum class CopyStep {
  kCreate,  // the folder could not be made
  kOpen,    // the source folder could not be opened
  kList,    // the source folder could not be listed
  kCopy,    // the file could not be copied
};

// What the copy does next with an entry.
enum class CopyNext { kGoOn, kStop, kCopyAnyway };

// What a caller makes of each entry of a copy. `below` is the entry's path
// below the folder being copied ("a\b"); `entry` as its folder lists it.
class CopyPolicy {
 public:
  // Folders are made with this sharing: kOwned to take them out again.
  explicit CopyPolicy(Folder::Sharing folders = Folder::Sharing::kShared) : folders_(folders) {}
  virtual ~CopyPolicy() = default;
  CopyPolicy(const CopyPolicy&) = delete;
  CopyPolicy& operator=(const CopyPolicy&) = delete;

  // Whether the entry is copied at all; the others are passed by unseen.
  virtual bool Wanted(WideStringView /*below*/, const Entry& /*entry*/) { return true; }
  // An entry refused by its class: kGoOn passes it by, kStop ends the copy,
  // kCopyAnyway tries it as it would a plain one.
  virtual CopyNext Refused(WideStringView below, const Entry& entry, CopyRefusal why) = 0;
  // Just before an entry is copied.
  virtual void Copying(WideStringView /*below*/, const Entry& /*entry*/) {}
  // An entry copied whole (a folder once all it holds was passed).
  virtual void Copied(WideStringView /*below*/, const Entry& /*entry*/) {}
  // A step that failed. After kCopy or kCreate, kGoOn passes the entry by
  // and kStop ends the copy; a folder that could not be opened or listed
  // ends it whatever the answer, as a folder is copied with what it holds.
  virtual CopyNext Failed(WideStringView below, const Entry& entry, CopyStep step, ErrorCode error) = 0;

  Folder::Sharing folders() const { return folders_; }

 private:
  Folder::Sharing folders_;
};

// Copies what the folder `from` holds into the folder `to`. Fails when `from`
// cannot be listed (with its error), or with the error of the step the
// policy stopped at; what was copied stays.
Result<void> CopyContent(const Folder& from, const Folder& to, CopyPolicy& policy);

// Copies the folder `entry` of `from` as the new folder `name` in `to`, and
// hands it out open (Sharing::kOwned): whole, or, when the policy stops the
// copy, not at all (what was copied of it goes again, as does every folder
// below it made owned). A folder the policy passes by before it is made
// fails with ERROR_CANCELLED.
Result<Folder> CopyFolder(const Folder& from, const Entry& entry, const Folder& to, WideStringView name,
                          CopyPolicy& policy);

}  // namespace fs
