#include "install/published_mark.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

void Mix(uint64_t& hash, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * kFnvPrime;
}

std::string Hex(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string PublishedMark(uint64_t folderId, std::vector<PublishedEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const PublishedEntry& a, const PublishedEntry& b) { return a.path < b.path; });
  // A 64-bit FNV-1a of every entry in turn: its kind, its path (ended by a
  // zero unit, so no two paths run together) and its numbers.
  uint64_t digest = kFnvOffset;
  for (const PublishedEntry& entry : entries) {
    Mix(digest, entry.directory ? 'd' : 'f', 1);
    for (const char16_t unit : entry.path) Mix(digest, unit, 2);
    Mix(digest, 0, 2);
    Mix(digest, entry.fileId, 8);
    if (entry.directory) continue;
    Mix(digest, entry.size, 8);
    Mix(digest, entry.writeTime, 8);
    Mix(digest, entry.changeTime, 8);
  }
  return "ORV published whole 1\nfolder " + Hex(folderId) + "\nentries " + std::to_string(entries.size()) +
         "\ndigest " + Hex(digest) + "\n";
}
