#include "fs/folder_win.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "fs/names.h"
#include "fs/opener_win.h"
#include "fs/path_win.h"
#include "win/last_error.h"
#include "win/wide.h"

namespace fs {

namespace {

// Opens but is no file: under Wine a pipe, a socket or a device shows
// neither attributes nor a name (a file on Windows always has both).
bool IsNoFile(const ObjectFacts& facts) { return facts.attributes == 0 || facts.links == 0; }

// The one classification of an entry, from what its listing (or lookup)
// shows: its name, `entry.attributes` and the reparse tag `tag`; and for a
// plain file, from what opening it as itself gave (`opened`; null when it
// was not opened). A name that lists but opens nothing, or opens another
// entry, is a link: a Unix link under Wine, or one whose target is gone.
void Classify(Entry& entry, DWORD tag, const Result<EntryOpener::Opened>* opened) {
  entry.kind = Kind::kFile;
  entry.opened = false;
  entry.openError = 0;
  if (ClassifyName(entry.name) != NameForm::kPlain) {
    entry.kind = Kind::kUnaddressable;
    return;
  }
  if (IsLinkTag(entry.attributes, tag)) {
    entry.kind = Kind::kLink;
    return;
  }
  if (opened != nullptr && !*opened) {
    const ErrorCode err = opened->error();
    const Refusal refusal = opened->refusal();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || refusal == Refusal::kLink ||
        refusal == Refusal::kChanged) {
      entry.kind = Kind::kLink;
    } else if (!IsDirectory(entry.attributes)) {
      entry.openError = err;
    }
    return;
  }
  if (opened != nullptr && (*opened)->linkItself) {
    entry.kind = Kind::kLink;
    return;
  }
  if (IsDirectory(entry.attributes)) {
    entry.kind = Kind::kDirectory;
    return;
  }
  if (opened == nullptr) return;
  const ObjectFacts& facts = (*opened)->facts;
  if (IsNoFile(facts)) {
    entry.openError = ERROR_INVALID_FUNCTION;
    return;
  }
  entry.opened = true;
  entry.kind = facts.links > 1 ? Kind::kLinkedFile : Kind::kFile;
}

// The entry `name` of `folder`, classified by opening it as itself.
Result<Entry> Inspect(const Folder& folder, WideStringView name) {
  Entry entry;
  const Result<EntryOpener::Opened> opened = EntryOpener::Open(folder, name, name, 0, kShareAll);
  if (!opened) {
    if (opened.error() == ERROR_PATH_NOT_FOUND) return Failure{ERROR_FILE_NOT_FOUND};
    if (opened.refusal() != Refusal::kLink) return opened.failure();
    // Under Wine a Unix link opens as its target: it is a link by that name.
    entry.name = WideString(name);
    const DWORD attributes = GetFileAttributesW(AsWcstr(Extended(folder.PathOf(name))));
    entry.attributes = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
    Classify(entry, 0, &opened);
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
  Classify(entry, facts.reparseTag, &opened);
  return entry;
}

}  // namespace

Result<Folder> Folder::Open(const WideString& path, Sharing sharing) { return EntryOpener::OpenRoot(path, sharing); }

Walked Folder::Walk(WideStringView relative, bool create, Sharing sharing) const {
  std::optional<Folder> current;
  const Folder* parent = this;
  size_t at = 0;
  while (at <= relative.size()) {
    const size_t end = std::min(relative.find_first_of(u"\\/", at), relative.size());
    const WideStringView name = relative.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    const bool last = at > relative.size();
    const Folder::Sharing stepSharing = last ? sharing : Sharing::kShared;
    Result<Folder> next = Refused(Refusal::kUnaddressable);
    if (IsAddressableName(name)) {
      next = EntryOpener::OpenFolder(*parent, name, name, stepSharing);
      // Created only where no name is: a link whose target is gone stays as it is.
      if (!next && next.error() == ERROR_FILE_NOT_FOUND && create) {
        if (CreateDirectoryW(AsWcstr(Extended(parent->PathOf(name))), nullptr) ||
            GetLastError() == ERROR_ALREADY_EXISTS) {
          next = EntryOpener::OpenFolder(*parent, name, name, stepSharing);
        } else {
          next = LastError();
        }
      }
    }
    if (!next) return Walked{next.failure(), parent->PathOf(name)};
    current = std::move(*next);
    parent = &*current;
  }
  if (!current) return Walked{EntryOpener::OpenRoot(path_, sharing), {}};
  return Walked{std::move(*current), {}};
}

Result<std::vector<Entry>> Folder::List(Probe probe) const {
  std::vector<Entry> entries;
  std::vector<DWORD> tags;  // each entry's reparse tag, for its probe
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
        Classify(entry, tag, nullptr);
        if (entry.kind == Kind::kUnaddressable) {
          const WideString alias(AsU16(listed->ShortName), listed->ShortNameLength / sizeof(wchar_t));
          if (ClassifyName(entry.name) == NameForm::kAsIsOnly) {
            entry.reach = entry.name;
          } else if (IsAddressableName(alias)) {
            entry.reach = alias;
          }
        }
        entries.push_back(std::move(entry));
        tags.push_back(tag);
      }
      if (listed->NextEntryOffset == 0) break;
      at += listed->NextEntryOffset;
    }
  }
  const DWORD err = GetLastError();
  if (err != ERROR_NO_MORE_FILES) return Failure{err};
  if (probe == Probe::kOpen) {
    // Each plain file opened once the whole folder is listed.
    for (size_t i = 0; i < entries.size(); ++i) {
      Entry& entry = entries[i];
      if (entry.kind != Kind::kFile) continue;
      const Result<EntryOpener::Opened> opened =
          EntryOpener::Open(*this, entry.name, entry.name, 0, kShareAll, OPEN_EXISTING, 0, &entry);
      Classify(entry, tags[i], &opened);
    }
  }
  return entries;
}

Result<Entry> Folder::Find(WideStringView name) const {
  if (!IsAddressableName(name)) return Refused(Refusal::kUnaddressable);
  // Opened, not looked up in a listing by path: a listing by path opens this
  // folder without delete sharing, which an owner's handle refuses.
  return Inspect(*this, name);
}

Result<Folder> Folder::Create(WideStringView name, Sharing sharing) const {
  if (!IsAddressableName(name)) return Refused(Refusal::kUnaddressable);
  if (!CreateDirectoryW(AsWcstr(Extended(PathOf(name))), nullptr)) return LastError();
  return EntryOpener::OpenFolder(*this, name, name, sharing);
}

Result<Folder> Folder::Child(const Entry& entry, Sharing sharing) const {
  if (entry.kind == Kind::kLink) return Refused(Refusal::kLink);
  return EntryOpener::OpenFolder(*this, entry.name, ReachableName(entry), sharing, &entry);
}

Folder::Folder(WideString path, UniqueHandle handle, WideString onVolume)
    : path_(std::move(path)), onVolume_(std::move(onVolume)), handle_(std::move(handle)) {
  if (onVolume_.empty()) {
    if (Result<WideString> name = NameOnVolume(handle_.get())) onVolume_ = std::move(*name);
  }
}

WideString Folder::finalPath() const {
  Result<WideString> finalPath = FinalPath(handle_.get());
  return finalPath ? std::move(*finalPath) : Extended(path_);  // past Wine's MAX_PATH: as opened
}

Result<void> Folder::MoveTo(const Folder& to, WideStringView name) {
  if (Result<void> moved = EntryOpener::Rename(handle_.get(), to, name, false); !moved) return moved;
  *this = Folder(to.PathOf(name), std::move(handle_));
  return Success();
}

Result<void> Rename(const Folder& from, const Entry& entry, const Folder& to, WideStringView name) {
  // Opened as listed, or not at all: a link only as itself, nothing swapped in meanwhile.
  const Result<EntryOpener::Opened> opened = EntryOpener::Open(
      from, entry.name, ReachableName(entry), DELETE | SYNCHRONIZE, kShareAll, OPEN_EXISTING, 0, &entry);
  if (!opened) return opened.failure();
  return EntryOpener::Rename(opened->handle.get(), to, name, false, &entry);
}

bool IsAsListed(const Entry& listed, const Entry& now, AsListed how) {
  const bool linkNow = now.kind == Kind::kLink;
  if (listed.kind == Kind::kLink && !linkNow) return false;
  // An unaddressable name is classed by its name alone: it may be a link too.
  if (listed.kind != Kind::kLink && listed.kind != Kind::kUnaddressable && linkNow) return false;
  if (listed.fileId != 0 && now.fileId != 0 && listed.fileId != now.fileId) return false;
  if (how == AsListed::kSameObject) return true;
  const auto isFile = [](const Entry& entry) { return entry.kind == Kind::kFile || entry.kind == Kind::kLinkedFile; };
  if (listed.kind == Kind::kDirectory || now.kind == Kind::kDirectory) return listed.kind == now.kind;
  return isFile(listed) && isFile(now) && listed.size == now.size && listed.writeTime == now.writeTime;
}

}  // namespace fs
