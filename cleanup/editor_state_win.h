#pragma once

// Whether a running editor's published state allows the stale-process
// cleanup: the block "ORV_EditorState-" + the launcher's file name, absent or
// unreadable, or a first byte outside 65..122.
bool EditorStateAllowsCleanup();
