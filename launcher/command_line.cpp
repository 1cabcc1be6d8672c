#include "launcher/command_line.h"

#include <optional>
#include <vector>

namespace {

// Where the first occurrence of `pattern` in `text` that is a whole argument
// starts, if there is one: it starts at the text's start or after a blank and
// ends at the text's end or before a blank. The search takes time linear in
// both (Knuth-Morris-Pratt): a plain search backs up over a value that repeats
// its own head, which makes a 32,767-unit command line cost quadratic time.
std::optional<size_t> FindFirstWholeArgument(WideStringView text, WideStringView pattern) {
  if (pattern.empty()) return std::nullopt;
  // border[i]: length of the longest proper prefix of pattern[0..i] that is also its suffix.
  std::vector<size_t> border(pattern.size(), 0);
  for (size_t i = 1, k = 0; i < pattern.size(); ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = k;
  }
  for (size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != pattern[k]) k = border[k - 1];
    if (text[i] == pattern[k]) ++k;
    if (k < pattern.size()) continue;
    const size_t at = i + 1 - k;
    const size_t end = i + 1;
    if ((at == 0 || text[at - 1] == u' ') && (end == text.size() || text[end] == u' ')) return at;
    k = border[k - 1];  // overlapping matches may still start a whole argument
  }
  return std::nullopt;
}

// Erases the first whole-argument occurrence of `text` in `p`; the blanks
// around it and later occurrences stay.
void EraseFirstWholeArgument(WideString& p, const WideString& text) {
  if (const std::optional<size_t> at = FindFirstWholeArgument(p, text)) p.erase(*at, text.size());
}

}  // namespace

WideString ComposeEditorCommandLine(const WideString& rawCommandLine, const WideString& editorExePath,
                                    const WideString& launcherExeName, const OptionTable& options,
                                    const BuiltInSettings& settings) {
  WideString p = rawCommandLine;
  const int32_t e = settings.editorApiVersion;

  const WideString launcherArgument = u" -launcher=\"../" + launcherExeName + u"\"";

  if (e == settings.actualBinaryApiVersion) {
    if (const WideString* v = FindOption(options, u"actual_binary_api")) {
      EraseFirstWholeArgument(p, u"-actual_binary_api=" + *v);
    }
  }

  WideString apiVersionArgument;
  if (!FindOption(options, u"editor_api_version") && e >= 0) {
    apiVersionArgument = u" -editor_api_version=" + DecimalText(e) + u" ";
  }

  if (FindOption(options, u"file_path") && p.find(u"file_path") == WideString::npos) {
    p.insert(0, u"-file_path=");
  }

  if (e != settings.filePathApiVersion) {
    if (const WideString* v = FindOption(options, u"file_path")) {
      EraseFirstWholeArgument(p, u"-file_path=\"" + *v + u"\"");
    }
  }

  WideString fixedBlock;
  if (!FindOption(options, u"-test")) {
    fixedBlock = settings.ServerArgument() + u" " + settings.lobbyArgument + launcherArgument;
  }

  return editorExePath + u" " + fixedBlock + apiVersionArgument + settings.extraEditorArguments + u" " + p;
}
