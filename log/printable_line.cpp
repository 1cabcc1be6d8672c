/*
 * Makes one line of a text: trailing line ends go, control characters and Unicode separators
 * inside become visible codes, and one \n closes it.
 */
#include "log/printable_line.h"

namespace {

bool ShownByCode(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

}  // namespace

WideString PrintableLine(WideStringView text) {
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.remove_suffix(1);
  WideString printable;
  for (const char16_t c : text) {
    if (c == u'\n') {
      printable += u"<LF>";
    } else if (c == u'\r') {
      printable += u"<CR>";
    } else if (c == u'\t') {
      printable += u"<TAB>";
    } else if (ShownByCode(c)) {
      constexpr char16_t kHex[] = u"0123456789ABCDEF";
      printable += u"<U+";
      // Highest four bits first, always four digits: 0x1B gives 0, 0, 1, B, so <U+001B>.
      for (int shift = 12; shift >= 0; shift -= 4) printable += kHex[(c >> shift) & 0xF];
      printable += u">";
    } else {
      printable += c;
    }
  }
  return printable + u"\n";
}
