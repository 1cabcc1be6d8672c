#include "log/log_file_win.h"

#include <windows.h>

#include <string>
#include <vector>

#include "log/log_file.h"
#include "win/owned.h"
#include "win/wide.h"

namespace {

// The launcher runs elevated and the log folder lies in the user's profile,
// where an unprivileged program could plant a link to make it write, create
// or rename elsewhere. So each of our two folders is opened (created first
// when missing) without following a link, checked to be a plain directory
// and held open without delete sharing: while held, it cannot be renamed or
// replaced by a link (the platform refuses to rename or delete an entry
// another handle holds without delete sharing). The file itself is opened as itself, never
// through a link, and must be a plain file with one name.

// Attributes of what `opened` holds. (Not GetFileInformationByHandle: it also
// asks for the volume's serial number, which costs a millisecond under Wine.)
DWORD OpenedAttributes(HANDLE opened) {
  FILE_BASIC_INFO basic{};
  return GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof(basic)) ? basic.FileAttributes
                                                                                    : INVALID_FILE_ATTRIBUTES;
}

bool IsPlainDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

UniqueHandle HoldOwnFolder(const WideString& path) {
  auto open = [&] {
    return UniqueHandle(CreateFileW(AsWcstr(path), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  UniqueHandle folder = open();
  if (!folder && GetLastError() == ERROR_FILE_NOT_FOUND && CreateDirectoryW(AsWcstr(path), nullptr)) folder = open();
  // Both what the handle holds and what the name shows: under Wine a link
  // made from the Unix side shows only in the latter.
  if (!folder || !IsPlainDirectory(OpenedAttributes(folder.get())) ||
      !IsPlainDirectory(GetFileAttributesW(AsWcstr(path)))) {
    return {};
  }
  return folder;
}

UniqueHandle OpenLogFile(const WideString& path) {
  // Append only: every write lands at the end, whole, whatever other
  // launchers write meanwhile. DELETE lets this handle rename the file aside.
  UniqueHandle file(CreateFileW(AsWcstr(path), FILE_APPEND_DATA | DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  FILE_STANDARD_INFO standard{};
  const DWORD attributes = file ? OpenedAttributes(file.get()) : INVALID_FILE_ATTRIBUTES;
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
      !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof(standard)) ||
      standard.NumberOfLinks != 1) {
    return {};
  }
  return file;
}

// Renames the file this handle holds to `target`, replacing an older file of
// that name (a link of that name is replaced, never followed).
bool RenameHeldFile(HANDLE file, const WideString& target) {
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  CopyMemory(rename->FileName, target.data(), rename->FileNameLength);
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
}

class LogFile {
 public:
  void Start() {
    const ExclusiveLock hold(lock_);
    started_ = true;
  }

  void Append(WideStringView debugLine) {
    const DWORD saved = GetLastError();  // a log line never changes what the caller reads next
    {
      const ExclusiveLock hold(lock_);
      if (started_ && !gaveUp_ && (file_ || Open()) && TakeTurn()) {
        Write(debugLine);
        ReleaseMutex(turn_.get());
      }
    }
    SetLastError(saved);
  }

 private:
  class ExclusiveLock {
   public:
    explicit ExclusiveLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~ExclusiveLock() { ReleaseSRWLockExclusive(&lock_); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

   private:
    SRWLOCK& lock_;
  };

  // Launchers take turns at the file, so that one's size check, setting the
  // file aside and append never cross another's: an append-only handle
  // appends whole on Windows, but under Wine an append is a size lookup and
  // a write, which two processes can cross (seen: a line lost), and two
  // launchers must not both set the file aside. Whoever holds the turn for long (a program squatting on
  // the name) costs one wait, after which this launcher keeps no file.
  bool TakeTurn() {
    const DWORD waited = WaitForSingleObject(turn_.get(), kTurnWaitMs);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return true;
    gaveUp_ = true;
    return false;
  }

  // Tried once per process: a folder that cannot be used stays unused.
  bool Open() {
    gaveUp_ = true;
    turn_.reset(CreateMutexW(nullptr, FALSE, L"ORV_LauncherLogFile"));
    if (!turn_) return false;
    wchar_t root[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", root, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return false;
    const WideString rootPath(AsU16(root), length);
    const DWORD rootAttributes = GetFileAttributesW(root);
    if (rootAttributes == INVALID_FILE_ATTRIBUTES || !(rootAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (rootAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return false;
    }
    const WideString company = rootPath + u"\\ORV";
    const WideString logs = company + u"\\Logs";
    companyFolder_ = HoldOwnFolder(company);
    if (companyFolder_) logsFolder_ = HoldOwnFolder(logs);
    if (!logsFolder_) return false;
    path_ = logs + u"\\launcher.log";
    olderPath_ = logs + u"\\launcher.1.log";
    file_ = OpenLogFile(path_);
    gaveUp_ = !file_;
    return !gaveUp_;
  }

  void Write(WideStringView debugLine) {
    LARGE_INTEGER size{};
    if (!rotationFailed_ && GetFileSizeEx(file_.get(), &size) &&
        static_cast<uint64_t>(size.QuadPart) > kLogFileRotateBytes) {
      // Another launcher may have set this file aside already; ours then
      // holds the older file and only needs the new one opened.
      RenameHeldFile(file_.get(), olderPath_);
      file_ = OpenLogFile(path_);
      if (!file_) {
        gaveUp_ = true;
        return;
      }
      rotationFailed_ = GetFileSizeEx(file_.get(), &size) && static_cast<uint64_t>(size.QuadPart) > kLogFileRotateBytes;
    }
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const LogStamp stamp{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
    const std::string line = LogFileLine(stamp, GetCurrentProcessId(), debugLine);
    DWORD written = 0;
    WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

  static constexpr DWORD kTurnWaitMs = 500;

  SRWLOCK lock_ = SRWLOCK_INIT;
  bool started_ = false;
  bool gaveUp_ = false;
  bool rotationFailed_ = false;  // the new file is still too big: write on, rotate no more
  UniqueHandle turn_;            // named after the log file: shared by every launcher of the user's session
  UniqueHandle companyFolder_;
  UniqueHandle logsFolder_;
  UniqueHandle file_;
  WideString path_;
  WideString olderPath_;
};

// Lives as long as the process; the platform closes its handles at the end.
LogFile& TheLogFile() {
  static LogFile* const file = new LogFile;
  return *file;
}

}  // namespace

void StartLogFile() { TheLogFile().Start(); }

void AppendToLogFile(WideStringView debugLine) { TheLogFile().Append(debugLine); }
