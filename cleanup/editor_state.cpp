/*
 * Names the state block and judges its byte: 0x80 to 0xFF turn negative, below 65, and so allow
 * cleanup.
 */
#include "cleanup/editor_state.h"

WideString EditorStateChannelName(const WideString& launcherExeName) { return u"ORV_EditorState-" + launcherExeName; }

int8_t EditorStateFromByte(unsigned char byte) { return static_cast<int8_t>(byte); }

bool StateAllowsCleanup(int8_t state) { return state < 65 || state > 122; }
