#include "cleanup/editor_state_win.h"

#include <windows.h>

#include <cstdint>

#include "cleanup/editor_state.h"
#include "install/paths_win.h"
#include "log/log_win.h"
#include "win/owned.h"
#include "win/wide.h"

bool EditorStateAllowsCleanup() {
  const WideString name = EditorStateChannelName(GetLauncherExeName());
  UniqueHandle mapping(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, AsWcstr(name)));
  if (!mapping) {
    const DWORD err = GetLastError();
    // No editor runs: the usual case, so not an error.
    LogInfo(u"Could not open file mapping object:  lpName[%s] errorCode[%d]", name, err);
    return true;
  }
  UniqueView view(MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view) {
    const DWORD err = GetLastError();
    LogError(u"Could not map view of file: lpName[%s] errorCode[%d]", name, err);
    return true;
  }
  // The editor may write the byte at any time; one plain read sees its latest value.
  const int8_t state = EditorStateFromByte(*static_cast<const unsigned char*>(view.get()));
  LogInfo(u"Current ORV_EditorState = [%d]", int32_t{state});
  return StateAllowsCleanup(state);
}
