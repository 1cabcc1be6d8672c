/*
 * Turns a raw command line into the option table: the text is cut at unquoted blanks, then each
 * token loses its quotes and is split into name and value. Parsing folds ASCII capitals in names
 * but lookup does not, so FindOption needs a lower-case name.
 */
#include "options/options.h"

#include <algorithm>

namespace {

void FoldAsciiCapitals(WideString& name) {
  for (char16_t& c : name) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
}

}  // namespace

std::vector<WideString> SplitCommandLine(WideStringView text, bool skipFirstToken) {
  std::vector<WideString> tokens;
  bool quoting = false;
  bool skipNext = skipFirstToken;
  size_t start = WideStringView::npos;
  auto close = [&](size_t end) {
    if (skipNext) {
      skipNext = false;
    } else {
      tokens.emplace_back(text.substr(start, end - start));
    }
    start = WideStringView::npos;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A quote also opens a token, so a lone pair of quotes yields one that is empty once
    // ParseCommandLine strips it.
    if (c == u'"') quoting = !quoting;
    if (c != u' ' || quoting) {
      if (start == WideStringView::npos) start = i;
    } else if (start != WideStringView::npos) {
      close(i);
    }
  }
  // The last token has no blank after it; an unclosed quote runs to here too.
  if (start != WideStringView::npos) close(text.size());
  return tokens;
}

void ParseCommandLine(WideStringView text, bool skipFirstToken, OptionTable& table, const PathExistsFn& pathExists) {
  std::vector<WideString> tokens = SplitCommandLine(text, skipFirstToken);
  for (WideString& token : tokens) {
    token.erase(std::remove(token.begin(), token.end(), u'"'), token.end());
  }
  for (size_t i = 0; i < tokens.size(); ++i) {
    WideString token = tokens[i];
    // The inserted = comes first, so a path holding its own = stays whole as the value.
    if (i == 0 && pathExists && pathExists(token)) token.insert(0, u"-file_path=");
    if (!token.empty() && token.front() == u'-') token.erase(0, 1);

    WideString name;
    WideString value;
    if (token.size() <= 1) {
      name = token;
    } else if (const size_t eq = token.find(u'='); eq != WideString::npos) {
      name = token.substr(0, eq);
      value = token.substr(eq + 1);
    } else {
      name = token;
      // A bare flag is its own value: -Wait stores wait with value Wait, since only the name is
      // folded.
      value = token;
    }
    FoldAsciiCapitals(name);
    table[std::move(name)] = std::move(value);
  }
}

OptionTable& GetOptionTable() {
  static OptionTable table;
  return table;
}

const WideString* FindOption(const OptionTable& table, WideStringView name) {
  const auto it = table.find(WideString(name));
  return it == table.end() ? nullptr : &it->second;
}
