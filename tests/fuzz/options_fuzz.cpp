// Parses a fuzzed command line and composes the editor's command line from it.
// Input: one control byte (bit 0: the first token exists on disk; bits 1-6:
// the three API versions; bit 7: extra editor arguments), one byte whose bit 0
// asks for skipFirstToken in the split check, then the command-line text.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/command_line.h"
#include "options/options.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

const WideString kExe = u"C:\\Program Files\\ORV\\Win\\ORVGame";
const WideString kLauncher = u"start.exe";

// E == A erases "-actual_binary_api=", E != F erases a quoted file path,
// E >= 0 adds the API-version argument: every combination is reachable.
BuiltInSettings SettingsFrom(uint8_t control) {
  static const int32_t kVersions[] = {-1, 0, 7, -1};
  BuiltInSettings s;
  s.serverHost = u"studio.example";
  s.editorApiVersion = kVersions[control >> 1 & 3];
  s.actualBinaryApiVersion = kVersions[control >> 3 & 3];
  s.filePathApiVersion = kVersions[control >> 5 & 3];
  if (control & 0x80) s.extraEditorArguments = u"-x=\"1\" ";
  return s;
}

bool Contains(WideStringView text, WideStringView part) {
  return std::search(text.begin(), text.end(), part.begin(), part.end()) != text.end();
}

// `text` without the first occurrence of `part` that is a whole argument
// (bounded by the text's ends or blanks); unchanged when it has none. A plain
// scan of every position: the composition's linear-time search must agree.
WideString EraseFirstWholeArgument(WideStringView text, WideStringView part) {
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    if (text.substr(at, part.size()) != part) continue;
    const size_t end = at + part.size();
    if ((at == 0 || text[at - 1] == u' ') && (end == text.size() || text[end] == u' ')) {
      return WideString(text.substr(0, at)) + WideString(text.substr(end));
    }
  }
  return WideString(text);
}

// What is put in front of a line that names a document but not "file_path".
const WideString kFilePathPrefix = u"-file_path=";

// Tokens stand in the text in order, non-empty, separated by blanks alone;
// a blank inside a token always follows an odd number of its quotes.
void CheckTokens(WideStringView text, const std::vector<WideString>& tokens) {
  size_t at = 0;
  for (const WideString& token : tokens) {
    FUZZ_CHECK(!token.empty(), text);
    while (at < text.size() && text[at] == u' ') ++at;
    FUZZ_CHECK(text.substr(at, token.size()) == token, text);
    size_t quotes = 0;
    for (const char16_t c : token) {
      if (c == u'"') ++quotes;
      if (c == u' ') FUZZ_CHECK(quotes % 2 == 1, text);
    }
    at += token.size();
    FUZZ_CHECK(at == text.size() || (text[at] == u' ' && quotes % 2 == 0), text);
  }
  while (at < text.size() && text[at] == u' ') ++at;
  FUZZ_CHECK(at == text.size(), text);
}

void CheckTable(WideStringView text, const OptionTable& table, size_t tokenCount) {
  FUZZ_CHECK(table.size() <= tokenCount, text);
  FUZZ_CHECK((tokenCount == 0) == table.empty(), text);
  for (const auto& [name, value] : table) {
    FUZZ_CHECK(std::none_of(name.begin(), name.end(), [](char16_t c) { return c >= u'A' && c <= u'Z'; }), text);
    FUZZ_CHECK(name.find(u'"') == WideString::npos && value.find(u'"') == WideString::npos, text);
    // Only the short token "=" (or "-=") yields a name holding "=".
    FUZZ_CHECK(name == u"=" || name.find(u'=') == WideString::npos, text);
  }
}

// What the editor gets, checked without composing it again: the line is the
// editor's path and a block that depends only on the options (the same as
// for an empty launcher line), then the launcher's own line. Where one rule
// alone applies, the plain whole-argument scan above says what that rule
// leaves; in any case the passed-on text never grows by more than the
// "-file_path=" put in front of it.
void CheckComposition(const WideString& raw, const OptionTable& table, const BuiltInSettings& s) {
  const WideString composed = ComposeEditorCommandLine(raw, kExe, kLauncher, table, s);
  FUZZ_CHECK(composed.starts_with(kExe + u" "), raw);
  const WideString empty = ComposeEditorCommandLine(u"", kExe, kLauncher, table, s);
  FUZZ_CHECK(composed.size() <= empty.size() + raw.size(), raw);

  const auto actual = table.find(u"actual_binary_api");
  const auto filePath = table.find(u"file_path");
  const bool erasesActual = actual != table.end() && s.editorApiVersion == s.actualBinaryApiVersion;
  if (filePath == table.end()) {
    // No document: the line is passed on whole, or without its first whole
    // "-actual_binary_api=<value>" when that is erased.
    const WideString passed =
        erasesActual ? EraseFirstWholeArgument(raw, u"-actual_binary_api=" + actual->second) : raw;
    FUZZ_CHECK(composed == empty + passed, raw);
    return;
  }
  if (erasesActual || !Contains(raw, u"file_path")) return;
  // A document, and a line that names "file_path" already: nothing is put in
  // front; the first whole quoted "-file_path=" argument goes when the file
  // path API differs, else the line is passed on whole.
  const WideString passed = s.editorApiVersion != s.filePathApiVersion
                                ? EraseFirstWholeArgument(raw, u"-file_path=\"" + filePath->second + u"\"")
                                : raw;
  FUZZ_CHECK(composed.ends_with(u" " + passed), raw);
  FUZZ_CHECK(composed.size() == empty.size() - kFilePathPrefix.size() + passed.size(), raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const uint8_t control = input.Byte();
  const bool skipFirst = input.Byte() & 1;
  const WideString raw = input.Text();
  const bool firstTokenExists = control & 1;
  const BuiltInSettings settings = SettingsFrom(control);

  const std::vector<WideString> tokens = SplitCommandLine(raw, false);
  CheckTokens(raw, tokens);
  if (skipFirst) {
    const std::vector<WideString> rest = SplitCommandLine(raw, true);
    FUZZ_CHECK(tokens.empty() ? rest.empty() : std::equal(rest.begin(), rest.end(), tokens.begin() + 1, tokens.end()),
               raw);
  }

  // The existence test is asked once, about the first token without quotes.
  std::vector<WideString> asked;
  OptionTable table;
  ParseCommandLine(raw, false, table, [&](const WideString& path) {
    asked.push_back(path);
    return firstTokenExists;
  });
  if (tokens.empty()) {
    FUZZ_CHECK(asked.empty(), raw);
  } else {
    WideString first = tokens.front();
    std::erase(first, u'"');
    FUZZ_CHECK(asked.size() == 1 && asked.front() == first, raw);
    if (firstTokenExists) FUZZ_CHECK(table.contains(u"file_path"), raw);
  }
  CheckTable(raw, table, tokens.size());
  CheckComposition(raw, table, settings);
  return 0;
}
