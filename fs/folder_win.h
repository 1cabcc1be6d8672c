#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/entry_kind.h"
#include "win/owned.h"

// A folder opened as itself, its listing, and the one classification of its
// entries. The launcher runs elevated over folders others can write, so:
//
// - A folder is opened as itself (a link at its name or, by OpenBelow, on
//   the way to it is refused: Refusal::kLink) and then acted on through
//   its handle: it is listed through the handle, and what is renamed into it
//   or made in it lands in the folder that was opened, not wherever its path
//   leads by then.
// - An entry is classified once, when listed or looked up (Classify):
//     kFile           a plain file with one name
//     kLinkedFile     a plain file with more names (a hard link)
//     kDirectory      a plain folder
//     kLink           a link of any kind: junction, symbolic link, mount
//                     point, a Unix link under Wine, or a name that lists but
//                     opens nothing (a link whose target is gone)
//     kUnaddressable  a name no ordinary Win32 path takes as it is (fs/names.h)
//   A listing alone cannot tell a Unix file link under Wine, nor a hard link:
//   with Probe::kOpen each plain file is also opened once to tell.
// - An entry is opened as itself (a handle to the link, not its target) and
//   what opened is checked to be the entry the folder lists under that name:
//   on Windows a link opens as itself and shows its reparse attribute; under
//   Wine a Unix link opens as its target, and only the handle's name on its
//   volume (the whole path, not only the last name) shows that it names
//   another entry. An operation on a listed entry also checks that what
//   opened is the object that was listed (IsAsListed). Otherwise it does
//   nothing and is refused (fs/refusal.h: kLink, kChanged).
// - A name that opens another entry of the same folder (an 8.3 alias such as
//   "LONG~1.TXT" for "longfilename.txt", or any other mapping the platform
//   makes) names nothing of its own here: it is refused (kAlias), so that it
//   never replaces, sets aside or removes that other entry.
// - Rename acts on the listed object by its handle; a link listed as one is
//   renamed as itself, and an unaddressable name by its as-is or 8.3 name
//   where it has one (else kUnaddressable).
namespace fs {

using Kind = EntryKind;

struct Entry {
  WideString name;  // as the listing shows it, never mapped
  Kind kind = Kind::kFile;
  DWORD attributes = 0;
  uint64_t size = 0;
  uint64_t writeTime = 0;
  // When its metadata last changed: set by the file system on every write,
  // rename or new name, never by a copy.
  uint64_t changeTime = 0;
  // The file system's number for the object (0: not reported). An operation
  // on a listed entry acts only on the object of that number, so that a
  // swap of the entry between the listing and the operation is refused.
  uint64_t fileId = 0;
  // Plain files only: whether the class was confirmed by opening the entry
  // (a listing alone cannot tell a Unix file link under Wine, nor a hard
  // link); when the open failed, its error. Something that opens but is no
  // file (under Wine a pipe, a socket or a device: no attributes and no
  // names) counts as not opened, with ERROR_INVALID_FUNCTION.
  bool opened = false;
  ErrorCode openError = 0;
  // kUnaddressable: the name an extended-length path reaches it by (the name
  // itself, or its 8.3 alias); empty when there is none.
  WideString reach;

  bool IsPlainFile() const { return (kind == Kind::kFile || kind == Kind::kLinkedFile) && opened; }
};

// How much a listing learns of each plain file.
enum class Probe {
  kOpen,     // each file is opened once: one name or more, link or not
  kListing,  // the listing alone: files are kFile, not opened
};

struct Walked;

// A folder opened as itself: a plain folder, never reached through a link at
// its own name. The handle lists it, and renames and removals below it are
// checked against the final path it has.
class Folder {
 public:
  enum class Sharing {
    kShared,  // others may rename or delete it meanwhile
    kHeld,    // no delete sharing: while open it can be neither renamed nor
              // replaced; others may hold it too
    kOwned,   // held, and deletable through this handle alone (one owner)
  };

  // The folder at `path`. Fails when it is missing, not a folder
  // (ERROR_DIRECTORY) or a link (Refusal::kLink). A link on the way to it is
  // not looked at: OpenBelow checks each step.
  static Result<Folder> Open(const WideString& path, Sharing sharing = Sharing::kShared);

  // The folder `relative` (names separated by backslashes or slashes) below
  // this one, each step opened as itself and created when missing if
  // `create`; a step that is a link is refused (kLink). Walk also says which
  // step failed.
  Walked Walk(WideStringView relative, bool create, Sharing sharing = Sharing::kShared) const;
  Result<Folder> OpenBelow(WideStringView relative, bool create, Sharing sharing = Sharing::kShared) const;

  // Every entry but "." and "..", in the listing's order, each classified.
  Result<std::vector<Entry>> List(Probe probe = Probe::kOpen) const;

  // The entry of that name, classified by opening it as itself
  // (ERROR_FILE_NOT_FOUND when missing; kAlias when the name reaches another
  // entry). `name` is an addressable name (fs/names.h); the entry's name is
  // as the folder spells it.
  Result<Entry> Find(WideStringView name) const;

  // Creates the folder `name` here and opens it; fails when anything of that
  // name exists (ERROR_ALREADY_EXISTS).
  Result<Folder> Create(WideStringView name, Sharing sharing = Sharing::kShared) const;

  // The folder listed here as `entry`, open as itself.
  Result<Folder> Child(const Entry& entry, Sharing sharing = Sharing::kShared) const;

  // Renames this folder, by its own handle (Sharing::kOwned), to `name` in
  // `to`, never replacing what is there; it keeps its handle and takes its
  // new path.
  Result<void> MoveTo(const Folder& to, WideStringView name);

  const WideString& path() const { return path_; }
  // The path the platform gives the open folder: its long form, every link
  // and drive mapping on the way resolved.
  WideString finalPath() const;
  WideString PathOf(WideStringView name) const { return path_ + u"\\" + WideString(name); }
  HANDLE handle() const { return handle_.get(); }

 private:
  // `onVolume`: the folder's path on its volume when the opener knows it already.
  Folder(WideString path, UniqueHandle handle, WideString onVolume = {});
  friend class EntryOpener;

  WideString path_;
  WideString onVolume_;  // the open folder's path on its volume: what its entries are checked against
  UniqueHandle handle_;
};

// A folder opened step by step below another, or the step that stopped it.
struct Walked {
  Result<Folder> folder;
  WideString stoppedAt;  // on failure, the path of the step that failed
};

inline Result<Folder> Folder::OpenBelow(WideStringView relative, bool create, Sharing sharing) const {
  return Walk(relative, create, sharing).folder;
}

// Renames `entry` of `from` to `name` in `to`, never replacing what is there
// (ERROR_ALREADY_EXISTS). It acts on the object listed: by its handle where
// the platform renames by handle (Windows); where it renames by path (Wine),
// what arrived is checked, and when it is not the listed object (it was
// swapped meanwhile) the rename is refused (kChanged), leaving what arrived
// at `name`.
Result<void> Rename(const Folder& from, const Entry& entry, const Folder& to, WideStringView name);

// The one rule of "still what was listed", for `now`, the entry as found
// again (by any name: a rename keeps what this compares).
enum class AsListed {
  // The same object: a link exactly where a link was listed (an
  // unaddressable name may be either), and the same file number where both
  // report one. What an operation on a listed entry acts on.
  kSameObject,
  // Also unchanged: a folder still a folder, a file still a plain file of
  // the size and write time listed. What may be deleted as done with.
  kUnchanged,
};
bool IsAsListed(const Entry& listed, const Entry& now, AsListed how = AsListed::kSameObject);

}  // namespace fs
