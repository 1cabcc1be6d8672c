// Publishes a folder as the staged update of an installation so that no
// launcher ever sees half of it: the folder is copied under a temporary name
// beside the candidate and renamed into place in one step. An update already
// staged there is combined with the new one first (as two deployments one
// after the other would leave the installation) and the combination swapped
// in, under the lock launchers hold while they deploy. Withdrawing takes a
// staged update away under the same lock.
//
//   stage_update.exe <update folder> <installation folder> [-test] [-binary=<value>]
//   stage_update.exe --withdraw <installation folder> [-test] [-binary=<value>]
//
// Exit codes: 0 published (a launcher of that installation will deploy it)
// or withdrawn (none will), 1 wrong arguments (nothing touched; a line names
// the argument refused and why), 2 failed (the update staged before, if any,
// stays as it was).
//
// Every file operation goes through the file-system layer (fs/):
// nothing is read or written through a link, and a name Windows cannot hold
// is skipped with a line.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/utf8.h"
#include "fs/file_win.h"
#include "fs/folder_win.h"
#include "fs/path_win.h"
#include "fs/tree_win.h"
#include "install/deployment_lock_win.h"
#include "install/paths.h"
#include "install/published_mark_win.h"
#include "install/staging.h"
#include "launcher/settings.h"
#include "win/wide.h"

namespace {

constexpr int kDone = 0;
constexpr int kWrongArguments = 1;
constexpr int kFailed = 2;

void Say(const WideString& text) {
  std::fputs((Utf8FromUtf16(text) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

WideString ErrorText(const WideString& what, const WideString& path, DWORD error) {
  return what + u" [" + path + u"], error [" + DecimalText(error) + u"]";
}

// Where a copy comes from: the update folder the stager was given, or the
// update staged before, combined with it.
enum class CopyFrom { kGivenUpdate, kStagedBefore };

// Whether the entry cannot be read, however long one waits: a pipe under
// Wine, an entry whose rights deny the stager. Another program holding it
// open is not that.
bool NeverReadable(const fs::Entry& entry, DWORD copyError) {
  const DWORD error = entry.opened ? copyError : entry.openError;
  return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
         (!entry.opened && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION);
}

// Copies the folder `from` into the empty folder `to`, entry by entry. A link
// fails the copy (a launcher would refuse it, and its content would be
// missing); a name Windows cannot hold, or one that reaches an entry copied
// before it (its 8.3 alias, made where Windows could not make both), is
// skipped with a line. An entry of the update staged before that can never
// be read is skipped with a line too: it must not fail every later publish.
bool CopyTree(const fs::Folder& from, const fs::Folder& to, CopyFrom origin, WideString& failure) {
  const Result<std::vector<fs::Entry>> entries = from.List();
  if (!entries) {
    failure = ErrorText(u"Cannot read", from.path(), entries.error());
    return false;
  }
  for (const fs::Entry& entry : *entries) {
    const WideString source = from.PathOf(entry.name);
    switch (entry.kind) {
      case fs::Kind::kLink:
        failure = u"A link cannot be staged [" + source + u"]";
        return false;
      case fs::Kind::kUnaddressable:
        Say(u"Not staged, a name Windows cannot hold [" + source + u"]");
        break;
      case fs::Kind::kDirectory: {
        const Result<fs::Folder> child = from.Child(entry);
        const Result<fs::Folder> copy = to.Create(entry.name);
        if (!copy && copy.error() == ERROR_ALREADY_EXISTS) {
          Say(u"Not staged, a name that reaches another entry [" + source + u"]");
          break;
        }
        if (!child || !copy) {
          failure = ErrorText(u"Cannot copy", source, !copy ? copy.error() : child.error());
          return false;
        }
        if (!CopyTree(*child, *copy, origin, failure)) return false;
        break;
      }
      case fs::Kind::kFile:
      case fs::Kind::kLinkedFile: {
        const Result<void> copied =
            entry.opened ? fs::CopyFileWhole(from, entry, to, entry.name) : Result<void>(Failure{entry.openError});
        if (copied) break;
        const DWORD error = copied.error();
        if (error == ERROR_FILE_EXISTS) {
          Say(u"Not staged, a name that reaches another entry [" + source + u"]");
          break;
        }
        if (origin == CopyFrom::kStagedBefore && NeverReadable(entry, error)) {
          Say(ErrorText(u"Not kept from the update staged before, it cannot be read", source, error));
          break;
        }
        failure = ErrorText(u"Cannot copy", source, error);
        return false;
      }
    }
  }
  return true;
}

std::vector<WideString> Names(const std::vector<fs::Entry>& entries) {
  std::vector<WideString> names;
  names.reserve(entries.size());
  for (const fs::Entry& entry : entries) names.push_back(entry.name);
  return names;
}

// Copies the entries of `older` named in `names` into `newer`.
bool CopyEntries(const fs::Folder& older, const std::vector<fs::Entry>& entries, const std::vector<WideString>& names,
                 const fs::Folder& newer, WideString& failure) {
  for (const fs::Entry& entry : entries) {
    if (std::find(names.begin(), names.end(), entry.name) == names.end()) continue;
    if (entry.kind == fs::Kind::kDirectory) {
      const Result<fs::Folder> child = older.Child(entry);
      const Result<fs::Folder> copy = newer.Create(entry.name);
      if (!child || !copy) {
        failure = ErrorText(u"Cannot copy", older.PathOf(entry.name), !copy ? copy.error() : child.error());
        return false;
      }
      if (!CopyTree(*child, *copy, CopyFrom::kStagedBefore, failure)) return false;
    } else if (entry.kind == fs::Kind::kFile || entry.kind == fs::Kind::kLinkedFile) {
      const Result<void> copied =
          entry.opened ? fs::CopyFileWhole(older, entry, newer, entry.name) : Result<void>(Failure{entry.openError});
      if (copied) continue;
      const DWORD error = copied.error();
      if (NeverReadable(entry, error)) {
        Say(ErrorText(u"Not kept from the update staged before, it cannot be read", older.PathOf(entry.name), error));
        continue;
      }
      failure = ErrorText(u"Cannot copy", older.PathOf(entry.name), error);
      return false;
    }
  }
  return true;
}

// Adds to the combination `combined` what of the staged update `old` a
// deployment of it followed by one of `combined` would leave: its top-level
// entries that `combined` lacks, and its fonts that `combined` lacks.
bool AddWhatStays(const fs::Folder& old, const fs::Folder& combined, WideStringView serverHost, WideString& failure) {
  const Result<std::vector<fs::Entry>> oldEntries = old.List();
  const Result<std::vector<fs::Entry>> newEntries =
      oldEntries ? combined.List(fs::Probe::kListing) : Result<std::vector<fs::Entry>>(Failure{oldEntries.error()});
  if (!newEntries) {
    failure = ErrorText(u"Cannot read", old.path(), newEntries.error());
    return false;
  }
  if (!CopyEntries(old, *oldEntries, EntriesThatStay(Names(*oldEntries), Names(*newEntries), fs::SameFileName),
                   combined, failure)) {
    return false;
  }
  // The top-level "update" entry carries the fonts, which are placed one by one.
  const WideString fonts = FontsSourceDirFrom(u"", serverHost).substr(1);
  const Result<fs::Folder> oldFonts = old.OpenBelow(fonts, false);
  if (!oldFonts) return true;
  const Result<fs::Folder> newFonts = combined.OpenBelow(fonts, true);
  const Result<std::vector<fs::Entry>> oldFontEntries =
      newFonts ? oldFonts->List() : Result<std::vector<fs::Entry>>(Failure{newFonts.error()});
  const Result<std::vector<fs::Entry>> newFontEntries =
      oldFontEntries ? newFonts->List(fs::Probe::kListing)
                     : Result<std::vector<fs::Entry>>(Failure{oldFontEntries.error()});
  if (!newFontEntries) {
    failure = ErrorText(u"Cannot combine the fonts of", old.path(), newFontEntries.error());
    return false;
  }
  return CopyEntries(*oldFonts, *oldFontEntries,
                     EntriesThatStay(Names(*oldFontEntries), Names(*newFontEntries), fs::SameFileName), *newFonts,
                     failure);
}

// A folder cannot be renamed while a file in it is open without delete
// sharing (a virus scanner, an indexer, a program reading the update): such
// a rename is tried again for a while before it counts as failed.
Result<void> MoveFolder(fs::Folder& folder, const fs::Folder& to, WideStringView name) {
  for (int attempt = 0;; ++attempt) {
    Result<void> moved = folder.MoveTo(to, name);
    if (moved) return moved;
    const ErrorCode error = moved.error();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt == 100) return moved;
    Sleep(100);
  }
}

// A stager's folder, owned: removable, and recognised by the next stager as
// belonging to a live one (which it is, while this handle is open).
Result<fs::Folder> Own(const fs::Folder& parent, const fs::Entry& entry) {
  return parent.Child(entry, fs::Folder::Sharing::kOwned);
}

// What stagers that ended early left beside `leaf` in `parent`, seen under
// the deployment lock. A folder its stager still holds open belongs to a live
// stager, whatever its process id: it stays. Of the others, a copy and the
// update it replaced with no candidate between them are a swap cut in two:
// it is finished. Everything else of theirs is deleted.
void FinishLeftovers(const fs::Folder& parent, const WideString& leaf) {
  Result<std::vector<fs::Entry>> listed = parent.List(fs::Probe::kListing);
  if (!listed) return;
  std::vector<fs::Entry> entries = std::move(*listed);
  const bool noCandidate = !parent.Find(leaf);
  bool finished = false;
  for (const fs::Entry& entry : entries) {
    const std::optional<StagerFolder> leftover = ParseStagerFolderName(leaf, entry.name);
    if (!leftover || leftover->kind != StagerFolderKind::kStaging || !noCandidate || finished) continue;
    const WideString replaced = StagerFolderName(leaf, StagerFolderKind::kReplaced, leftover->owner);
    if (!parent.Find(replaced)) continue;
    Result<fs::Folder> copy = Own(parent, entry);
    if (copy && MoveFolder(*copy, parent, leaf)) {
      Say(u"Finished the swap of an interrupted stager [" + parent.PathOf(leaf) + u"]");
      finished = true;
    }
  }
  if (finished) {
    listed = parent.List(fs::Probe::kListing);
    if (!listed) return;
    entries = std::move(*listed);
  }
  for (const fs::Entry& entry : entries) {
    if (!ParseStagerFolderName(leaf, entry.name)) continue;
    // Best effort: what stays is taken by the next stager.
    if (const Result<fs::Folder> left = Own(parent, entry)) static_cast<void>(fs::RemoveContentAndSelf(*left));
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

// Whether `inner` is `outer` or lies below it, as the platform names both.
bool Within(const WideString& inner, const WideString& outer) {
  if (outer.empty() || inner.size() < outer.size()) return false;
  if (!fs::SameFileName(WideStringView(inner).substr(0, outer.size()), outer)) return false;
  return inner.size() == outer.size() || inner[outer.size()] == u'\\';
}

// Where each option goes, for the lines that refuse an argument.
constexpr char16_t kWhereOptionsGo[] = u"--withdraw comes first, -test and -binary=<value> after the folders";

void SayUsage() {
  Say(u"usage: stage_update.exe <update folder> <installation folder> [-test] [-binary=<value>]");
  Say(u"       stage_update.exe --withdraw <installation folder> [-test] [-binary=<value>]");
}

struct Arguments {
  bool withdraw = false;
  WideString source;
  WideString installDir;
  bool test = false;
  std::optional<WideString> binary;
};

// The line saying which argument was refused and why; the usage follows it.
struct Refused {
  WideString why;
};

bool IsOption(const WideString& argument) {
  return argument == u"--withdraw" || argument == u"-test" || argument.starts_with(u"-binary=");
}

std::variant<Arguments, Refused> Parse(int argc, wchar_t** argv) {
  Arguments arguments;
  int at = 1;
  if (argc > 1 && WideString(AsU16(argv[1])) == u"--withdraw") {
    arguments.withdraw = true;
    ++at;
  }
  // What each position holds: the folders, in their order, then the options.
  std::vector<std::pair<WideString, WideString*>> folders;
  if (!arguments.withdraw) folders.emplace_back(u"update folder", &arguments.source);
  folders.emplace_back(u"installation folder", &arguments.installDir);
  const int firstFolder = at;
  const auto roleAt = [&](int position) -> WideString {
    const size_t folder = static_cast<size_t>(position - firstFolder);
    return folder < folders.size() ? folders[folder].first : u"argument";
  };
  // No path holds a quote. In a command prompt a backslash before the closing
  // quote keeps the quote and the quoting goes on: "C:\Program Files\ORV\" -test
  // arrives as one argument, C:\Program Files\ORV" -test (the C runtime's rules).
  for (int position = at; position < argc; ++position) {
    const WideString argument = AsU16(argv[position]);
    if (argument.find(u'"') == WideString::npos) continue;
    return Refused{u"Refused " + roleAt(position) + u" [" + argument +
                   u"]: it holds a quote (in a command prompt a backslash before a closing quote keeps the quote: "
                   u"write \"C:\\My Folder\", not \"C:\\My Folder\\\")"};
  }
  for (const auto& [role, path] : folders) {
    if (at >= argc) return Refused{u"Missing the " + role};
    const WideString argument = AsU16(argv[at++]);
    if (IsOption(argument)) {
      return Refused{u"Refused " + role + u" [" + argument + u"]: an option where the folder belongs (" +
                     kWhereOptionsGo + u")"};
    }
    *path = FullPath(AsWcstr(argument));
    if (path->empty()) return Refused{u"Refused " + role + u" [" + argument + u"]: not a path"};
  }
  for (; at < argc; ++at) {
    const WideString argument = AsU16(argv[at]);
    if (argument == u"-test") {
      arguments.test = true;
    } else if (argument.starts_with(u"-binary=")) {
      arguments.binary = argument.substr(8);
    } else if (argument.starts_with(u"-")) {
      return Refused{u"Refused argument [" + argument + u"]: not an option of the stager here (" + kWhereOptionsGo +
                     u")"};
    } else {
      return Refused{u"Refused argument [" + argument +
                     u"]: one argument too many (a folder or a -binary value holding a blank is quoted)"};
    }
  }
  return arguments;
}

// The installation's platform folder: it must exist, as itself. Nothing is
// created in a folder that is not an installation.
Result<fs::Folder> OpenInstallation(const WideString& installDir, WideStringView platformDirName, int& exitCode) {
  const Result<fs::Folder> install = fs::Folder::Open(installDir);
  Result<fs::Folder> root = install ? install->OpenBelow(platformDirName, false) : Failure{install.error()};
  if (root) return root;
  const ErrorCode err = root.error();
  if (err == fs::kRefusedEntry) {
    Say(u"Linked directory not followed [" + installDir + u"\\" + WideString(platformDirName) + u"]");
    exitCode = kFailed;
  } else {
    Say(u"Not an installation [" + installDir + u"]: it has no folder " + WideString(platformDirName));
    exitCode = kWrongArguments;
  }
  return root;
}

// The folder that holds the candidate, each step below the installation's
// root opened as itself (created when `create`).
Result<fs::Folder> OpenCandidateParent(const fs::Folder& root, const WideString& parentBelowRoot, bool create) {
  fs::Walked walked = root.Walk(parentBelowRoot, create);
  if (!walked.folder && walked.folder.error() == fs::kRefusedEntry) {
    Say(u"Linked directory not followed [" + walked.stoppedAt + u"]");
  }
  return std::move(walked.folder);
}

int Withdraw(const fs::Folder& root, const WideString& gameRoot, const WideString& parentBelowRoot,
             const WideString& candidate, const WideString& leaf, const WideString& owner) {
  const Result<DeploymentLock> lock = DeploymentLock::Take(gameRoot);
  if (!lock) {
    Say(u"Another program holds the installation's deployment lock; nothing withdrawn");
    return kFailed;
  }
  const Result<fs::Folder> parent = OpenCandidateParent(root, parentBelowRoot, false);
  if (!parent) {
    if (parent.error() == fs::kRefusedEntry) return kFailed;
    Say(u"Nothing staged [" + candidate + u"]");
    return kDone;
  }
  // A dead stager's swap cut in two would publish again: finished first, then withdrawn.
  FinishLeftovers(*parent, leaf);
  // A mark without its update counts for nothing, but goes with it.
  static_cast<void>(RemovePublishedMark(*parent, leaf));
  const Result<fs::Entry> staged = parent->Find(leaf);
  if (!staged) {
    Say(u"Nothing staged [" + candidate + u"]");
    return kDone;
  }
  // One rename takes it away from every launcher; deleting it may take longer.
  const WideString withdrawn = StagerFolderName(leaf, StagerFolderKind::kWithdrawn, owner);
  if (const Result<void> renamed = fs::Rename(*parent, *staged, *parent, withdrawn); !renamed) {
    Say(ErrorText(u"Cannot withdraw", candidate, renamed.error()));
    return kFailed;
  }
  const Result<fs::Entry> aside = parent->Find(withdrawn);
  const Result<void> removed = aside ? fs::Remove(*parent, *aside) : Result<void>(Failure{aside.error()});
  if (!removed) Say(ErrorText(u"Withdrawn, but not yet deleted", parent->PathOf(withdrawn), removed.error()));
  Say(u"Withdrawn [" + candidate + u"]");
  return kDone;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::variant<Arguments, Refused> parsed = Parse(argc, argv);
  if (const Refused* refused = std::get_if<Refused>(&parsed)) {
    Say(refused->why);
    SayUsage();
    return kWrongArguments;
  }
  const Arguments* arguments = std::get_if<Arguments>(&parsed);
  if (arguments->binary && !AcceptedBinaryValue(*arguments->binary, fs::SameFileName)) {
    Say(u"Refused -binary value [" + *arguments->binary + u"]: a launcher would not take an update from there");
    return kWrongArguments;
  }
  Result<fs::Folder> source = Failure{ERROR_INVALID_PARAMETER};
  if (!arguments->withdraw) {
    source = fs::Folder::Open(arguments->source);
    if (!source) {
      Say(u"Not a folder [" + arguments->source + u"]");
      return kWrongArguments;
    }
  }

  const BuiltInSettings& settings = GetBuiltInSettings();
  int exitCode = kDone;
  const Result<fs::Folder> root = OpenInstallation(arguments->installDir, settings.platformDirName, exitCode);
  if (!root) return exitCode;
  const WideString gameRoot = GameRootFromInstallDir(arguments->installDir, settings.platformDirName);
  const UpdateSourceCandidates candidates = UpdateSourceCandidatesFromGameRoot(
      gameRoot, arguments->binary.value_or(WideString()), settings.serverHost, fs::SameFileName);
  const WideString candidate = arguments->test ? candidates.test : candidates.production;
  const size_t cut = candidate.rfind(u'\\');
  const WideString parentBelowRoot = candidate.substr(gameRoot.size() + 1, cut - gameRoot.size() - 1);
  const WideString leaf = candidate.substr(cut + 1);
  const WideString owner = StagerOwnerToken(GetCurrentProcessId(), GetTickCount64());
  if (arguments->withdraw) return Withdraw(*root, gameRoot, parentBelowRoot, candidate, leaf, owner);

  // The update folder must not hold the staging folder: the copy would copy
  // itself until its paths grew too long.
  if (Within(root->finalPath() + u"\\" + parentBelowRoot, source->finalPath())) {
    Say(u"Refused update folder [" + arguments->source + u"]: it holds the staging folder [" +
        candidate.substr(0, cut) + u"]");
    return kWrongArguments;
  }

  // The new update, under a name no launcher takes for one, while launchers
  // go on as they please. Owned by this stager until it is published.
  const Result<fs::Folder> parent = OpenCandidateParent(*root, parentBelowRoot, true);
  if (!parent) {
    if (parent.error() != fs::kRefusedEntry) Say(ErrorText(u"Cannot create the folder of", candidate, parent.error()));
    return kFailed;
  }
  Result<fs::Folder> staging =
      parent->Create(StagerFolderName(leaf, StagerFolderKind::kStaging, owner), fs::Folder::Sharing::kOwned);
  if (!staging) {
    Say(ErrorText(u"Cannot create", parent->PathOf(StagerFolderName(leaf, StagerFolderKind::kStaging, owner)),
                  staging.error()));
    return kFailed;
  }
  Result<fs::Folder> replaced = Failure{ERROR_FILE_NOT_FOUND};  // no update staged before, until one is found
  auto fail = [&](const WideString& why) {
    Say(why);
    // Best effort: what stays is taken by the next stager.
    static_cast<void>(fs::RemoveContentAndSelf(*staging));
    return kFailed;
  };
  WideString failure;
  if (!CopyTree(*source, *staging, CopyFrom::kGivenUpdate, failure)) return fail(failure);

  {
    // No launcher deploys while the staged update is combined and swapped.
    const Result<DeploymentLock> lock = DeploymentLock::Take(gameRoot);
    if (!lock) return fail(u"Another program holds the installation's deployment lock; nothing staged");
    // The folder the copy went to must still be the one on the way from the
    // installation's root: nothing more is done through a link.
    const Result<fs::Folder> again = OpenCandidateParent(*root, parentBelowRoot, false);
    if (!again || !fs::SameFileName(again->finalPath(), parent->finalPath())) {
      return fail(u"The staging folder moved while the update was copied; nothing staged");
    }
    FinishLeftovers(*parent, leaf);
    const Result<fs::Entry> old = parent->Find(leaf);
    if (old) {
      replaced = parent->Child(*old, fs::Folder::Sharing::kOwned);
      if (!replaced) return fail(ErrorText(u"Cannot read the staged update", candidate, replaced.error()));
      if (!AddWhatStays(*replaced, *staging, settings.serverHost, failure)) return fail(failure);
      if (const Result<void> aside =
              MoveFolder(*replaced, *parent, StagerFolderName(leaf, StagerFolderKind::kReplaced, owner));
          !aside) {
        return fail(ErrorText(u"Cannot set aside the staged update", candidate, aside.error()));
      }
    }
    // Made now, of the whole combination, before the one rename publishes
    // it: a launcher that finds it matching deploys without its pause.
    const Result<fs::Entry> stagingEntry = parent->Find(staging->path().substr(parent->path().size() + 1));
    const Result<void> marked = stagingEntry ? WritePublishedMark(*parent, leaf, *staging, *stagingEntry)
                                             : Result<void>(Failure{stagingEntry.error()});
    const ErrorCode markError = marked.error();
    if (const Result<void> placed = MoveFolder(*staging, *parent, leaf); !placed) {
      // Best effort: the update staged before goes back where it was.
      if (replaced) static_cast<void>(MoveFolder(*replaced, *parent, leaf));
      return fail(ErrorText(u"Cannot rename into place", staging->path(), placed.error()));
    }
    Say(u"Staged [" + arguments->source + u"] as [" + candidate + u"]" +
        (old ? u", combined with the update staged there" : u""));
    if (!marked)
      Say(ErrorText(u"Not marked as published whole, a launcher pauses before deploying it", candidate, markError));
  }
  if (replaced) {
    if (const Result<void> removed = fs::RemoveContentAndSelf(*replaced); !removed) {
      Say(ErrorText(u"Cannot delete the replaced staged update", replaced->path(), removed.error()));
    }
  }
  return kDone;
}
