#include "fs/opener_win.h"

#include <winternl.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "fs/names.h"
#include "fs/path_win.h"
#include "win/last_error.h"
#include "win/wide.h"

namespace fs {

namespace {

// A path as compared with the path an entry `name` opened as. Wine names an
// entry whose name ends in dots or blanks without them ("a." as "a").
WideStringView AsNamed(WideStringView path, WideStringView name) {
  if (ClassifyName(name) != NameForm::kAsIsOnly) return path;
  while (!path.empty() && (path.back() == u'.' || path.back() == u' ')) path.remove_suffix(1);
  return path;
}

Result<void> SetRenameInfo(HANDLE handle, HANDLE root, WideStringView name, bool replace) {
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = root;
  rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  CopyMemory(rename->FileName, name.data(), rename->FileNameLength);
  if (!SetFileInformationByHandle(handle, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
    return LastError();
  }
  return Success();
}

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
Result<ObjectFacts> FactsOfNoFile(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag))) return LastError();
  ObjectFacts facts;
  facts.attributes = tag.FileAttributes;
  facts.reparseTag = tag.ReparseTag;
  // No name is no failure here: such an object shows none.
  if (Result<WideString> name = NameOnVolume(handle)) facts.onVolume = std::move(*name);
  return facts;
}

// The entries of a deployment are each opened and checked, so the checks ask
// the platform once: NtQueryInformationFile's FileAllInformation gives the
// attributes, the sizes, the number of names, the file number and the name on
// the volume together. Separate queries cost a round trip each under Wine,
// and GetFileInformationByHandle (as FileIdInfo) also asks Wine's mount
// manager for the volume's serial number: about 0.7 ms, ten times an open.
Result<ObjectFacts> FactsOf(HANDLE handle) {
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
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag))) return LastError();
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
  Result<WideString> path =
      length != 0 ? Result<WideString>(WideString(AsU16(buffer.data()), length)) : NameOnVolume(handle);
  if (!path || path->empty()) return WideString(fallback);
  return path->substr(path->rfind(u'\\') + 1);
}

constexpr DWORD kShareButDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

DWORD AccessFor(Folder::Sharing sharing) {
  return FILE_LIST_DIRECTORY | SYNCHRONIZE | (sharing == Folder::Sharing::kOwned ? DELETE : 0);
}

DWORD ShareFor(Folder::Sharing sharing) { return sharing == Folder::Sharing::kShared ? kShareAll : kShareButDelete; }

}  // namespace

Result<WideString> FinalPath(HANDLE handle) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return LastError();
    if (length < buffer.size()) return WideString(AsU16(buffer.data()), length);
    buffer.resize(length + 1);
  }
}

// Not the final path: Wine 8 gives none past MAX_PATH (error 234).
Result<WideString> NameOnVolume(HANDLE handle) {
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t));
  for (;;) {
    auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
    if (GetFileInformationByHandleEx(handle, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) {
      return WideString(AsU16(info->FileName), info->FileNameLength / sizeof(wchar_t));
    }
    if (GetLastError() != ERROR_MORE_DATA || buffer.size() > 1 << 20) return LastError();
    buffer.resize(sizeof(FILE_NAME_INFO) + std::max<size_t>(info->FileNameLength, buffer.size() * 2));
  }
}

Result<void> SetDisposition(HANDLE handle) {
  FILE_DISPOSITION_INFO dispose{TRUE};
  if (!SetFileInformationByHandle(handle, FileDispositionInfo, &dispose, sizeof(dispose))) return LastError();
  return Success();
}

namespace {

// What opened, as the one rule of what was listed compares it (IsAsListed).
Entry Seen(const EntryOpener::Opened& opened) {
  Entry seen;
  seen.kind = Kind::kFile;
  if (IsDirectory(opened.facts.attributes)) seen.kind = Kind::kDirectory;
  if (opened.linkItself) seen.kind = Kind::kLink;
  seen.fileId = opened.facts.fileId;
  return seen;
}

}  // namespace

Result<EntryOpener::Opened> EntryOpener::Open(const Folder& folder, WideStringView name, WideStringView reach,
                                              DWORD access, DWORD share, DWORD disposition, DWORD flags,
                                              const Entry* listed) {
  if (reach.empty()) return Refused(Refusal::kUnaddressable);
  Opened opened;
  opened.handle.reset(CreateFileW(AsWcstr(Extended(folder.PathOf(reach))), access | FILE_READ_ATTRIBUTES, share,
                                  nullptr, disposition, kAsItself | flags, nullptr));
  if (!opened.handle) return LastError();
  Result<ObjectFacts> facts = FactsOf(opened.handle.get());
  if (!facts) return facts.failure();
  opened.facts = std::move(*facts);
  opened.linkItself = IsLinkTag(opened.facts.attributes, opened.facts.reparseTag);
  if (listed != nullptr && !IsAsListed(*listed, Seen(opened))) {
    // A link listed as one that did not open as itself: the platform cannot act on it so (Wine).
    return Refused(listed->kind == Kind::kLink && !opened.linkItself ? Refusal::kLink : Refusal::kChanged);
  }
  if (opened.linkItself) return opened;
  // What the platform opened must sit in this folder under this name: the
  // whole path is compared, as a link may lead to an entry of the same name.
  const bool root = !folder.onVolume_.empty() && folder.onVolume_.back() == u'\\';
  const WideString here = folder.onVolume_ + (root ? u"" : u"\\");
  const WideString expected = here + WideString(name);
  const WideString& onVolume = opened.facts.onVolume;
  if (folder.onVolume_.empty() || !SameFileName(AsNamed(onVolume, name), AsNamed(expected, name))) {
    // Made by this call in another folder (this one's path led elsewhere): it
    // goes again, best effort (the refusal is what the caller hears).
    if (disposition == CREATE_NEW) static_cast<void>(SetDisposition(opened.handle.get()));
    // Another entry of this very folder, by a name of 8.3 shape: an alias
    // of it (under Wine a link to a sibling opens so too, by any name).
    const size_t cut = onVolume.rfind(u'\\');
    const bool alias = MayBeShortName(name) && !folder.onVolume_.empty() && cut != WideString::npos &&
                       SameFileName(WideStringView(onVolume).substr(0, cut + 1), here);
    return Refused(alias ? Refusal::kAlias : Refusal::kLink);
  }
  if (MayBeShortName(name) && !SameFileName(LongLastName(opened.handle.get(), name), name)) {
    return Refused(Refusal::kAlias);
  }
  return opened;
}

Result<Folder> EntryOpener::OpenFolder(const Folder& parent, WideStringView name, WideStringView reach,
                                       Folder::Sharing sharing, const Entry* listed) {
  Result<Opened> opened = Open(parent, name, reach, AccessFor(sharing), ShareFor(sharing), OPEN_EXISTING, 0, listed);
  if (!opened) return opened.failure();
  if (opened->linkItself) return Refused(Refusal::kLink);
  if (!IsDirectory(opened->facts.attributes)) return Failure{ERROR_DIRECTORY};
  return Folder(parent.PathOf(name), std::move(opened->handle), std::move(opened->facts.onVolume));
}

Result<Folder> EntryOpener::OpenRoot(const WideString& path, Folder::Sharing sharing) {
  // Under Wine a Unix link to a folder opens as the folder; its name's
  // attributes still show the reparse point.
  const DWORD listed = GetFileAttributesW(AsWcstr(Extended(path)));
  if (listed == INVALID_FILE_ATTRIBUTES) return LastError();
  if (IsLinkTag(listed, 0)) return Refused(Refusal::kLink);
  UniqueHandle handle(CreateFileW(AsWcstr(Extended(path)), AccessFor(sharing) | FILE_READ_ATTRIBUTES, ShareFor(sharing),
                                  nullptr, OPEN_EXISTING, kAsItself, nullptr));
  if (!handle) return LastError();
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof(tag))) return LastError();
  if (IsLinkTag(tag.FileAttributes, tag.ReparseTag)) return Refused(Refusal::kLink);
  if (!IsDirectory(tag.FileAttributes)) return Failure{ERROR_DIRECTORY};
  return Folder(path, std::move(handle));
}

Result<void> EntryOpener::Rename(HANDLE handle, const Folder& to, WideStringView name, bool replace,
                                 const Entry* listed) {
  const Result<void> byHandle = SetRenameInfo(handle, to.handle_.get(), name, replace);
  if (byHandle || byHandle.error() != ERROR_INVALID_PARAMETER) return byHandle;
  // Moved since it was opened: its path may lead elsewhere.
  if (const Result<WideString> now = NameOnVolume(to.handle_.get()); !now || *now != to.onVolume_) {
    return Refused(Refusal::kChanged);
  }
  if (Result<void> byPath = SetRenameInfo(handle, nullptr, Extended(to.PathOf(name)), replace); !byPath) return byPath;
  if (listed == nullptr || Open(to, name, name, 0, kShareAll, OPEN_EXISTING, 0, listed)) return Success();
  return Refused(Refusal::kChanged);
}

}  // namespace fs
