#include "fs/tree_win.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "fs/file_win.h"
#include "fs/opener_win.h"

namespace fs {

namespace {

// Read-only entries are deleted too, as the shell would: the attribute goes
// first (best effort: the deletion then says whether it mattered).
void ClearReadOnly(HANDLE handle, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic));
}

Result<void> RemoveFolderContent(const Folder& folder) {
  const Result<std::vector<Entry>> entries = folder.List(Probe::kListing);
  if (!entries) return entries.failure();
  Result<void> first = Success();
  for (const Entry& entry : *entries) {
    if (Result<void> removed = Remove(folder, entry); !removed && first) first = removed;
  }
  return first;
}

// The failure a refusal the policy stopped at ends the copy with.
Failure RefusalFailure(const Entry& entry, CopyRefusal why) {
  switch (why) {
    case CopyRefusal::kLink:
      return Refused(Refusal::kLink);
    case CopyRefusal::kUnreadable:
      return entry.openError != 0 ? Failure{entry.openError} : Refused(Refusal::kWrongKind);
    case CopyRefusal::kName:
      return Refused(Refusal::kUnaddressable);
    case CopyRefusal::kAlias:
      break;
  }
  return Refused(Refusal::kAlias);
}

// A folder copied whole, or nothing when the policy passed it by.
using FolderCopy = Result<std::optional<Folder>>;

FolderCopy CopyFolderAt(const Folder& from, const Entry& entry, const Folder& to, WideStringView name,
                        WideStringView below, Folder::Sharing sharing, CopyPolicy& policy);

// Copies `entries` of `from` (the folder at `below`) into `to`, each by its class.
Result<void> CopyEntries(const Folder& from, const std::vector<Entry>& entries, const Folder& to, WideStringView below,
                         CopyPolicy& policy) {
  for (const Entry& entry : entries) {
    const WideString path = JoinBelow(below, entry.name);
    if (!policy.Wanted(path, entry)) continue;
    std::optional<CopyRefusal> refusal;
    if (entry.kind == Kind::kLink) {
      refusal = CopyRefusal::kLink;
    } else if (entry.kind == Kind::kUnaddressable) {
      refusal = CopyRefusal::kName;
    } else if (entry.kind == Kind::kDirectory) {
      // A name that reaches an entry copied before it names nothing of its own.
      if (to.Find(entry.name)) refusal = CopyRefusal::kAlias;
    } else if (!entry.opened) {
      refusal = CopyRefusal::kUnreadable;
    }
    if (refusal) {
      const CopyNext next = policy.Refused(path, entry, *refusal);
      if (next == CopyNext::kGoOn) continue;
      if (next == CopyNext::kStop) return RefusalFailure(entry, *refusal);
    }
    policy.Copying(path, entry);
    if (entry.kind == Kind::kDirectory) {
      const FolderCopy copy = CopyFolderAt(from, entry, to, entry.name, path, policy.folders(), policy);
      if (!copy) return copy.failure();
      continue;
    }
    if (const Result<void> copied = CopyFileWhole(from, entry, to, entry.name); !copied) {
      if (policy.Failed(path, entry, CopyStep::kCopy, copied.error()) == CopyNext::kStop) return copied;
      continue;
    }
    policy.Copied(path, entry);
  }
  return Success();
}

// Copies the folder `entry` of `from` (at `below`) as `name` into `to`,
// made with `sharing`. A step that fails ends it: a folder is copied with
// what it holds, or (when the policy stops the copy) it goes again where it
// was made owned. Only a folder the policy passes by before it was made is
// no failure.
FolderCopy CopyFolderAt(const Folder& from, const Entry& entry, const Folder& to, WideStringView name,
                        WideStringView below, Folder::Sharing sharing, CopyPolicy& policy) {
  Result<Folder> created = to.Create(name, sharing);
  if (!created) {
    if (policy.Failed(below, entry, CopyStep::kCreate, created.error()) == CopyNext::kStop) {
      return created.failure();
    }
    return std::optional<Folder>();
  }
  const auto stop = [&](Failure failure) -> FolderCopy {
    // What was copied of it goes again, as far as it can (the error that stopped it is what counts).
    if (sharing == Folder::Sharing::kOwned) static_cast<void>(RemoveContentAndSelf(*created));
    return failure;
  };
  const Result<Folder> source = from.Child(entry);
  if (!source) {
    static_cast<void>(policy.Failed(below, entry, CopyStep::kOpen, source.error()));
    return stop(source.failure());
  }
  const Result<std::vector<Entry>> entries = source->List();
  if (!entries) {
    static_cast<void>(policy.Failed(below, entry, CopyStep::kList, entries.error()));
    return stop(entries.failure());
  }
  if (const Result<void> copied = CopyEntries(*source, *entries, *created, below, policy); !copied) {
    return stop(copied.failure());
  }
  policy.Copied(below, entry);
  return std::optional<Folder>(std::move(*created));
}

}  // namespace

WideString JoinBelow(WideStringView below, WideStringView name) {
  if (below.empty() || name.empty()) return WideString(below.empty() ? name : below);
  return WideString(below) + u"\\" + WideString(name);
}

Result<void> Remove(const Folder& folder, const Entry& entry) {
  const bool directory = IsDirectory(entry.attributes) && entry.kind != Kind::kLink;
  if (directory) {
    const Result<Folder> child =
        EntryOpener::OpenFolder(folder, entry.name, ReachableName(entry), Folder::Sharing::kOwned, &entry);
    if (!child) return child.failure();
    return RemoveContentAndSelf(*child);
  }
  Result<EntryOpener::Opened> opened =
      EntryOpener::Open(folder, entry.name, ReachableName(entry), DELETE | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                        kShareAll, OPEN_EXISTING, 0, &entry);
  if (!opened) return opened.failure();
  if (!opened->linkItself && IsDirectory(opened->facts.attributes)) {
    // Became a folder since it was listed: removed as one.
    opened->handle.reset();
    Entry asFolder = entry;
    asFolder.attributes |= FILE_ATTRIBUTE_DIRECTORY;
    asFolder.kind = entry.kind == Kind::kUnaddressable ? entry.kind : Kind::kDirectory;
    return Remove(folder, asFolder);
  }
  ClearReadOnly(opened->handle.get(), opened->facts.attributes);
  return SetDisposition(opened->handle.get());
}

Result<void> RemoveEmptyFolder(const Folder& folder) { return SetDisposition(folder.handle()); }

Result<void> RemoveContentAndSelf(const Folder& folder) {
  if (Result<void> emptied = RemoveFolderContent(folder); !emptied) return emptied;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(folder.handle(), FileAttributeTagInfo, &tag, sizeof(tag))) {
    ClearReadOnly(folder.handle(), tag.FileAttributes);
  }
  return SetDisposition(folder.handle());
}

Result<void> CopyContent(const Folder& from, const Folder& to, CopyPolicy& policy) {
  const Result<std::vector<Entry>> entries = from.List();
  if (!entries) return entries.failure();
  return CopyEntries(from, *entries, to, u"", policy);
}

Result<Folder> CopyFolder(const Folder& from, const Entry& entry, const Folder& to, WideStringView name,
                          CopyPolicy& policy) {
  FolderCopy copy = CopyFolderAt(from, entry, to, name, u"", Folder::Sharing::kOwned, policy);
  if (!copy) return copy.failure();
  if (!*copy) return Failure{ERROR_CANCELLED};  // passed by: nothing was made
  return std::move(**copy);
}

}  // namespace fs
