#include "launcher/command_line.h"

namespace {

// Erases the first occurrence of `text` in `p`; later ones stay.
void EraseFirst(WideString& p, const WideString& text) {
  if (const size_t at = p.find(text); at != WideString::npos) p.erase(at, text.size());
}

WideString Decimal(int32_t value) {
  const std::string narrow = std::to_string(value);
  return WideString(narrow.begin(), narrow.end());
}

}  // namespace

WideString ComposeEditorCommandLine(const WideString& rawCommandLine,
                                    const WideString& editorExePath,
                                    const WideString& launcherExeName,
                                    const OptionTable& options,
                                    const BuiltInSettings& settings) {
  WideString p = rawCommandLine;
  const int32_t e = settings.editorApiVersion;

  const WideString launcherArgument = u" -launcher=\"../" + launcherExeName + u"\"";

  if (e == settings.actualBinaryApiVersion) {
    if (const WideString* v = FindOption(options, u"actual_binary_api")) {
      EraseFirst(p, u"-actual_binary_api=" + *v);
    }
  }

  WideString apiVersionArgument;
  if (!FindOption(options, u"editor_api_version") && e >= 0) {
    apiVersionArgument = u" -editor_api_version=" + Decimal(e) + u" ";
  }

  if (FindOption(options, u"file_path") && p.find(u"file_path") == WideString::npos) {
    p.insert(0, u"-file_path=");
  }

  if (e != settings.filePathApiVersion) {
    if (const WideString* v = FindOption(options, u"file_path")) {
      EraseFirst(p, u"-file_path=\"" + *v + u"\"");
    }
  }

  WideString fixedBlock;
  if (!FindOption(options, u"-test")) {
    fixedBlock = settings.ServerArgument() + u" " + settings.lobbyArgument + launcherArgument;
  }

  return editorExePath + u" " + fixedBlock + apiVersionArgument +
         settings.extraEditorArguments + u" " + p;
}
