/*
 * Sorts entry names by spelling alone, without touching the disk. ClassifyName lets the first
 * matching test decide: unusable characters, then a trailing dot or blank, then a device name
 * compared ignoring ASCII case.
 */
#include "fs/names.h"

#include <algorithm>
#include <array>

namespace {

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsIgnoringAsciiCase(WideStringView a, WideStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// COM and LPT take a digit, or one of the superscripts 1 to 3.
bool IsPortSuffix(char16_t c) { return (c >= u'0' && c <= u'9') || c == u'\u00B9' || c == u'\u00B2' || c == u'\u00B3'; }

bool IsDeviceName(WideStringView base) {
  constexpr std::array<WideStringView, 6> kDevices = {u"con", u"prn", u"aux", u"nul", u"conin$", u"conout$"};
  for (const WideStringView device : kDevices) {
    if (EqualsIgnoringAsciiCase(base, device)) return true;
  }
  // "com1" and "LPT9" pass, "com" and "com10" fail on length; the size test also keeps base[3] in
  // range.
  if (base.size() != 4 || !IsPortSuffix(base[3])) return false;
  return EqualsIgnoringAsciiCase(base.substr(0, 3), u"com") || EqualsIgnoringAsciiCase(base.substr(0, 3), u"lpt");
}

}  // namespace

bool IsForbiddenNameCharacter(char16_t c) {
  return c < u' ' || WideStringView(u"\"*/:<>?\\|").find(c) != WideStringView::npos;
}

NameForm ClassifyName(WideStringView name) {
  // Rejecting the empty name here keeps back() below valid. "a?." is already kNoPath, despite its
  // trailing dot.
  if (name.empty() || std::any_of(name.begin(), name.end(), IsForbiddenNameCharacter)) return NameForm::kNoPath;
  if (name.back() == u'.' || name.back() == u' ') return NameForm::kAsIsOnly;
  // The device test looks at the part before the first dot, trailing blanks dropped.
  WideStringView base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  // "aux .tar.gz" is cut to "aux", a device; ".con" leaves an empty base and stays kPlain.
  return IsDeviceName(base) ? NameForm::kAsIsOnly : NameForm::kPlain;
}
