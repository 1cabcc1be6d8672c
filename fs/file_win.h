#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/folder_win.h"
#include "win/owned.h"

// A file opened as itself, through the folder that lists it
// (fs/folder_win.h): never through a link, and checked to be the entry the
// folder lists. The rules of a file:
//
// - A file written (the log file, a journal, a mark) is a plain file with
//   one name: a link at its name is refused (Refusal::kLink), a folder
//   (kWrongKind, printed as 336), a file with more names (kOtherNames),
//   since writing it would change the file under its other names too. It is
//   created only where no name is, so a link whose target is gone creates
//   nothing where it points.
// - A line is appended whole or not at all (AppendWhole).
// - A file is renamed by its handle, into the folder that was opened.
// - A copy (CopyFileWhole) or a read (ReadWhole) takes a plain file as listed;
//   a copy is whole or leaves nothing.
namespace fs {

// A plain file of one name, open as itself for appending and for renaming by
// its handle.
class File {
 public:
  // The file `name` of `folder`, created when missing.
  static Result<File> OpenToAppend(const Folder& folder, WideStringView name);

  // Appends `bytes` at the end: whole, or not at all (a short write is cut
  // back to where it began).
  Result<void> AppendWhole(std::string_view bytes);
  // The same where the caller has just read the size (`size`) and nobody
  // appends meanwhile: one query of the size fewer.
  Result<void> AppendWholeAt(uint64_t size, std::string_view bytes);

  // Its size now.
  Result<uint64_t> Size() const;

  // Cuts it to nothing.
  Result<void> Empty();

  // Writes what was appended through to the disk before returning.
  Result<void> FlushToDisk();

  // Renames it to `name` in `to`, replacing an older entry of that name (a
  // link of that name is replaced as itself).
  Result<void> RenameTo(const Folder& to, WideStringView name);

 private:
  explicit File(UniqueHandle handle) : handle_(std::move(handle)) {}

  UniqueHandle handle_;
};

// Copies the plain file `entry` of `from` to a new file `name` in `to`, with
// its attributes and times: whole, or not at all. A file of that name must
// not exist (ERROR_FILE_EXISTS). A listed link is refused (kLink), an
// unaddressable name (kUnaddressable), anything else that is no plain file
// opened by the listing (kWrongKind).
Result<void> CopyFileWhole(const Folder& from, const Entry& entry, const Folder& to, WideStringView name);

// The content of the plain file `entry` of `folder`, up to `maxBytes`
// (ERROR_FILE_TOO_LARGE past it).
Result<std::string> ReadWhole(const Folder& folder, const Entry& entry, size_t maxBytes);

// The one rule of an entry that can never be read, however long one waits:
// its probe failed (or, once it opened, its read failed with `readError`)
// for a reason other than another program holding it open, which one may
// wait out (a writer at work). For good: a pipe under Wine, an entry whose
// rights deny the launcher.
bool NeverReadable(const Entry& entry, ErrorCode readError = 0);

}  // namespace fs
