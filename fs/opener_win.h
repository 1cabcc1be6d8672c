#pragma once

#include <windows.h>

#include <cstdint>

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/folder_win.h"
#include "win/owned.h"

// The layer's own entry opener, for fs/ files alone: every operation of the
// layer opens its entry here, as itself, and checks what opened.
namespace fs {

static_assert(kNotAReparsePoint == ERROR_NOT_A_REPARSE_POINT && kInvalidName == ERROR_INVALID_NAME);

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the entry itself: a link is not followed, a folder can be opened.
inline constexpr DWORD kAsItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

inline bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

inline uint64_t Ticks(const LARGE_INTEGER& time) { return static_cast<uint64_t>(time.QuadPart); }

// A reparse point that stands for another name. Other reparse points
// (deduplicated or cloud files) are the data they hold. Tag 0: not reported.
inline bool IsLinkTag(DWORD attributes, DWORD reparseTag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag);
}

// The path the platform gives the object open as `handle`.
Result<WideString> FinalPath(HANDLE handle);

// The object's path on its volume, as the platform names it (no drive):
// where the platform followed a link, the target's.
Result<WideString> NameOnVolume(HANDLE handle);

// Marks the object open as `handle` for deletion: it goes once its last
// handle closes.
Result<void> SetDisposition(HANDLE handle);

// What one query tells of an object open as a handle.
struct ObjectFacts {
  DWORD attributes = 0;
  DWORD reparseTag = 0;  // asked only of a reparse point
  uint64_t fileId = 0;   // 0: not reported
  uint32_t links = 0;
  uint64_t size = 0;
  uint64_t writeTime = 0;
  uint64_t changeTime = 0;
  WideString onVolume;  // where the platform followed a link, the target's
};

// Opens entries of a folder as themselves and checks what opened.
class EntryOpener {
 public:
  struct Opened {
    UniqueHandle handle;
    ObjectFacts facts;        // as the platform tells them, asked once
    bool linkItself = false;  // a link, opened as itself (Windows)
  };

  // Opens `name` (reached by `reach`) of `folder` with `access`. Refuses
  // (Refusal::kLink) what opened as another entry than the one the folder
  // lists under `name` (a link the platform followed), and (kAlias) another
  // entry of the same folder (an 8.3 alias). With `listed`, what opened must
  // also be the object listed (IsAsListed): else kChanged, or kLink where a
  // listed link did not open as itself.
  static Result<Opened> Open(const Folder& folder, WideStringView name, WideStringView reach, DWORD access, DWORD share,
                             DWORD disposition = OPEN_EXISTING, DWORD flags = 0, const Entry* listed = nullptr);

  // The folder `name` (reached by `reach`) of `parent`, as itself.
  static Result<Folder> OpenFolder(const Folder& parent, WideStringView name, WideStringView reach,
                                   Folder::Sharing sharing, const Entry* listed = nullptr);

  // The folder at `path`, as itself; a link on the way is not looked at.
  static Result<Folder> OpenRoot(const WideString& path, Folder::Sharing sharing);

  // Renames the object open as `handle` to `name` in `to`: relative to the
  // open folder, so that the entry lands in that very folder whatever its
  // path names now. Wine 8 takes no folder handle there (error 87): it gets
  // the full path, once the folder is found where it was opened.
  //
  // A rename by path moves whatever bears the old name by then: when the
  // entry was swapped for a link after it was opened and checked, the link
  // arrives (Wine renames the name the handle was opened by). So there, what
  // arrived is checked against `listed`; when it is something else the
  // rename is refused (kChanged), and what arrived stays for the caller to
  // take out.
  static Result<void> Rename(HANDLE handle, const Folder& to, WideStringView name, bool replace,
                             const Entry* listed = nullptr);
};

// The name by which an extended-length path reaches a listed entry.
inline WideString ReachableName(const Entry& entry) {
  return entry.kind == Kind::kUnaddressable ? entry.reach : entry.name;
}

}  // namespace fs
