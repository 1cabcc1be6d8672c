#include "install/launcher_host_win.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "install/paths.h"
#include "win/wide.h"

namespace {

// A version resource is a few KiB; anything far larger is not one of ours.
constexpr DWORD kMostVersionBytes = 64 * 1024;
// A host is at most 253 units (install/paths.h); a longer text is cut and
// then refused as a whole, never read on.
constexpr UINT kMostValueUnits = 254;

bool EndsWithExe(WideStringView name) {
  if (name.size() < 4) return false;
  const WideStringView tail = name.substr(name.size() - 4);
  return tail[0] == u'.' && (tail[1] | 0x20) == u'e' && (tail[2] | 0x20) == u'x' && (tail[3] | 0x20) == u'e';
}

// The value `name` of the executable's version resource (the block every
// executable of ours writes, US English, UTF-16), if it has one.
std::optional<WideString> VersionValue(const std::vector<char>& resource, const wchar_t* name) {
  void* value = nullptr;
  UINT units = 0;
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(resource.data(), query.c_str(), &value, &units) || value == nullptr) return std::nullopt;
  // The count is the file's word: the text ends at its first terminator, at
  // the bound, or at the end of the resource, whichever comes first.
  const char* at = static_cast<const char*>(value);
  const char* end = resource.data() + resource.size();
  if (at < resource.data() || at >= end) return std::nullopt;
  const size_t inResource = static_cast<size_t>(end - at) / sizeof(char16_t);
  const size_t most = std::min<size_t>({units, kMostValueUnits, inResource});
  WideString result;
  for (size_t unit = 0; unit < most; ++unit) {
    char16_t c;
    std::memcpy(&c, at + unit * sizeof(char16_t), sizeof c);
    if (c == u'\0') break;
    result += c;
  }
  return result;
}

// The launcher's version resource, read by path: version.dll has no call
// that reads through a handle. The host read is checked before it is used,
// so a file swapped meanwhile can only choose another plain folder name.
std::optional<std::vector<char>> VersionResource(const WideString& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(AsWcstr(path), &ignored);
  if (size == 0 || size > kMostVersionBytes) return std::nullopt;
  std::vector<char> resource(size);
  if (!GetFileVersionInfoW(AsWcstr(path), 0, size, resource.data())) return std::nullopt;
  return resource;
}

}  // namespace

Result<std::vector<LauncherAtTop>> LaunchersAtTop(const fs::Folder& install) {
  Result<std::vector<fs::Entry>> entries = install.List(fs::Probe::kOpen);
  if (!entries) return Failure{entries.error()};
  std::vector<LauncherAtTop> launchers;
  for (const fs::Entry& entry : *entries) {
    if (!entry.IsPlainFile() || !EndsWithExe(entry.name)) continue;
    const WideString path = install.PathOf(entry.name);
    const std::optional<std::vector<char>> resource = VersionResource(path);
    if (!resource || VersionValue(*resource, L"InternalName") != WideString(u"launcher")) continue;
    const std::optional<WideString> host = VersionValue(*resource, L"ServerHost");
    LauncherAtTop launcher{path, std::nullopt, host.has_value()};
    if (host && IsPlainHostName(*host)) launcher.host = *host;
    launchers.push_back(std::move(launcher));
  }
  return launchers;
}
