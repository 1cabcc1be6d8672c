#include "install/paths.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// The platform strips trailing dots and blanks from a name, so a component
// made of nothing else collapses to "." or "..".
bool CollapsesToDots(WideStringView component) {
  for (const char16_t c : component) {
    if (c != u'.' && c != u' ') return false;
  }
  return true;
}

}  // namespace

WideString LauncherExeNameFromModulePath(const WideString& modulePath) {
  const size_t slash = modulePath.rfind(u'\\');
  return slash == WideString::npos ? modulePath : modulePath.substr(slash + 1);
}

WideString InstallDirFromModulePath(const WideString& modulePath) {
  const size_t slash = modulePath.rfind(u'\\');
  return slash == WideString::npos ? modulePath : modulePath.substr(0, slash);
}

WideString GameRootFromInstallDir(const WideString& installDir, const BuiltInSettings& settings) {
  return installDir + u"\\" + settings.platformDirName;
}

WideString EditorExePathFromGameRoot(const WideString& gameRoot, const BuiltInSettings& settings) {
  return gameRoot + u"\\" + settings.editorExeName;
}

bool IsAcceptableBinaryValue(WideStringView b) {
  if (b.empty()) return false;
  if (b.find_first_of(u"*?:") != WideStringView::npos) return false;
  bool anyComponent = false;
  size_t start = 0;
  for (size_t i = 0; i <= b.size(); ++i) {
    if (i < b.size() && !IsSeparator(b[i])) continue;
    const WideStringView component = b.substr(start, i - start);
    start = i + 1;
    if (component.empty()) continue;  // doubled or leading/trailing separator
    if (CollapsesToDots(component)) return false;
    anyComponent = true;
  }
  return anyComponent;
}

UpdateSourceCandidates UpdateSourceCandidatesFromGameRoot(const WideString& gameRoot,
                                                          const WideString& binaryValue,
                                                          const BuiltInSettings& settings) {
  const WideString b = IsAcceptableBinaryValue(binaryValue) ? binaryValue : WideString(u"\\win");
  const WideString base = gameRoot + u"\\Update\\" + settings.serverHost;
  return {base + u"_test" + b, base + b};
}

WideString FontsSourceDirFrom(const WideString& updateSourceDir, const BuiltInSettings& settings) {
  return updateSourceDir + u"\\update\\" + settings.serverHost + u"\\res\\fonts";
}

WideString FontsTargetDirFrom(const WideString& gameRoot, const BuiltInSettings& settings) {
  return gameRoot + u"\\update\\" + settings.serverHost + u"\\res\\fonts";
}

WideString VersionDirPrefixFrom(const WideString& installDir) {
  return installDir + u"\\version-";
}
