// The stager: publishes a folder as the staged update of an installation so
// that no launcher ever sees half of it, or withdraws the staged update. The
// protocol is install/stager_win.h's; this file reads the arguments and
// prints the lines the protocol says, as it says them.
//
//   stage_update.exe <update folder> <installation folder> [-test] [-binary=<value>]
//   stage_update.exe --withdraw <installation folder> [-test] [-binary=<value>]
//
// Exit codes: 0 published (a launcher of that installation will deploy it)
// or withdrawn (none will), 1 wrong arguments (nothing touched; a line names
// the argument refused and why), 2 failed (the update staged before, if any,
// stays as it was).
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
#include "install/paths.h"
#include "install/stager_win.h"
#include "launcher/settings.h"
#include "win/last_error.h"
#include "win/wide.h"

namespace {

constexpr int kDone = 0;
constexpr int kWrongArguments = 1;
constexpr int kFailed = 2;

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
    Result<WideString> full = FullPath(AsWcstr(argument));
    if (!full) return Refused{u"Refused " + role + u" [" + argument + u"]: not a path"};
    *path = std::move(*full);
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
  const BuiltInSettings& settings = GetBuiltInSettings();
  const StagerTarget target{arguments->installDir,    arguments->test,     arguments->binary.value_or(WideString()),
                            settings.platformDirName, settings.serverHost, {}};
  if (arguments->withdraw) return ExitCodeOf(WithdrawUpdate(target, Say));
  const Result<fs::Folder> source = fs::Folder::Open(arguments->source);
  if (!source) {
    Say(u"Not a folder [" + arguments->source + u"]");
    return kWrongArguments;
  }
  return ExitCodeOf(PublishUpdate(*source, arguments->source, target, Say));
}
