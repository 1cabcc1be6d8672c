#include "fs/fs_win.h"

#include <winternl.h>

#include <algorithm>
#include <vector>

#include "fs/names.h"
#include "win/wide.h"

namespace fs {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
// Opens the entry itself: a link is not followed, a folder can be opened.
constexpr DWORD kAsItself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr size_t kCopyChunk = 1 << 20;

uint64_t Ticks(const LARGE_INTEGER& time) { return static_cast<uint64_t>(time.QuadPart); }

bool IsDirectory(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// A reparse point that stands for another name. Other reparse points
// (deduplicated or cloud files) are the data they hold. Tag 0: not reported.
bool IsLinkTag(DWORD attributes, DWORD reparseTag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag);
}

// The path the platform gives the object open as `handle`; empty when it
// gives none.
WideString FinalPath(HANDLE handle) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < buffer.size()) return WideString(AsU16(buffer.data()), length);
    buffer.resize(length + 1);
  }
}

// The object's path on its volume, as the platform names it (no drive):
// where the platform followed a link, the target's. (Not the final path:
// Wine 8 gives none past MAX_PATH, error 234.)
WideString NameOnVolume(HANDLE handle) {
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
  for (;;) {
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (GetFileInformationByHandleEx(handle, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) {
      return WideString(AsU16(info->FileName), info->FileNameLength / sizeof(wchar_t));
    }
    if (GetLastError() != ERROR_MORE_DATA || buffer.size() > 1 << 20) return {};
    buffer.resize(sizeof(FILE_NAME_INFO) + std::max<size_t>(info->FileNameLength, buffer.size() * 2));
  }
}

// A path as compared with the path an entry `name` opened as. Wine names an
// entry whose name ends in dots or blanks without them ("a." as "a").
WideStringView AsNamed(WideStringView path, WideStringView name) {
  if (ClassifyName(name) != NameForm::kAsIsOnly) return path;
  while (!path.empty() && (path.back() == u'.' || path.back() == u' ')) path.remove_suffix(1);
  return path;
}

bool SetDisposition(HANDLE handle) {
  FILE_DISPOSITION_INFO dispose{TRUE};
  return SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof(dispose)) != 0;
}

bool SetRenameInfo(HANDLE handle, HANDLE root, WideStringView name, bool replace) {
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = root;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  CopyMemory(rename->FileName, name.data(), rename->FileNameLength);
  return SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
}

// What one query tells of an object open as a handle. The entries of a
// deployment are each opened and checked, so the checks ask the platform
// once: NtQueryInformationFile's FileAllInformation gives the attributes, the
// sizes, the number of names, the file number and the name on the volume
// together. Separate queries cost a round trip each under Wine, and
// GetFileInformationByHandle (as FileIdInfo) also asks Wine's mount manager
// for the volume's serial number: about 0.7 ms, ten times an open.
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

// FILE_ALL_INFORMATION (ntifs.h) as far as it is read here; its parts are
// laid out as the Win32 structures of the same names.
struct AllInformation {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  LARGE_INTEGER indexNumber;
  ULONG eaSize;
  ACCESS_MASK access;
  LARGE_INTEGER position;
  ULONG mode;
  ULONG alignment;
  FILE_NAME_INFO name;
};
constexpr int kFileAllInformation = 18;
constexpr NTSTATUS kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005L);

// What an object tells that answers no FileAllInformation: it opens, but is
// no file (under Wine a pipe or a socket; every file system of Windows
// answers it). Its attributes and its name only, so that it shows no file
// number and no names, as such an object does.
std::optional<ObjectFacts> FactsOfNoFile(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag))) return std::nullopt;
  ObjectFacts facts;
  facts.attributes = tag.FileAttributes;
  facts.reparseTag = tag.ReparseTag;
  facts.onVolume = NameOnVolume(handle);
  return facts;
}

std::optional<ObjectFacts> FactsOf(HANDLE handle) {
  // Room for the usual path; a longer name is asked for again.
  std::vector<unsigned char> buffer(sizeof(AllInformation) + MAX_PATH * sizeof(wchar_t));
  for (;;) {
    IO_STATUS_BLOCK status{};
    const NTSTATUS queried = NtQueryInformationFile(handle, &status, buffer.data(), static_cast<ULONG>(buffer.size()),
                                                    static_cast<FILE_INFORMATION_CLASS>(kFileAllInformation));
    if (queried == kStatusBufferOverflow && buffer.size() < (size_t{1} << 18)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (queried < 0) return FactsOfNoFile(handle);  // an error or a warning status: negative
    break;
  }
  const auto* all = reinterpret_cast<const AllInformation*>(buffer.data());
  ObjectFacts facts;
  facts.attributes = all->basic.FileAttributes;
  facts.fileId = static_cast<uint64_t>(all->indexNumber.QuadPart);
  facts.links = all->standard.NumberOfLinks;
  facts.size = Ticks(all->standard.EndOfFile);
  facts.writeTime = Ticks(all->basic.LastWriteTime);
  facts.changeTime = Ticks(all->basic.ChangeTime);
  const size_t nameUnits =
      std::min<size_t>(all->name.FileNameLength / sizeof(wchar_t),
                       (buffer.size() - offsetof(AllInformation, name.FileName)) / sizeof(wchar_t));
  facts.onVolume.assign(AsU16(all->name.FileName), nameUnits);
  if ((facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag))) return std::nullopt;
    facts.reparseTag = tag.ReparseTag;
  }
  return facts;
}

// Whether `name` may be an 8.3 alias that the platform generated for
// another name: those always hold a tilde (a short name set by hand is an
// administrator's doing, not a stager's).
bool MayBeShortName(WideStringView name) { return name.size() <= 12 && name.find(u'~') != WideStringView::npos; }

// The last name of the object open as `handle` in its long form. On Windows
// the handle's name on its volume keeps the spelling it was opened by (an
// 8.3 alias stays one); the normalised final path gives the long name.
// Under Wine both give the long name. `fallback` when neither answers.
WideString LongLastName(HANDLE handle, WideStringView fallback) {
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD length = 0;
  for (;;) {
    length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
    if (length < buffer.size()) break;
    buffer.resize(length + 1);
  }
  WideString path = length == 0 ? NameOnVolume(handle) : WideString(AsU16(buffer.data()), length);
  if (path.empty()) return WideString(fallback);
  return path.substr(path.rfind(u'\\') + 1);
}

// The name by which an extended-length path reaches a listed entry.
WideString ReachableName(const Entry& entry) { return entry.kind == Kind::kUnaddressable ? entry.reach : entry.name; }

}  // namespace

// Opens entries of a folder as themselves and checks what opened.
class EntryOpener {
 public:
  struct Opened {
    UniqueHandle handle;
    ObjectFacts facts;        // as the platform tells them, asked once
    bool linkItself = false;  // a link, opened as itself (Windows)
  };

  // Opens `name` (reached by `reach`) of `folder` with `access`. Fails with
  // ERROR_NOT_A_REPARSE_POINT when what opened is another entry than the one
  // the folder lists under `name`: a link the platform followed.
  // With `listed`, what opened must also be the object listed: the same
  // file number, and a link exactly where a link was listed.
  static std::optional<Opened> Open(const Folder& folder, WideStringView name, WideStringView reach, DWORD access,
                                    DWORD share, DWORD disposition = OPEN_EXISTING, DWORD flags = 0,
                                    const Entry* listed = nullptr) {
    if (reach.empty()) {
      SetLastError(ERROR_INVALID_NAME);
      return std::nullopt;
    }
    Opened opened;
    opened.handle.reset(CreateFileW(AsWcstr(Extended(folder.PathOf(reach))), access | FILE_READ_ATTRIBUTES, share,
                                    nullptr, disposition, kAsItself | flags, nullptr));
    if (!opened.handle) return std::nullopt;
    std::optional<ObjectFacts> facts = FactsOf(opened.handle.get());
    if (!facts) return std::nullopt;
    opened.facts = std::move(*facts);
    opened.linkItself = IsLinkTag(opened.facts.attributes, opened.facts.reparseTag);
    if (listed != nullptr && !IsListedObject(*listed, opened)) {
      SetLastError(ERROR_NOT_A_REPARSE_POINT);
      return std::nullopt;
    }
    if (opened.linkItself) return opened;
    // What the platform opened must sit in this folder under this name: the
    // whole path is compared, as a link may lead to an entry of the same name.
    const bool root = !folder.onVolume_.empty() && folder.onVolume_.back() == u'\\';
    const WideString here = folder.onVolume_ + (root ? u"" : u"\\");
    const WideString expected = here + WideString(name);
    const WideString& onVolume = opened.facts.onVolume;
    if (folder.onVolume_.empty() || !SameFileName(AsNamed(onVolume, name), AsNamed(expected, name))) {
      // Made by this call in another folder (this one's path led elsewhere): it goes again.
      if (disposition == CREATE_NEW) SetDisposition(opened.handle.get());
      // Another entry of this very folder, by a name of 8.3 shape: an alias
      // of it (under Wine a link to a sibling opens so too, by any name).
      const size_t cut = onVolume.rfind(u'\\');
      const bool alias = MayBeShortName(name) && !folder.onVolume_.empty() && cut != WideString::npos &&
                         SameFileName(WideStringView(onVolume).substr(0, cut + 1), here);
      SetLastError(alias ? ERROR_INVALID_NAME : ERROR_NOT_A_REPARSE_POINT);
      return std::nullopt;
    }
    if (MayBeShortName(name) && !SameFileName(LongLastName(opened.handle.get(), name), name)) {
      SetLastError(ERROR_INVALID_NAME);
      return std::nullopt;
    }
    return opened;
  }

  // Whether the object open as `opened` is the one listed as `listed`.
  static bool IsListedObject(const Entry& listed, const Opened& opened) {
    // A link listed as one is acted on only as itself; anything else never through a link.
    if (listed.kind == Kind::kLink) return opened.linkItself;
    if (listed.kind != Kind::kUnaddressable && opened.linkItself) return false;
    return listed.fileId == 0 || opened.facts.fileId == 0 || opened.facts.fileId == listed.fileId;
  }

  static DWORD AccessFor(Folder::Sharing sharing) {
    return FILE_LIST_DIRECTORY | SYNCHRONIZE | (sharing == Folder::Sharing::kOwned ? DELETE : 0);
  }
  static DWORD ShareFor(Folder::Sharing sharing) {
    return sharing == Folder::Sharing::kShared ? kShareAll : kShareButDelete;
  }

  static std::optional<Folder> OpenFolder(const Folder& parent, WideStringView name, WideStringView reach,
                                          Folder::Sharing sharing, const Entry* listed = nullptr) {
    std::optional<Opened> opened =
        Open(parent, name, reach, AccessFor(sharing), ShareFor(sharing), OPEN_EXISTING, 0, listed);
    if (!opened) return std::nullopt;
    if (opened->linkItself) {
      SetLastError(ERROR_NOT_A_REPARSE_POINT);
      return std::nullopt;
    }
    if (!IsDirectory(opened->facts.attributes)) {
      SetLastError(ERROR_DIRECTORY);
      return std::nullopt;
    }
    return Folder(parent.PathOf(name), std::move(opened->handle), std::move(opened->facts.onVolume));
  }

  static std::optional<Folder> OpenRoot(const WideString& path, Folder::Sharing sharing) {
    // Under Wine a Unix link to a folder opens as the folder; its name's
    // attributes still show the reparse point.
    const DWORD listed = GetFileAttributesW(AsWcstr(Extended(path)));
    if (listed == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if (IsLinkTag(listed, 0)) {
      SetLastError(ERROR_NOT_A_REPARSE_POINT);
      return std::nullopt;
    }
    UniqueHandle handle(CreateFileW(AsWcstr(Extended(path)), AccessFor(sharing) | FILE_READ_ATTRIBUTES,
                                    ShareFor(sharing), nullptr, OPEN_EXISTING, kAsItself, nullptr));
    if (!handle) return std::nullopt;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof(tag))) return std::nullopt;
    if (IsLinkTag(tag.FileAttributes, tag.ReparseTag)) {
      SetLastError(ERROR_NOT_A_REPARSE_POINT);
      return std::nullopt;
    }
    if (!IsDirectory(tag.FileAttributes)) {
      SetLastError(ERROR_DIRECTORY);
      return std::nullopt;
    }
    return Folder(path, std::move(handle));
  }

  // The entry `name` of `folder`, classified by opening it as itself.
  static std::optional<Entry> Inspect(const Folder& folder, WideStringView name) {
    Entry entry;
    std::optional<Opened> opened = Open(folder, name, name, 0, kShareAll);
    if (!opened) {
      const DWORD err = GetLastError();
      if (err != ERROR_NOT_A_REPARSE_POINT) {
        SetLastError(err == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : err);
        return std::nullopt;
      }
      // Under Wine a Unix link opens as its target: it is a link by that name.
      entry.name = WideString(name);
      entry.kind = Kind::kLink;
      const DWORD attributes = GetFileAttributesW(AsWcstr(Extended(folder.PathOf(name))));
      entry.attributes = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
      return entry;
    }
    const ObjectFacts& facts = opened->facts;
    entry.name = facts.onVolume.substr(facts.onVolume.rfind(u'\\') + 1);  // as the folder spells it
    if (entry.name.empty()) entry.name = WideString(name);
    entry.attributes = facts.attributes;
    entry.size = facts.size;
    entry.writeTime = facts.writeTime;
    entry.changeTime = facts.changeTime;
    entry.fileId = facts.fileId;
    entry.opened = true;
    if (opened->linkItself) {
      entry.kind = Kind::kLink;
    } else if (IsDirectory(facts.attributes)) {
      entry.kind = Kind::kDirectory;
    } else {
      entry.kind = facts.links > 1 ? Kind::kLinkedFile : Kind::kFile;
      if (IsNoFile(facts)) {
        entry.opened = false;
        entry.openError = ERROR_INVALID_FUNCTION;
      }
    }
    SetLastError(ERROR_SUCCESS);
    return entry;
  }

  // Opens but is no file: under Wine a pipe, a socket or a device shows
  // neither attributes nor a name (a file on Windows always has both).
  static bool IsNoFile(const ObjectFacts& facts) { return facts.attributes == 0 || facts.links == 0; }

  // Renames the object open as `handle` to `name` in `to`: relative to the
  // open folder, so that the entry lands in that very folder whatever its
  // path names now. Wine 8 takes no folder handle there (error 87): it gets
  // the full path, once the folder is found where it was opened.
  //
  // A rename by path moves whatever bears the old name by then: when the
  // entry was swapped for a link after it was opened and checked, the link
  // arrives (Wine renames the name the handle was opened by). So there, what
  // arrived is checked against `listed`; when it is something else the
  // rename fails with ERROR_NOT_A_REPARSE_POINT, and what arrived stays for
  // the caller to take out.
  static bool Rename(HANDLE handle, const Folder& to, WideStringView name, bool replace,
                     const Entry* listed = nullptr) {
    if (SetRenameInfo(handle, to.handle_.get(), name, replace)) return true;
    if (GetLastError() != ERROR_INVALID_PARAMETER) return false;
    if (NameOnVolume(to.handle_.get()) != to.onVolume_) {
      SetLastError(ERROR_NOT_A_REPARSE_POINT);  // moved since it was opened: its path may lead elsewhere
      return false;
    }
    if (!SetRenameInfo(handle, nullptr, Extended(to.PathOf(name)), replace)) return false;
    if (listed == nullptr || Open(to, name, name, 0, kShareAll, OPEN_EXISTING, 0, listed)) return true;
    SetLastError(ERROR_NOT_A_REPARSE_POINT);
    return false;
  }

  // Completes the class of a listed plain file by opening it.
  static void ProbeFile(const Folder& folder, Entry& entry) {
    std::optional<Opened> opened = Open(folder, entry.name, entry.name, 0, kShareAll, OPEN_EXISTING, 0, &entry);
    if (!opened) {
      const DWORD err = GetLastError();
      // Listed yet nothing opens under that name: a link whose target is
      // gone (Wine lists Unix links so), or an entry that went meanwhile.
      if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_NOT_A_REPARSE_POINT) {
        entry.kind = Kind::kLink;
      } else {
        entry.openError = err;
      }
      return;
    }
    if (opened->linkItself) {
      entry.kind = Kind::kLink;
      return;
    }
    if (IsNoFile(opened->facts)) {
      entry.openError = ERROR_INVALID_FUNCTION;
      return;
    }
    entry.opened = true;
    entry.kind = opened->facts.links > 1 ? Kind::kLinkedFile : Kind::kFile;
  }
};

WideString Extended(const WideString& path) {
  if (path.starts_with(u"\\\\?\\")) return path;
  WideString extended;
  if (path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) {
    extended = u"\\\\?\\" + path;
  } else if (path.starts_with(u"\\\\") || path.starts_with(u"//")) {
    extended = u"\\\\?\\UNC\\" + path.substr(2);
  } else {
    return path;
  }
  std::replace(extended.begin(), extended.end(), u'/', u'\\');
  return extended;
}

bool CreateFolders(const WideString& path) {
  const WideString extended = Extended(path);
  const DWORD attributes = GetFileAttributesW(AsWcstr(extended));
  if (attributes != INVALID_FILE_ATTRIBUTES) return IsDirectory(attributes);
  const size_t slash = path.rfind(u'\\');
  if (slash != WideString::npos && slash > 2) CreateFolders(path.substr(0, slash));
  return CreateDirectoryW(AsWcstr(extended), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool PathExists(const WideString& path) { return GetFileAttributesW(AsWcstr(path)) != INVALID_FILE_ATTRIBUTES; }

bool SameFileName(WideStringView a, WideStringView b) {
  return CompareStringOrdinal(AsWchars(a), static_cast<int>(a.size()), AsWchars(b), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

std::optional<Folder> Folder::Open(const WideString& path, Sharing sharing) {
  return EntryOpener::OpenRoot(path, sharing);
}

std::optional<Folder> Folder::OpenBelow(WideStringView relative, bool create, Sharing sharing,
                                        WideString* stoppedAt) const {
  std::optional<Folder> current;
  const Folder* parent = this;
  size_t at = 0;
  while (at <= relative.size()) {
    const size_t end = std::min(relative.find_first_of(u"\\/", at), relative.size());
    const WideStringView name = relative.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    const bool last = at > relative.size();
    std::optional<Folder> next;
    const Folder::Sharing stepSharing = last ? sharing : Sharing::kShared;
    if (!IsAddressableName(name)) {
      SetLastError(ERROR_INVALID_NAME);
    } else {
      next = EntryOpener::OpenFolder(*parent, name, name, stepSharing);
      // Created only where no name is: a link whose target is gone stays as it is.
      if (!next && GetLastError() == ERROR_FILE_NOT_FOUND && create &&
          (CreateDirectoryW(AsWcstr(Extended(parent->PathOf(name))), nullptr) ||
           GetLastError() == ERROR_ALREADY_EXISTS)) {
        next = EntryOpener::OpenFolder(*parent, name, name, stepSharing);
      }
    }
    if (!next) {
      const DWORD err = GetLastError();
      if (stoppedAt != nullptr) *stoppedAt = parent->PathOf(name);
      SetLastError(err);
      return std::nullopt;
    }
    current = std::move(next);
    parent = &*current;
  }
  if (!current) return EntryOpener::OpenRoot(path_, sharing);
  return current;
}

bool Folder::List(std::vector<Entry>& entries, Probe probe) const {
  entries.clear();
  alignas(FILE_ID_BOTH_DIR_INFO) unsigned char buffer[64 * 1024];
  FILE_INFO_BY_HANDLE_CLASS request = FileIdBothDirectoryRestartInfo;
  // Listed through the handle: the very folder that was opened, whatever its path names now.
  while (GetFileInformationByHandleEx(handle_.get(), request, buffer, sizeof(buffer))) {
    request = FileIdBothDirectoryInfo;
    for (size_t at = 0;;) {
      const auto* listed = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      WideString name(AsU16(listed->FileName), listed->FileNameLength / sizeof(wchar_t));
      if (name != u"." && name != u"..") {
        Entry entry;
        entry.name = std::move(name);
        entry.attributes = listed->FileAttributes;
        entry.size = Ticks(listed->EndOfFile);
        entry.writeTime = Ticks(listed->LastWriteTime);
        entry.changeTime = Ticks(listed->ChangeTime);
        entry.fileId = static_cast<uint64_t>(listed->FileId.QuadPart);
        // For a reparse point the EA size field holds its tag.
        const DWORD tag = (listed->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? listed->EaSize : 0;
        const NameForm form = ClassifyName(entry.name);
        if (form != NameForm::kPlain) {
          entry.kind = Kind::kUnaddressable;
          const WideString alias(AsU16(listed->ShortName), listed->ShortNameLength / sizeof(wchar_t));
          if (form == NameForm::kAsIsOnly) {
            entry.reach = entry.name;
          } else if (IsAddressableName(alias)) {
            entry.reach = alias;
          }
        } else if (IsLinkTag(entry.attributes, tag)) {
          entry.kind = Kind::kLink;
        } else if (IsDirectory(entry.attributes)) {
          entry.kind = Kind::kDirectory;
        }
        entries.push_back(std::move(entry));
      }
      if (listed->NextEntryOffset == 0) break;
      at += listed->NextEntryOffset;
    }
  }
  const DWORD err = GetLastError();
  if (err != ERROR_NO_MORE_FILES) return false;
  if (probe == Probe::kOpen) {
    for (Entry& entry : entries) {
      if (entry.kind == Kind::kFile) EntryOpener::ProbeFile(*this, entry);
    }
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

std::optional<Entry> Folder::Find(WideStringView name) const {
  if (!IsAddressableName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  // Opened, not looked up in a listing by path: a listing by path opens this
  // folder without delete sharing, which an owner's handle refuses.
  return EntryOpener::Inspect(*this, name);
}

std::optional<Folder> Folder::Create(WideStringView name, Sharing sharing) const {
  if (!IsAddressableName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return std::nullopt;
  }
  if (!CreateDirectoryW(AsWcstr(Extended(PathOf(name))), nullptr)) return std::nullopt;
  return EntryOpener::OpenFolder(*this, name, name, sharing);
}

std::optional<Folder> Folder::Child(const Entry& entry, Sharing sharing) const {
  if (entry.kind == Kind::kLink) {
    SetLastError(ERROR_NOT_A_REPARSE_POINT);
    return std::nullopt;
  }
  return EntryOpener::OpenFolder(*this, entry.name, ReachableName(entry), sharing, &entry);
}

Folder::Folder(WideString path, UniqueHandle handle, WideString onVolume)
    : path_(std::move(path)), onVolume_(std::move(onVolume)), handle_(std::move(handle)) {
  if (onVolume_.empty()) onVolume_ = NameOnVolume(handle_.get());
}

WideString Folder::finalPath() const {
  const WideString finalPath = FinalPath(handle_.get());
  return finalPath.empty() ? Extended(path_) : finalPath;  // past Wine's MAX_PATH: as opened
}

bool Folder::MoveTo(const Folder& to, WideStringView name) {
  if (!EntryOpener::Rename(handle_.get(), to, name, false)) return false;
  *this = Folder(to.PathOf(name), std::move(handle_));
  return true;
}

bool Rename(const Folder& from, const Entry& entry, const Folder& to, WideStringView name) {
  // Opened as listed, or not at all: a link only as itself, nothing swapped in meanwhile.
  std::optional<EntryOpener::Opened> opened = EntryOpener::Open(
      from, entry.name, ReachableName(entry), DELETE | SYNCHRONIZE, kShareAll, OPEN_EXISTING, 0, &entry);
  if (!opened) return false;
  return EntryOpener::Rename(opened->handle.get(), to, name, false, &entry);
}

namespace {

bool RemoveFolderContent(const Folder& folder) {
  std::vector<Entry> entries;
  if (!folder.List(entries, Probe::kListing)) return false;
  DWORD firstError = ERROR_SUCCESS;
  for (const Entry& entry : entries) {
    if (!Remove(folder, entry) && firstError == ERROR_SUCCESS) firstError = GetLastError();
  }
  SetLastError(firstError);
  return firstError == ERROR_SUCCESS;
}

// Read-only entries are deleted too, as the shell would: the attribute goes first.
void ClearReadOnly(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic));
}

}  // namespace

bool Remove(const Folder& folder, const Entry& entry) {
  const bool directory = IsDirectory(entry.attributes) && entry.kind != Kind::kLink;
  if (directory) {
    std::optional<Folder> child =
        EntryOpener::OpenFolder(folder, entry.name, ReachableName(entry), Folder::Sharing::kOwned, &entry);
    if (!child) return false;
    return RemoveContentAndSelf(*child);
  }
  std::optional<EntryOpener::Opened> opened =
      EntryOpener::Open(folder, entry.name, ReachableName(entry), DELETE | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                        kShareAll, OPEN_EXISTING, 0, &entry);
  if (!opened) return false;
  if (!opened->linkItself && IsDirectory(opened->facts.attributes)) {
    // Became a folder since it was listed: removed as one.
    opened.reset();
    Entry asFolder = entry;
    asFolder.attributes |= FILE_ATTRIBUTE_DIRECTORY;
    asFolder.kind = entry.kind == Kind::kUnaddressable ? entry.kind : Kind::kDirectory;
    return Remove(folder, asFolder);
  }
  ClearReadOnly(opened->handle.get(), opened->facts.attributes);
  return SetDisposition(opened->handle.get());
}

bool RemoveEmptyFolder(const Folder& folder) { return SetDisposition(folder.handle()); }

bool RemoveContentAndSelf(const Folder& folder) {
  if (!RemoveFolderContent(folder)) return false;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(folder.handle(), FileAttributeTagInfo, &tag, sizeof(tag))) {
    ClearReadOnly(folder.handle(), tag.FileAttributes);
  }
  return SetDisposition(folder.handle());
}

bool CopyFile(const Folder& from, const Entry& entry, const Folder& to, WideStringView name) {
  if (!entry.IsPlainFile() || !IsAddressableName(name)) {
    SetLastError(entry.kind == Kind::kLink ? ERROR_NOT_A_REPARSE_POINT : ERROR_INVALID_NAME);
    return false;
  }
  std::optional<EntryOpener::Opened> source = EntryOpener::Open(from, entry.name, entry.name, GENERIC_READ, kShareAll,
                                                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, &entry);
  if (!source) return false;
  if (source->linkItself || IsDirectory(source->facts.attributes)) {
    SetLastError(source->linkItself ? ERROR_NOT_A_REPARSE_POINT : ERROR_DIRECTORY);
    return false;
  }
  // CREATE_NEW fails on anything of that name, a link whose target is gone included.
  std::optional<EntryOpener::Opened> created = EntryOpener::Open(
      to, name, name, GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES, 0, CREATE_NEW, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!created) return false;
  UniqueHandle target = std::move(created->handle);
  const auto fail = [&target] {
    const DWORD err = GetLastError();
    SetDisposition(target.get());  // no partial file stays
    target.reset();
    SetLastError(err);
    return false;
  };
  std::vector<char> chunk(kCopyChunk);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(source->handle.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) return fail();
    if (read == 0) break;
    DWORD written = 0;
    if (!WriteFile(target.get(), chunk.data(), read, &written, nullptr)) return fail();
    if (written != read) {
      SetLastError(ERROR_DISK_FULL);
      return fail();
    }
  }
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(source->handle.get(), FileBasicInfo, &basic, sizeof(basic))) return fail();
  // The content's time and attributes, as a copy by the platform keeps them.
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  basic.FileAttributes &=
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(target.get(), FileBasicInfo, &basic, sizeof(basic))) return fail();
  return true;
}

UniqueHandle OpenFileToAppend(const Folder& folder, WideStringView name) {
  if (!IsAddressableName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return {};
  }
  constexpr DWORD kAccess = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | SYNCHRONIZE;
  std::optional<EntryOpener::Opened> opened = EntryOpener::Open(folder, name, name, kAccess, kShareAll);
  // Created only where no name is: opening a link whose target is gone
  // would create its target wherever it points.
  if (!opened && GetLastError() == ERROR_FILE_NOT_FOUND) {
    opened = EntryOpener::Open(folder, name, name, kAccess, kShareAll, CREATE_NEW);
  }
  if (!opened) return {};
  if (opened->linkItself || IsDirectory(opened->facts.attributes) || opened->facts.links != 1) {
    SetLastError(ERROR_NOT_A_REPARSE_POINT);
    return {};
  }
  return std::move(opened->handle);
}

bool AppendWhole(HANDLE file, std::string_view bytes) {
  LARGE_INTEGER end{};
  if (!GetFileSizeEx(file, &end)) return false;
  // Through the file pointer, set to the end: under Wine a write at an
  // explicit offset costs four times a seek and a write.
  if (!SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) return false;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  if (wrote && written == bytes.size()) return true;
  const DWORD err = wrote ? ERROR_DISK_FULL : GetLastError();
  // A line cut short would glue the next one to it: back to where it began.
  FILE_END_OF_FILE_INFO cut{};
  cut.EndOfFile = end;
  SetFileInformationByHandle(file, FileEndOfFileInfo, &cut, sizeof(cut));
  SetLastError(err);
  return false;
}

bool RenameOpenFile(HANDLE file, const Folder& to, WideStringView name) {
  return EntryOpener::Rename(file, to, name, true);
}

bool FlushToDisk(HANDLE file) { return FlushFileBuffers(file) != 0; }

std::optional<std::string> ReadWhole(const Folder& folder, const Entry& entry, size_t maxBytes) {
  if (!entry.IsPlainFile()) {
    SetLastError(entry.kind == Kind::kLink ? ERROR_NOT_A_REPARSE_POINT : ERROR_INVALID_NAME);
    return std::nullopt;
  }
  std::optional<EntryOpener::Opened> opened =
      EntryOpener::Open(folder, entry.name, entry.name, GENERIC_READ, kShareAll, OPEN_EXISTING, 0, &entry);
  if (!opened) return std::nullopt;
  std::string content(maxBytes + 1, '\0');
  size_t filled = 0;
  for (;;) {
    DWORD read = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(content.size() - filled, kCopyChunk));
    if (want == 0) {
      SetLastError(ERROR_FILE_TOO_LARGE);
      return std::nullopt;
    }
    if (!ReadFile(opened->handle.get(), content.data() + filled, want, &read, nullptr)) return std::nullopt;
    if (read == 0) break;
    filled += read;
  }
  content.resize(filled);
  return content;
}

bool SameObject(const Entry& listed, const Entry& placed) {
  if (placed.kind != listed.kind) return false;
  return listed.fileId == 0 || placed.fileId == 0 || listed.fileId == placed.fileId;
}

}  // namespace fs
