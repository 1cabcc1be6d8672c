#include "fs/file_win.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "fs/names.h"
#include "fs/opener_win.h"
#include "win/last_error.h"

namespace fs {

namespace {

// The most one read asks for, 1,048,576 bytes, in a copy and in ReadWhole alike.
constexpr size_t kCopyChunk = 1 << 20;

// A folder where a file belongs: the platform's ERROR_DIRECTORY_NOT_SUPPORTED
// (336; MinGW's headers lack the name).
constexpr ErrorCode kFolderNotFile = 336;

// Why a listed entry that is no plain file, opened by its listing, is not read.
Failure NotReadable(const Entry& entry) {
  if (entry.kind == Kind::kLink) return Refused(Refusal::kLink);
  return Refused(entry.kind == Kind::kUnaddressable ? Refusal::kUnaddressable : Refusal::kWrongKind);
}

bool IsHeldByAnother(ErrorCode error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION; }

}  // namespace

bool NeverReadable(const Entry& entry, ErrorCode readError) {
  const ErrorCode error = entry.opened ? readError : entry.openError;
  if (error == 0 || IsHeldByAnother(error)) return false;
  // A file that opened and then could not be read: only a denial or no file at all is for good.
  return !entry.opened || error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION;
}

Result<File> File::OpenToAppend(const Folder& folder, WideStringView name) {
  if (!IsAddressableName(name)) return Refused(Refusal::kUnaddressable);
  constexpr DWORD kAccess = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | SYNCHRONIZE;
  Result<EntryOpener::Opened> opened = EntryOpener::Open(folder, name, name, kAccess, kShareAll);
  // Created only where no name is: opening a link whose target is gone
  // would create its target wherever it points.
  if (!opened && opened.error() == ERROR_FILE_NOT_FOUND) {
    opened = EntryOpener::Open(folder, name, name, kAccess, kShareAll, CREATE_NEW);
    // Made by another between our two opens (launchers started together
    // share one log file): open what it made, as itself.
    if (!opened && opened.error() == ERROR_FILE_EXISTS) {
      opened = EntryOpener::Open(folder, name, name, kAccess, kShareAll);
    }
  }
  if (!opened) return opened.failure();
  if (opened->linkItself) return Refused(Refusal::kLink);
  if (IsDirectory(opened->facts.attributes)) return Refused(Refusal::kWrongKind, kFolderNotFile);
  if (opened->facts.links != 1) return Refused(Refusal::kOtherNames);
  return File(std::move(opened->handle));
}

Result<void> File::AppendWhole(std::string_view bytes) {
  const Result<uint64_t> size = Size();
  if (!size) return size.failure();
  return AppendWholeAt(*size, bytes);
}

// `size` is both where the write starts and the length to return to: with size 100 and 40 bytes to
// add, a write that stops after 25 is cut back from 125 to 100.
Result<void> File::AppendWholeAt(uint64_t size, std::string_view bytes) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  // Through the file pointer, set to the end: under Wine a write at an
  // explicit offset costs four times a seek and a write.
  if (!SetFilePointerEx(handle_.get(), end, nullptr, FILE_BEGIN)) return LastError();
  DWORD written = 0;
  const BOOL wrote = WriteFile(handle_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  if (wrote && written == bytes.size()) return Success();
  // Read before the cut, whose own call may overwrite the thread's last error. A write that
  // succeeds but comes up short has no error code, so it counts as a full disk.
  const DWORD err = wrote ? ERROR_DISK_FULL : GetLastError();
  // A line cut short would glue the next one to it: back to where it began.
  FILE_END_OF_FILE_INFO cut{};
  cut.EndOfFile = end;
  SetFileInformationByHandle(handle_.get(), FileEndOfFileInfo, &cut, sizeof(cut));
  return Failure{err};
}

Result<uint64_t> File::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle_.get(), &size)) return LastError();
  return static_cast<uint64_t>(size.QuadPart);
}

Result<void> File::Empty() {
  // Zeroed, so the new end of file is 0. The file pointer stays put, which is harmless to appends
  // because they set it first.
  FILE_END_OF_FILE_INFO end{};
  if (!SetFileInformationByHandle(handle_.get(), FileEndOfFileInfo, &end, sizeof(end))) return LastError();
  return Success();
}

Result<void> File::FlushToDisk() {
  if (!FlushFileBuffers(handle_.get())) return LastError();
  return Success();
}

Result<void> File::RenameTo(const Folder& to, WideStringView name) {
  // `true` lets the rename replace an existing entry; Folder::MoveTo passes false.
  return EntryOpener::Rename(handle_.get(), to, name, true);
}

Result<void> CopyFileWhole(const Folder& from, const Entry& entry, const Folder& to, WideStringView name) {
  if (!entry.IsPlainFile()) return NotReadable(entry);
  if (!IsAddressableName(name)) return Refused(Refusal::kUnaddressable);
  const Result<EntryOpener::Opened> source = EntryOpener::Open(from, entry.name, entry.name, GENERIC_READ, kShareAll,
                                                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, &entry);
  if (!source) return source.failure();
  if (source->linkItself) return Refused(Refusal::kLink);
  if (IsDirectory(source->facts.attributes)) return Refused(Refusal::kWrongKind, ERROR_DIRECTORY);
  // CREATE_NEW fails on anything of that name, a link whose target is gone included.
  Result<EntryOpener::Opened> created = EntryOpener::Open(
      to, name, name, GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES, 0, CREATE_NEW, FILE_FLAG_SEQUENTIAL_SCAN);
  if (!created) return created.failure();
  UniqueHandle target = std::move(created->handle);
  const auto fail = [&target](ErrorCode err) -> Result<void> {
    static_cast<void>(SetDisposition(target.get()));  // no partial file stays, as far as it can go
    target.reset();
    return Failure{err};
  };
  std::vector<char> chunk(kCopyChunk);
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(source->handle.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) {
      return fail(GetLastError());
    }
    if (read == 0) break;
    DWORD written = 0;
    if (!WriteFile(target.get(), chunk.data(), read, &written, nullptr)) return fail(GetLastError());
    if (written != read) return fail(ERROR_DISK_FULL);
  }
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(source->handle.get(), FileBasicInfo, &basic, sizeof(basic))) {
    return fail(GetLastError());
  }
  // The content's time and attributes, as a copy by the platform keeps them.
  basic.CreationTime.QuadPart = 0;
  basic.LastAccessTime.QuadPart = 0;
  basic.ChangeTime.QuadPart = 0;
  basic.FileAttributes &=
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(target.get(), FileBasicInfo, &basic, sizeof(basic))) return fail(GetLastError());
  return Success();
}

Result<std::string> ReadWhole(const Folder& folder, const Entry& entry, size_t maxBytes) {
  if (!entry.IsPlainFile()) return NotReadable(entry);
  const Result<EntryOpener::Opened> opened =
      EntryOpener::Open(folder, entry.name, entry.name, GENERIC_READ, kShareAll, OPEN_EXISTING, 0, &entry);
  if (!opened) return opened.failure();
  std::string content(maxBytes + 1, '\0');
  size_t filled = 0;
  for (;;) {
    DWORD read = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(content.size() - filled, kCopyChunk));
    if (want == 0) return Failure{ERROR_FILE_TOO_LARGE};
    if (!ReadFile(opened->handle.get(), content.data() + filled, want, &read, nullptr)) return LastError();
    if (read == 0) break;
    filled += read;
  }
  content.resize(filled);
  return content;
}

}  // namespace fs
