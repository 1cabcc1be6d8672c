// Publishes a folder as the staged update of an installation so that no
// launcher ever sees half of it: the folder is copied under a temporary name
// beside the candidate and renamed into place in one step. An update already
// staged there is combined with the new one first (as two deployments one
// after the other would leave the installation) and the combination swapped
// in, under the lock launchers hold while they deploy.
//
//   stage_update.exe <update folder> <installation folder> [-test] [-binary=<value>]
//
// Exit codes: 0 published, 1 wrong arguments, 2 failed (nothing published).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "install/deployment_lock_win.h"
#include "install/entries_win.h"
#include "install/paths.h"
#include "install/remove_win.h"
#include "launcher/settings.h"
#include "win/wide.h"

namespace {

constexpr int kPublished = 0;
constexpr int kWrongArguments = 1;
constexpr int kFailed = 2;

void Say(const WideString& text) {
  const std::wstring wide(AsWcstr(text));
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), utf8.data(), bytes, nullptr, nullptr);
  std::fputs((utf8 + "\n").c_str(), stdout);
  std::fflush(stdout);
}

WideString ErrorText(const WideString& what, const WideString& path, DWORD error) {
  return what + u" [" + path + u"], error [" + DecimalText(error) + u"]";
}

DWORD Attributes(const WideString& path) { return GetFileAttributesW(AsWcstr(ExtendedLength(path))); }

bool IsDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::vector<WideString> Names(const WideString& directory) {
  std::vector<WideString> names;
  for (const ListedEntry& entry : ListDirectory(directory)) names.push_back(entry.name);
  return names;
}

// Copies a file or a whole tree to `target`, which must not exist. Links are
// refused: the launcher would refuse them in a staged tree anyway.
bool CopyEntry(const WideString& source, const WideString& target, WideString& failure) {
  const DWORD attributes = Attributes(source);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    failure = ErrorText(u"Cannot read", source, GetLastError());
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    failure = u"A link cannot be staged [" + source + u"]";
    return false;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (CopyFileW(AsWcstr(ExtendedLength(source)), AsWcstr(ExtendedLength(target)), TRUE)) return true;
    failure = ErrorText(u"Cannot copy", source, GetLastError());
    return false;
  }
  if (!CreateDirectoryW(AsWcstr(ExtendedLength(target)), nullptr)) {
    failure = ErrorText(u"Cannot create", target, GetLastError());
    return false;
  }
  for (const WideString& name : Names(source)) {
    if (!CopyEntry(source + u"\\" + name, target + u"\\" + name, failure)) return false;
  }
  return true;
}

bool MakeDirectories(const WideString& path) {
  if (IsDirectory(Attributes(path))) return true;
  const size_t cut = path.rfind(u'\\');
  if (cut == WideString::npos || cut < 3) return false;
  if (!MakeDirectories(path.substr(0, cut))) return false;
  return CreateDirectoryW(AsWcstr(ExtendedLength(path)), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// What of the staged update `old` a deployment of it followed by one of
// `combined` would leave: its top-level entries that `combined` lacks, and
// its fonts that `combined` lacks (the top-level "update" entry carries the
// fonts, which are placed one by one).
bool AddWhatStays(const WideString& old, const WideString& combined, WideStringView serverHost, WideString& failure) {
  for (const WideString& name : Names(old)) {
    if (Attributes(combined + u"\\" + name) == INVALID_FILE_ATTRIBUTES &&
        !CopyEntry(old + u"\\" + name, combined + u"\\" + name, failure)) {
      return false;
    }
  }
  const WideString oldFonts = FontsSourceDirFrom(old, serverHost);
  const WideString newFonts = FontsSourceDirFrom(combined, serverHost);
  if (!IsDirectory(Attributes(oldFonts))) return true;
  if (!MakeDirectories(newFonts)) {
    failure = ErrorText(u"Cannot create", newFonts, GetLastError());
    return false;
  }
  for (const WideString& name : Names(oldFonts)) {
    if (Attributes(newFonts + u"\\" + name) == INVALID_FILE_ATTRIBUTES &&
        !CopyEntry(oldFonts + u"\\" + name, newFonts + u"\\" + name, failure)) {
      return false;
    }
  }
  return true;
}

// A directory cannot be renamed while a file in it is open without delete
// sharing (a virus scanner, an indexer, a program reading the update): such
// a rename is tried again for a while before it counts as failed.
bool Rename(const WideString& from, const WideString& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(AsWcstr(ExtendedLength(from)), AsWcstr(ExtendedLength(to)), 0)) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt == 100) return false;
    Sleep(100);
  }
}

bool ProcessRunning(DWORD id) {
  const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
  return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Finishes or clears what a stager that was killed left beside `candidate`.
// Its combination is complete before the swap begins, and the swap sets the
// old update aside as ".replaced-<pid>" right before renaming ".staging-<pid>"
// into place: so both of them and no candidate is a swap cut in two, finished
// here; a lone ".staging-<pid>" is an unfinished copy, and a lone
// ".replaced-<pid>" is left over after a finished swap.
void FinishLeftovers(const WideString& candidate) {
  const size_t cut = candidate.rfind(u'\\');
  const WideString parent = candidate.substr(0, cut);
  const WideString leaf = candidate.substr(cut + 1);
  for (const WideStringView kind : {WideStringView(u".replaced-"), WideStringView(u".staging-")}) {
    for (const WideString& name : Names(parent)) {
      const WideString prefix = leaf + WideString(kind);
      if (!name.starts_with(prefix)) continue;
      // Anyone may name an entry here: only a process id of ours is read.
      const WideString pid = name.substr(prefix.size());
      if (pid.empty() || pid.size() > 10 || pid.find_first_not_of(u"0123456789") != WideString::npos) continue;
      uint64_t id = 0;
      for (const char16_t digit : pid) id = id * 10 + static_cast<uint64_t>(digit - u'0');
      if (id > MAXDWORD || ProcessRunning(static_cast<DWORD>(id))) continue;
      const WideString staging = candidate + u".staging-" + pid;
      if (kind == u".replaced-" && Attributes(candidate) == INVALID_FILE_ATTRIBUTES &&
          Attributes(staging) != INVALID_FILE_ATTRIBUTES && Rename(staging, candidate)) {
        Say(u"Finished the swap of an interrupted stager [" + candidate + u"]");
      }
      RemoveDirectoryTree(parent + u"\\" + name);
    }
  }
}

// The absolute path in its long form, as a launcher started from there sees
// its own folder: the deployment lock is named after that spelling.
WideString FullPath(const wchar_t* path) {
  std::wstring full(32768, L'\0');
  DWORD length = GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) return {};
  full.resize(length);
  std::wstring longForm(32768, L'\0');
  length = GetLongPathNameW(full.c_str(), longForm.data(), static_cast<DWORD>(longForm.size()));
  if (length != 0 && length < longForm.size()) full.assign(longForm.data(), length);
  WideString result(AsU16(full.c_str()), full.size());
  while (result.size() > 3 && result.back() == u'\\') result.pop_back();
  return result;
}

int Usage() {
  Say(u"usage: stage_update.exe <update folder> <installation folder> [-test] [-binary=<value>]");
  return kWrongArguments;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return Usage();
  const WideString source = FullPath(argv[1]);
  const WideString installDir = FullPath(argv[2]);
  bool test = false;
  std::optional<WideString> binary;
  for (int i = 3; i < argc; ++i) {
    const WideString argument = AsU16(argv[i]);
    if (argument == u"-test") {
      test = true;
    } else if (argument.starts_with(u"-binary=")) {
      binary = argument.substr(8);
    } else {
      return Usage();
    }
  }
  if (source.empty() || installDir.empty()) return Usage();
  if (binary && !AcceptedBinaryValue(*binary, SameFileName)) {
    Say(u"Refused -binary value [" + *binary + u"]: a launcher would not take an update from there");
    return kWrongArguments;
  }
  if (!IsDirectory(Attributes(source))) {
    Say(u"Not a folder [" + source + u"]");
    return kWrongArguments;
  }

  const BuiltInSettings& settings = GetBuiltInSettings();
  const WideString gameRoot = GameRootFromInstallDir(installDir, settings.platformDirName);
  const UpdateSourceCandidates candidates =
      UpdateSourceCandidatesFromGameRoot(gameRoot, binary.value_or(WideString()), settings.serverHost, SameFileName);
  const WideString candidate = test ? candidates.test : candidates.production;
  const WideString pid = DecimalText(GetCurrentProcessId());
  const WideString staging = candidate + u".staging-" + pid;
  const WideString replaced = candidate + u".replaced-" + pid;

  // Nothing is written or read through a link below the installation's
  // root: whoever can write in the update folder could point one elsewhere.
  auto linkOnTheWay = [&] {
    const WideString link = FirstLinkBelow(gameRoot, staging);
    const WideString other = link.empty() ? FirstLinkBelow(gameRoot, candidate) : link;
    if (!other.empty()) Say(u"Linked directory not followed [" + other + u"]");
    return !other.empty();
  };
  auto fail = [&](const WideString& why) {
    Say(why);
    RemoveDirectoryTree(staging);
    return kFailed;
  };

  // The new update, under a name no launcher takes for one, while launchers
  // go on as they please.
  if (linkOnTheWay()) return kFailed;
  if (!MakeDirectories(candidate.substr(0, candidate.rfind(u'\\')))) {
    Say(ErrorText(u"Cannot create the folder of", candidate, GetLastError()));
    return kFailed;
  }
  WideString failure;
  if (!CopyEntry(source, staging, failure)) return fail(failure);

  {
    // No launcher deploys while the staged update is combined and swapped.
    const DeploymentLock lock(gameRoot);
    if (!lock) return fail(u"Another program holds the installation's deployment lock; nothing staged");
    if (linkOnTheWay()) return kFailed;  // our copy now lies behind a link: nothing more is done there
    FinishLeftovers(candidate);
    const bool combine = Attributes(candidate) != INVALID_FILE_ATTRIBUTES;
    if (combine && !AddWhatStays(candidate, staging, settings.serverHost, failure)) return fail(failure);
    if (combine && !Rename(candidate, replaced)) {
      return fail(ErrorText(u"Cannot set aside the staged update", candidate, GetLastError()));
    }
    if (!Rename(staging, candidate)) {
      const DWORD error = GetLastError();
      if (combine) Rename(replaced, candidate);
      return fail(ErrorText(u"Cannot rename into place", staging, error));
    }
    Say(u"Staged [" + source + u"] as [" + candidate + u"]" +
        (combine ? u", combined with the update staged there" : u""));
  }
  if (Attributes(replaced) != INVALID_FILE_ATTRIBUTES && !RemoveDirectoryTree(replaced)) {
    Say(ErrorText(u"Cannot delete the replaced staged update", replaced, GetLastError()));
  }
  return kPublished;
}
