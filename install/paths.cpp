#include "install/paths.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fs/names.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

size_t LastSeparator(WideStringView text) { return text.find_last_of(u"\\/"); }

}  // namespace

WideStringView Location::parent() const {
  const size_t cut = LastSeparator(text_);
  return cut == WideString::npos ? WideStringView() : WideStringView(text_).substr(0, cut);
}

WideStringView Location::leaf() const {
  const size_t cut = LastSeparator(text_);
  return cut == WideString::npos ? WideStringView(text_) : WideStringView(text_).substr(cut + 1);
}

Location Location::Then(WideStringView more) const {
  return Location(text_.empty() ? WideString(more) : text_ + u"\\" + WideString(more));
}

WideString LauncherExeNameFromModulePath(const WideString& modulePath) {
  const size_t slash = modulePath.rfind(u'\\');
  return slash == WideString::npos ? modulePath : modulePath.substr(slash + 1);
}

WideString InstallDirFromModulePath(const WideString& modulePath) {
  const size_t slash = modulePath.rfind(u'\\');
  return slash == WideString::npos ? modulePath : modulePath.substr(0, slash);
}

WideString GameRootFromInstallDir(const WideString& installDir, WideStringView platformDirName) {
  return installDir + u"\\" + WideString(platformDirName);
}

WideString EditorExePathFromGameRoot(const WideString& gameRoot, WideStringView editorExeName) {
  return gameRoot + u"\\" + WideString(editorExeName);
}

std::optional<WideString> AcceptedBinaryValue(WideStringView b, const SameFileNameFn& sameName) {
  WideString accepted;
  std::vector<WideStringView> components;
  size_t i = 0;
  while (i < b.size()) {
    if (IsSeparator(b[i])) {
      // A run of separators counts as its first one; none is kept at the end.
      const char16_t separator = b[i];
      while (i < b.size() && IsSeparator(b[i])) ++i;
      if (i < b.size()) accepted += separator;
      continue;
    }
    size_t end = i;
    while (end < b.size() && !IsSeparator(b[end])) ++end;
    const WideStringView component = b.substr(i, end - i);
    // "." and ".." end in a dot, so they are refused with the other names
    // that resolve elsewhere; wildcards, ":" and control characters too.
    if (!IsAddressableName(component)) return std::nullopt;
    components.push_back(component);
    accepted += component;
    i = end;
  }
  if (components.empty()) return std::nullopt;
  // The fonts are installed in <update folder>\res\fonts: a value that goes
  // below the update folder into "res" names that tree, its parent or a part of it.
  if (IsSeparator(accepted.front()) && sameName(components[0], u"res") &&
      (components.size() == 1 || sameName(components[1], u"fonts"))) {
    return std::nullopt;
  }
  return accepted;
}

UpdateCandidates UpdateCandidatesBelowGameRoot(const WideString& binaryValue, WideStringView serverHost,
                                               const SameFileNameFn& sameName) {
  const WideString b = AcceptedBinaryValue(binaryValue, sameName).value_or(u"\\win");
  const WideString base = u"Update\\" + WideString(serverHost);
  return {Location(base + u"_test" + b), Location(base + b)};
}

UpdateSourceCandidates UpdateSourceCandidatesFromGameRoot(const WideString& gameRoot, const WideString& binaryValue,
                                                          WideStringView serverHost, const SameFileNameFn& sameName) {
  const UpdateCandidates below = UpdateCandidatesBelowGameRoot(binaryValue, serverHost, sameName);
  return {below.test.Below(gameRoot), below.production.Below(gameRoot)};
}

Location FontsBelow(WideStringView serverHost) {
  return Location(u"update\\" + WideString(serverHost) + u"\\res\\fonts");
}

WideString FontsSourceDirFrom(const WideString& updateSourceDir, WideStringView serverHost) {
  return FontsBelow(serverHost).Below(updateSourceDir);
}

WideString FontsTargetDirFrom(const WideString& gameRoot, WideStringView serverHost) {
  return FontsBelow(serverHost).Below(gameRoot);
}

WideString DiscardFolderFrom(const WideString& gameRoot) { return DiscardFolderBelowGameRoot().Below(gameRoot); }

WideString DeploymentLockNameFrom(WideStringView upperCaseGameRoot) {
  // A path holds backslashes, which name kernel namespaces, and may be longer
  // than an object name: the name carries a 64-bit FNV-1a hash of it instead.
  uint64_t hash = 14695981039346656037ull;
  for (const char16_t unit : upperCaseGameRoot) {
    for (const uint64_t byte : {uint64_t{unit} & 0xFF, uint64_t{unit} >> 8}) {
      hash = (hash ^ byte) * 1099511628211ull;
    }
  }
  WideString name = u"ORV_Deploy-";
  for (int shift = 60; shift >= 0; shift -= 4) name += u"0123456789abcdef"[(hash >> shift) & 0xF];
  return name;
}

WideString VersionDirPrefixFrom(const WideString& installDir) { return installDir + u"\\version-"; }

bool IsPlainHostName(WideStringView host) {
  if (host.empty() || host.size() > 253) return false;
  bool labelStart = true;
  for (const char16_t c : host) {
    if (c == u'.') {
      if (labelStart) return false;
      labelStart = true;
      continue;
    }
    const bool plain =
        (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
    if (!plain) return false;
    labelStart = false;
  }
  // A trailing dot is dropped by Win32 paths: another folder than the text.
  return !labelStart;
}
