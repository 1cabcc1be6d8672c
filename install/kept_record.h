#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/wide_string.h"

// The record a launcher leaves beside a staged update it kept after an
// incomplete deployment ("Update kept in [...]"), for whoever staged it:
// "<candidate>.kept", a few lines as the log file writes them (time, process
// id, debug line; UTF-8, CRLF): which launcher it was, the error line that
// said why, and the line that kept it. It goes when the update deploys, is
// published anew or is withdrawn. The stager prints it (--status); the
// installation is untrusted, so what it reads is bounded and made printable.

inline constexpr WideStringView kKeptRecordSuffix = u".kept";
// A record of ours is three log lines, each cut as the log cuts it.
inline constexpr size_t kKeptRecordMaxBytes = size_t{16} * 1024;
inline constexpr size_t kKeptRecordMaxLines = 8;

// The lines of a record as read back, safe to print one a line: split at
// line ends, empty lines dropped, at most kKeptRecordMaxLines; every control
// character (C0, DEL, C1) inside a line becomes a blank, so no byte of the
// file can forge a line of its own or steer a terminal.
std::vector<std::string> KeptRecordLines(std::string_view record);
