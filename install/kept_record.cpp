/*
 * Splits a record into non-empty lines, with control characters turned into blanks and other bytes
 * kept as they are.
 */
#include "install/kept_record.h"

std::vector<std::string> KeptRecordLines(std::string_view record) {
  std::vector<std::string> lines;
  std::string line;
  const auto finish = [&] {
    // Skipping empty lines makes "\r\n" one break; lines beyond the limit are dropped, so the
    // earliest stay.
    if (!line.empty() && lines.size() < kKeptRecordMaxLines) lines.push_back(line);
    line.clear();
  };
  for (size_t at = 0; at < record.size(); ++at) {
    const unsigned char byte = static_cast<unsigned char>(record[at]);
    if (byte == '\n' || byte == '\r') {
      finish();
    } else if (byte < 0x20 || byte == 0x7F) {
      line += ' ';
    } else if (byte == 0xC2 && at + 1 < record.size() && static_cast<unsigned char>(record[at + 1]) >= 0x80 &&
               static_cast<unsigned char>(record[at + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, in UTF-8.
      line += ' ';
      // Steps over the second byte, so the pair C2 85 gives one blank.
      ++at;
    } else {
      line += static_cast<char>(byte);
    }
  }
  finish();
  return lines;
}
