#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/folder_win.h"
#include "install/kept_record.h"

// The record of a kept update (install/kept_record.h), through the
// file-system layer. `parent` is the folder that holds the candidate
// `candidateLeaf`.

// Writes the record afresh: `debugLines`, each stamped as the log file
// stamps it. Best effort: a record that cannot be written changes nothing
// of the deployment, and says nothing.
void WriteKeptRecord(const fs::Folder& parent, WideStringView candidateLeaf, const std::vector<WideString>& debugLines);

// Removes the record, if any (a missing record is no failure).
Result<void> RemoveKeptRecord(const fs::Folder& parent, WideStringView candidateLeaf);

// The record's lines, printable (KeptRecordLines); ERROR_FILE_NOT_FOUND when
// there is none, refused when it is no plain file, ERROR_FILE_TOO_LARGE past
// kKeptRecordMaxBytes.
Result<std::vector<std::string>> ReadKeptRecord(const fs::Folder& parent, WideStringView candidateLeaf);
