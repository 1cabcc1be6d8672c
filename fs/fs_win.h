#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wide_string.h"
#include "fs/entry_kind.h"
#include "win/owned.h"

// The one file-system layer: every file operation of the launcher, its log
// file and the stager on the installation, the staging area and the log
// folder goes through here. The launcher runs elevated over folders others
// can write, so these rules hold for every caller:
//
// - Every path handed to the platform is extended-length (Extended): names
//   are taken as they are, and no length limit cuts a path.
// - A folder is listed by one function (Folder::List), and an entry is
//   classified once, when listed or looked up:
//     kFile           a plain file with one name
//     kLinkedFile     a plain file with more names (a hard link)
//     kDirectory      a plain folder
//     kLink           a link of any kind: junction, symbolic link, mount
//                     point, a Unix link under Wine, or a name that lists but
//                     opens nothing (a link whose target is gone)
//     kUnaddressable  a name no ordinary Win32 path takes as it is (fs/names.h)
// - Nothing is read, written, renamed or deleted through a link. Every
//   operation opens its entry as itself (FILE_FLAG_OPEN_REPARSE_POINT) and
//   checks that what opened is the entry its folder lists under that name:
//   on Windows a link opens as itself and shows its reparse attribute; under
//   Wine a Unix link opens as its target, and only the handle's name on its
//   volume (the whole path, not only the last name) shows that it names
//   another entry. An operation on a listed entry also checks that what
//   opened is the object that was listed (its file number, and a link only
//   where a link was listed). Where a link cannot be opened as itself, or
//   the entry is no longer what was listed, the operation does nothing and
//   fails with ERROR_NOT_A_REPARSE_POINT.
// - A name that opens another entry of the same folder (an 8.3 alias such as
//   "LONG~1.TXT" for "longfilename.txt", or any other mapping the platform
//   makes) names nothing of its own here: it fails with ERROR_INVALID_NAME,
//   so that it never replaces, sets aside or removes that other entry.
// - What each operation does with each class:
//                   Rename          CopyFile        Remove
//     kFile         by its handle   whole or none   by its handle
//     kLinkedFile   by its handle   whole or none   this name only
//     kDirectory    by its handle   (not a file)    the whole tree, each entry by its class
//     kLink         as itself       refused         as itself
//     kUnaddressable by its as-is or 8.3 name, where it has one; else refused
//                   (ERROR_INVALID_NAME); never copied
//   A copy that fails leaves no file behind. A folder being removed is held
//   without delete sharing, so it cannot be swapped for a link meanwhile. An
//   entry renamed or made in a folder lands in the folder that was opened,
//   not wherever its path leads by then.
// - A log line is appended whole or not at all (AppendWhole).
namespace fs {

// The extended-length form of an absolute path (forward slashes become
// backslashes); relative paths stay as they are.
WideString Extended(const WideString& path);

// Whether anything exists at `path` by the usual rules of Win32 paths (a
// relative path resolved against the current directory).
bool PathExists(const WideString& path);

// Names as the file system compares them: ordinal, ignoring case.
bool SameFileName(WideStringView a, WideStringView b);

// Creates the folder `path` and whichever of its parents are missing, by
// plain paths: for folders no untrusted party writes (a test's, a tool's,
// the installation's own platform folder).
bool CreateFolders(const WideString& path);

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
  DWORD openError = ERROR_SUCCESS;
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

  // The folder at `path`. Empty, with the last error set, when it is missing,
  // not a folder or a link (ERROR_NOT_A_REPARSE_POINT). A link on the way to
  // it is not looked at: OpenBelow checks each step.
  static std::optional<Folder> Open(const WideString& path, Sharing sharing = Sharing::kShared);

  // The folder `relative` (names separated by backslashes or slashes) below this one, each
  // step opened as itself and created when missing if `create`. On failure
  // `stoppedAt` (when given) is the path of the step that failed; a step that
  // is a link fails with ERROR_NOT_A_REPARSE_POINT.
  std::optional<Folder> OpenBelow(WideStringView relative, bool create, Sharing sharing = Sharing::kShared,
                                  WideString* stoppedAt = nullptr) const;

  // Every entry but "." and "..", in the listing's order, each classified.
  // False, with the last error set, when the folder cannot be listed.
  bool List(std::vector<Entry>& entries, Probe probe = Probe::kOpen) const;

  // The entry of that name, classified by opening it as itself
  // (ERROR_FILE_NOT_FOUND when missing). `name` is an addressable name
  // (fs/names.h); the entry's name is as the folder spells it.
  std::optional<Entry> Find(WideStringView name) const;

  // Creates the folder `name` here and opens it; fails when anything of that
  // name exists (ERROR_ALREADY_EXISTS).
  std::optional<Folder> Create(WideStringView name, Sharing sharing = Sharing::kShared) const;

  // The folder's own entry as a child of it: open as itself.
  std::optional<Folder> Child(const Entry& entry, Sharing sharing = Sharing::kShared) const;

  // Renames this folder, by its own handle (Sharing::kOwned), to `name` in
  // `to`, never replacing what is there; it keeps its handle and takes its
  // new path.
  bool MoveTo(const Folder& to, WideStringView name);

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

// Removes the folder open as `folder` (Sharing::kOwned) when it is empty
// (else ERROR_DIR_NOT_EMPTY); it goes once its last handle closes.
bool RemoveEmptyFolder(const Folder& folder);

// Renames `entry` of `from` to `name` in `to`, never replacing what is there
// (ERROR_ALREADY_EXISTS). The entry's class decides how (see above). It acts
// on the object listed: by its handle where the platform renames by handle
// (Windows); where it renames by path (Wine), what arrived is checked, and
// when it is not the listed object (it was swapped meanwhile) the rename
// fails with ERROR_NOT_A_REPARSE_POINT, leaving what arrived at `name`.
bool Rename(const Folder& from, const Entry& entry, const Folder& to, WideStringView name);

// Removes `entry` of `folder` by its class (see above). Goes on past a
// failure so that as little as possible stays; false then, with the first
// error as the last error.
bool Remove(const Folder& folder, const Entry& entry);

// Removes the folder open as `folder` with everything in it; the folder
// itself goes once its last handle closes. It must have been opened with
// Sharing::kOwned. False, with the first error, when anything stays.
bool RemoveContentAndSelf(const Folder& folder);

// Copies the plain file `entry` of `from` to a new file `name` in `to`, with
// its attributes and times: whole, or not at all. A file of that name must
// not exist (ERROR_FILE_EXISTS).
bool CopyFile(const Folder& from, const Entry& entry, const Folder& to, WideStringView name);

// A plain file of `folder` with one name, opened as itself for appending and
// for renaming by its handle; created when missing. Empty, with the last
// error set, when it is anything else.
UniqueHandle OpenFileToAppend(const Folder& folder, WideStringView name);

// Appends `bytes` at the end of a file opened by OpenFileToAppend: whole, or
// not at all (a short write is cut back to where it began).
bool AppendWhole(HANDLE file, std::string_view bytes);

// Writes what was appended to `file` through to the disk before returning.
bool FlushToDisk(HANDLE file);

// Renames the file open as `file` to `name` in `to`, replacing an older
// entry of that name (a link of that name is replaced as itself).
bool RenameOpenFile(HANDLE file, const Folder& to, WideStringView name);

// The content of the plain file `entry` of `folder`, up to `maxBytes`
// (ERROR_FILE_TOO_LARGE past it).
std::optional<std::string> ReadWhole(const Folder& folder, const Entry& entry, size_t maxBytes);

// Whether `placed` (as found where it was renamed to) is still the object
// listed as `listed`: where the platform renames by path, a swap of the
// listed entry just before the rename moves whatever took its name.
bool SameObject(const Entry& listed, const Entry& placed);

}  // namespace fs
