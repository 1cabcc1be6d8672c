#pragma once

#include <cstdint>

#include "base/result.h"

// Why the file-system layer refused to act on an entry. A refused failure
// carries the refusal, for callers to branch on, beside a system code, for
// log lines to print (the number each has always printed).
namespace fs {

enum class Refusal : uint8_t {
  kNone,           // not a refusal: the platform's own failure
  kLink,           // a link stands in the way (at the name, or on the way to it)
  kChanged,        // not the object that was listed or opened: swapped, or moved meanwhile
  kAlias,          // the name reaches another entry of the same folder (an 8.3 alias)
  kUnaddressable,  // a name no ordinary Win32 path takes as it is (fs/names.h)
  kWrongKind,      // not the kind that belongs there: a folder for a file, a file for a folder, or neither
  kOtherNames,     // a file with other names where a file of one name belongs
  kNoFileNumber,   // the file system gives it no number, so it cannot be told from another
};

// The number each refusal prints by default.
inline constexpr ErrorCode kNotAReparsePoint = 4390;  // ERROR_NOT_A_REPARSE_POINT, borrowed
inline constexpr ErrorCode kInvalidName = 123;        // ERROR_INVALID_NAME
// A plain file with more than one name: ours alone (application codes carry
// bit 29, which the platform never sets).
inline constexpr ErrorCode kFileWithOtherNames = 0x20000000 | 1;

constexpr ErrorCode SystemCodeOf(Refusal why) {
  switch (why) {
    case Refusal::kNone:
      break;
    case Refusal::kLink:
    case Refusal::kChanged:
    case Refusal::kNoFileNumber:
      return kNotAReparsePoint;
    case Refusal::kAlias:
    case Refusal::kUnaddressable:
    case Refusal::kWrongKind:
      return kInvalidName;
    case Refusal::kOtherNames:
      return kFileWithOtherNames;
  }
  return kUnknownFailure;
}

// A refusal, printed as its usual number or, where the line has always
// printed another, as `code`.
inline Failure Refused(Refusal why) { return Failure{SystemCodeOf(why), why}; }
inline Failure Refused(Refusal why, ErrorCode code) { return Failure{code, why}; }

}  // namespace fs
