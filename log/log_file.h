#pragma once

#include <cstdint>
#include <string>

#include "base/wide_string.h"

// The log file keeps every debugger line of every launch, stamped, for a
// support engineer who was not watching when it ran.

// Past this size the file is set aside as the older file before a start's
// first line: a start's lines stay together in one file, its start line first.
inline constexpr uint64_t kLogFileRotateBytes = uint64_t{1024} * 1024;
// Past this size the file is set aside even in the middle of a start (one that
// deploys a huge update), so that the log never fills a disk.
inline constexpr uint64_t kLogFileHardLimitBytes = uint64_t{16} * 1024 * 1024;

// A local time, to the millisecond.
struct LogStamp {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// "2026-12-17 00:12:57.123 [4242] " + the debugger line in UTF-8, its own line
// end replaced by "\r\n" (a line break inside it becomes a blank). Units that are not UTF-16 (a lone surrogate) become
// U+FFFD, so the file stays valid UTF-8.
std::string LogFileLine(const LogStamp& stamp, uint32_t processId, WideStringView debugLine);
