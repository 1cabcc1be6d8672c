#pragma once

#include <functional>
#include <unordered_map>
#include <vector>

#include "base/wide_string.h"

// Option name (ASCII lower case) -> value. Names are unique; the last
// occurrence on a command line wins.
using OptionTable = std::unordered_map<WideString, WideString>;

// Whether the file system knows the path (file or directory alike).
using PathExistsFn = std::function<bool(const WideString&)>;

// Blank-separated tokens; double quotes toggle quoting and stay in the tokens.
std::vector<WideString> SplitCommandLine(WideStringView text, bool skipFirstToken);

// Fills `table` from `text`. A first token that names an existing path is
// filed under "file_path".
void ParseCommandLine(WideStringView text, bool skipFirstToken, OptionTable& table, const PathExistsFn& pathExists);

// The process-wide table: filled once by the launch, read afterwards.
OptionTable& GetOptionTable();

// Value of `name`, or nullptr when the table does not hold the key.
const WideString* FindOption(const OptionTable& table, WideStringView name);
