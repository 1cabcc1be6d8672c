#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "base/wide_string.h"

// Pure compositions over the launcher's module path. Only a backslash
// separates; nothing is quoted, normalised or tested on disk here. What lies
// below the installation's platform folder (`GameRoot`) is also given as a
// Location below it, for the file-system layer to reach step by step.

// A place below a folder: the names that reach it one step at a time, as
// composed ("Update\studio.host\win"; a -binary value may separate with a
// slash, and lines print it as it was given). Its parent is what stands
// before the last separator, its leaf what follows.
class Location {
 public:
  Location() = default;
  explicit Location(WideString text) : text_(std::move(text)) {}

  const WideString& text() const { return text_; }
  WideStringView parent() const;
  WideStringView leaf() const;
  // The place `more` below this one.
  Location Then(WideStringView more) const;
  // Its path below the folder at `base`, as lines name it.
  WideString Below(const WideString& base) const { return text_.empty() ? base : base + u"\\" + text_; }

 private:
  WideString text_;
};

// Text after the module path's last backslash (the whole path without one).
WideString LauncherExeNameFromModulePath(const WideString& modulePath);
// Text before the module path's last backslash (the whole path without one).
WideString InstallDirFromModulePath(const WideString& modulePath);

// `InstallDir` + "\\" + the platform folder (a built-in setting, "Win").
WideString GameRootFromInstallDir(const WideString& installDir, WideStringView platformDirName);
// `GameRoot` + "\\" + the editor's name, without extension.
WideString EditorExePathFromGameRoot(const WideString& gameRoot, WideStringView editorExeName);

// Whether two entry names name the same entry, as the file system compares
// names (the shell passes the platform's ordinal, case-insensitive comparison).
using SameFileNameFn = std::function<bool(WideStringView, WideStringView)>;

// The value of the option "binary" as it is appended to the update folder, or
// nothing when it is refused. The candidate it names is deployed over the
// installation and then deleted, so it must name exactly one staging
// directory of its own: doubled and trailing separators are dropped, and a
// value is refused when a component could resolve elsewhere ("..", a trailing
// dot or blank, a device name, a wildcard, ":" or a control character), or when its production
// candidate is, contains or lies inside the installed fonts, which share the
// update folder by the platform's case-insensitive names.
std::optional<WideString> AcceptedBinaryValue(WideStringView binaryValue, const SameFileNameFn& sameName);

struct UpdateSourceCandidates {
  WideString test;
  WideString production;
};

// The two candidates below `GameRoot`: "Update\<host>_test" + b and
// "Update\<host>" + b. A refused or empty value gives those of "\\win".
struct UpdateCandidates {
  Location test;
  Location production;
};
UpdateCandidates UpdateCandidatesBelowGameRoot(const WideString& binaryValue, WideStringView serverHost,
                                               const SameFileNameFn& sameName);

// The same candidates as whole paths below `gameRoot`.
UpdateSourceCandidates UpdateSourceCandidatesFromGameRoot(const WideString& gameRoot, const WideString& binaryValue,
                                                          WideStringView serverHost, const SameFileNameFn& sameName);

// The fonts lie at the same place below a staged update and below
// `GameRoot`: "update\<host>\res\fonts". A staged update carries them there,
// and the deployment places them there.
Location FontsBelow(WideStringView serverHost);
WideString FontsSourceDirFrom(const WideString& updateSourceDir, WideStringView serverHost);
WideString FontsTargetDirFrom(const WideString& gameRoot, WideStringView serverHost);

// Where the deployment puts what it is done with before deleting it: staged
// entries it has placed and the excluded entry. It lies in the update folder,
// whose top-level name the deployment never writes, and its name cannot begin
// a candidate (those begin with the server host, never with a dot).
WideString DiscardFolderFrom(const WideString& gameRoot);
inline Location DiscardFolderBelowGameRoot() { return Location(u"Update\\.discarded"); }

// Name of the lock that lets one launcher at a time deploy into an
// installation, whatever the launchers' file names: derived from the
// installation's `GameRoot`, given in the platform's upper case.
WideString DeploymentLockNameFrom(WideStringView upperCaseGameRoot);

// Whether `host` can be a server host read from outside the build (the
// stager reads it from an installation's launcher): a host name of at most
// 253 units, of labels of letters, digits, '-' and '_' joined by single dots.
// Such a name is one folder name Win32 paths take as it is, so it can only
// choose which folder below the update folder is meant.
bool IsPlainHostName(WideStringView host);

// Leftover editor processes run from below this prefix.
WideString VersionDirPrefixFrom(const WideString& installDir);
