// The stager: publishes a folder as the staged update of an installation so
// that no launcher ever sees half of it, or withdraws the staged update. The
// protocol is install/stager_win.h's; this file reads the arguments and
// prints the lines the protocol says, as it says them. It stages where the
// installation's own launcher looks: the server host is the one that
// launcher carries (install/launcher_host_win.h), its own built-in host only
// where the installation's top holds no launcher.
//
//   stage_update.exe <update folder> <installation folder> [-test] [-binary=<value>]
//   stage_update.exe --withdraw <installation folder> [-test] [-binary=<value>]
//   stage_update.exe --status <installation folder> [-test] [-binary=<value>]
//   stage_update.exe --version [<installation folder>]
//   stage_update.exe --help
//
// Exit codes: 0 published (a launcher of that installation will deploy it)
// or withdrawn (none will), or the version or the usage printed as asked,
// 1 wrong arguments (nothing touched; a line names the argument refused and
// why), 2 failed (the update staged before, if any, stays as it was).
// --status answers with one of its own: 10 nothing staged, 11 staged and
// published whole, 12 staged but not published whole, 13 kept by a start
// after an incomplete deployment.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/utf8.h"
#include "fs/folder_win.h"
#include "fs/path_win.h"
#include "install/launcher_host_win.h"
#include "install/paths.h"
#include "install/stager_win.h"
#include "launcher/settings.h"
#include "res/version.h"
#include "win/last_error.h"
#include "win/wide.h"

namespace {

constexpr int kDone = 0;
constexpr int kWrongArguments = 1;
constexpr int kFailed = 2;
constexpr int kNothingStaged = 10;
constexpr int kPublishedWhole = 11;
constexpr int kNotPublishedWhole = 12;
constexpr int kKept = 13;

void Say(const WideString& text) {
  std::fputs((Utf8FromUtf16(text) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int ExitCodeOf(StagerOutcome outcome) {
  switch (outcome) {
    case StagerOutcome::kDone:
      return kDone;
    case StagerOutcome::kRefused:
      return kWrongArguments;
    case StagerOutcome::kFailed:
      return kFailed;
  }
  return kFailed;
}

// The absolute path in its long form, as a launcher started from there sees
// its own folder: the deployment lock is named after that spelling.
Result<WideString> FullPath(const wchar_t* path) {
  std::wstring full(32768, L'\0');
  DWORD length = GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0) return LastError();
  if (length >= full.size()) return Failure{ERROR_FILENAME_EXCED_RANGE};
  full.resize(length);
  std::wstring longForm(32768, L'\0');
  length = GetLongPathNameW(full.c_str(), longForm.data(), static_cast<DWORD>(longForm.size()));
  if (length != 0 && length < longForm.size()) full.assign(longForm.data(), length);
  WideString result(AsU16(full.c_str()), full.size());
  while (result.size() > 3 && result.back() == u'\\') result.pop_back();
  return result;
}

// Where each option goes, for the lines that refuse an argument.
constexpr char16_t kWhereOptionsGo[] = u"--withdraw comes first, -test and -binary=<value> after the folders";

void SayUsage() {
  Say(u"usage: stage_update.exe <update folder> <installation folder> [-test] [-binary=<value>]");
  Say(u"       stage_update.exe --withdraw <installation folder> [-test] [-binary=<value>]");
}

void SayHelp() {
  SayUsage();
  Say(u"       stage_update.exe --status <installation folder> [-test] [-binary=<value>]");
  Say(u"       stage_update.exe --version [<installation folder>]");
  Say(u"       stage_update.exe --help");
  Say(u"Publishes the update folder as the staged update of the installation (the launcher's folder);");
  Say(u"--withdraw takes it away, -test names the test update. --status: what became of the staged update.");
  Say(u"--version: this stager's version and built-in settings, and with an installation folder the server");
  Say(u"host it stages for there.");
  Say(u"Exit codes: 0 done, 1 wrong arguments (nothing touched), 2 failed (the update staged before stays);");
  Say(u"--status: 10 nothing staged, 11 staged and published whole, 12 staged but not published whole (the next");
  Say(u"start pauses before deploying it), 13 kept by a start after an incomplete deployment.");
}

enum class Action { kPublish, kWithdraw, kStatus, kVersion, kHelp };

struct Arguments {
  Action action = Action::kPublish;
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
  return argument == u"--withdraw" || argument == u"--status" || argument == u"--version" || argument == u"--help" ||
         argument == u"-test" || argument.starts_with(u"-binary=");
}

// The stager's option `argument` is, written in another case ("-TEST"):
// the options are read as written, so it is refused, with its spelling.
std::optional<WideString> OptionInAnotherCase(const WideString& argument) {
  WideString lower = argument;
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  if (lower == argument) return std::nullopt;
  for (const WideStringView option : {u"--withdraw", u"--status", u"--version", u"--help", u"-test"}) {
    if (lower == option) return WideString(option);
  }
  if (lower.starts_with(u"-binary=")) return WideString(u"-binary=<value>");
  return std::nullopt;
}

// An argument beginning with a dash where a folder belongs, other than one
// of the stager's options: no folder, whatever a folder of that name would be.
Refused UnknownOption(const WideString& argument) {
  if (const std::optional<WideString> option = OptionInAnotherCase(argument)) {
    return Refused{u"Refused argument [" + argument + u"]: the stager's options are written in lower case (" + *option +
                   u")"};
  }
  return Refused{u"Refused argument [" + argument + u"]: an unknown option (" + kWhereOptionsGo + u")"};
}

std::variant<Arguments, Refused> Parse(int argc, wchar_t** argv) {
  Arguments arguments;
  int at = 1;
  const WideString first = argc > 1 ? WideString(AsU16(argv[1])) : WideString();
  if (first == u"--withdraw") arguments.action = Action::kWithdraw;
  if (first == u"--status") arguments.action = Action::kStatus;
  if (first == u"--version") arguments.action = Action::kVersion;
  if (first == u"--help") arguments.action = Action::kHelp;
  if (arguments.action != Action::kPublish) ++at;
  // What each position holds: the folders, in their order, then the options.
  std::vector<std::pair<WideString, WideString*>> folders;
  if (arguments.action == Action::kPublish) folders.emplace_back(u"update folder", &arguments.source);
  // --version takes the installation folder if there is one; --help none.
  const bool noFolderNeeded = arguments.action == Action::kHelp || (arguments.action == Action::kVersion && at >= argc);
  if (!noFolderNeeded) folders.emplace_back(u"installation folder", &arguments.installDir);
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
    if (argument.starts_with(u"-")) return UnknownOption(argument);
    Result<WideString> full = FullPath(AsWcstr(argument));
    if (!full) return Refused{u"Refused " + role + u" [" + argument + u"]: not a path"};
    *path = std::move(*full);
  }
  if (at < argc && (arguments.action == Action::kVersion || arguments.action == Action::kHelp)) {
    return Refused{u"Refused argument [" + WideString(AsU16(argv[at])) + u"]: " +
                   (arguments.action == Action::kHelp ? u"--help takes no other argument"
                                                      : u"--version takes the installation folder and nothing else")};
  }
  for (; at < argc; ++at) {
    const WideString argument = AsU16(argv[at]);
    if (argument == u"-test") {
      arguments.test = true;
    } else if (argument.starts_with(u"-binary=")) {
      arguments.binary = argument.substr(8);
    } else if (const std::optional<WideString> option = OptionInAnotherCase(argument);
               option && (*option == u"-test" || option->starts_with(u"-binary="))) {
      return UnknownOption(argument);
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

// The server host the stager stages for in an installation, and what its
// lines say of where it came from.
struct HostChoice {
  WideString host;
  WideString from;  // ", host [<host>] of the launcher [<path>]" and the like
};

// The host of the installation's launcher, which decides where it looks;
// the stager's own only where the installation's top holds no launcher
// carrying one. A launcher whose host no folder name can be, or launchers
// that look in different folders, refuse the installation: staging for any
// one of them would publish what another never deploys.
std::variant<HostChoice, WideString> ChooseHost(const WideString& installDir, const WideString& builtIn) {
  const HostChoice ownHost{builtIn, u", host [" + builtIn + u"] built in, no launcher found"};
  const Result<fs::Folder> install = fs::Folder::Open(installDir);
  if (!install) return ownHost;  // not an installation: the stager says so next
  const Result<std::vector<LauncherAtTop>> launchers = LaunchersAtTop(*install);
  if (!launchers) return ownHost;
  std::optional<HostChoice> chosen;
  std::optional<WideString> carriesNone;
  for (const LauncherAtTop& launcher : *launchers) {
    if (!launcher.carriesHost) {  // built before launchers carried their host
      if (!carriesNone) carriesNone = launcher.path;
      continue;
    }
    if (!launcher.host) {
      return u"Refused installation folder [" + installDir + u"]: its launcher [" + launcher.path +
             u"] carries a server host that is no plain host name";
    }
    if (chosen && chosen->host != *launcher.host) {
      return u"Refused installation folder [" + installDir + u"]: its launchers look in different folders (host [" +
             chosen->host + u"] and host [" + *launcher.host + u"] of the launcher [" + launcher.path + u"])";
    }
    if (!chosen) {
      chosen = HostChoice{*launcher.host, u", host [" + *launcher.host + u"] of the launcher [" + launcher.path + u"]"};
    }
  }
  if (chosen) return *chosen;
  if (!carriesNone) return ownHost;
  return HostChoice{builtIn, u", host [" + builtIn + u"] built in, the launcher [" + *carriesNone + u"] carries none"};
}

// The version and the built-in settings, as the launcher's start line names
// its own; with an installation folder, the host the stager stages for there.
int SayVersion(const Arguments& arguments) {
  const BuiltInSettings& settings = GetBuiltInSettings();
  Say(u"stage_update.exe " ORV_PRODUCT_VERSION_TEXT);
  Say(u"Built in: server [" + settings.serverHost + u"], editor [" + settings.platformDirName + u"\\" +
      settings.editorExeName + u".exe], lobby [" + settings.lobbyArgument + u"], extra arguments [" +
      settings.extraEditorArguments + u"], editor API version [" + DecimalText(settings.editorApiVersion) +
      u"], actual binary API version [" + DecimalText(settings.actualBinaryApiVersion) + u"], file path API version [" +
      DecimalText(settings.filePathApiVersion) + u"]");
  if (arguments.installDir.empty()) return kDone;
  const std::variant<HostChoice, WideString> host = ChooseHost(arguments.installDir, settings.serverHost);
  if (const WideString* refused = std::get_if<WideString>(&host)) {
    Say(*refused);
    return kWrongArguments;
  }
  Say(u"Stages for [" + arguments.installDir + u"]" + std::get<HostChoice>(host).from);
  return kDone;
}

int ExitCodeOf(StagedState state) {
  switch (state) {
    case StagedState::kNothing:
      return kNothingStaged;
    case StagedState::kPublishedWhole:
      return kPublishedWhole;
    case StagedState::kNotPublishedWhole:
      return kNotPublishedWhole;
    case StagedState::kKept:
      return kKept;
    case StagedState::kRefused:
      return kWrongArguments;
    case StagedState::kFailed:
      return kFailed;
  }
  return kFailed;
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
  if (arguments->action == Action::kHelp) {
    SayHelp();
    return kDone;
  }
  if (arguments->action == Action::kVersion) return SayVersion(*arguments);
  if (arguments->binary && !AcceptedBinaryValue(*arguments->binary, fs::SameFileName)) {
    Say(u"Refused -binary value [" + *arguments->binary + u"]: a launcher would not take an update from there");
    return kWrongArguments;
  }
  const BuiltInSettings& settings = GetBuiltInSettings();
  const std::variant<HostChoice, WideString> host = ChooseHost(arguments->installDir, settings.serverHost);
  if (const WideString* refused = std::get_if<WideString>(&host)) {
    Say(*refused);
    return kWrongArguments;
  }
  const HostChoice& chosen = std::get<HostChoice>(host);
  const StagerTarget target{arguments->installDir,
                            arguments->test,
                            arguments->binary.value_or(WideString()),
                            settings.platformDirName,
                            chosen.host,
                            chosen.from,
                            {}};
  TextSink say(Say);
  if (arguments->action == Action::kWithdraw) return ExitCodeOf(WithdrawUpdate(target, say));
  if (arguments->action == Action::kStatus) return ExitCodeOf(ReportStagedState(target, say));
  const Result<fs::Folder> source = fs::Folder::Open(arguments->source);
  if (!source) {
    Say(u"Not a folder [" + arguments->source + u"]");
    return kWrongArguments;
  }
  return ExitCodeOf(PublishUpdate(*source, arguments->source, target, say));
}
