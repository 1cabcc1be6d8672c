#pragma once

#include <cstdint>

#include "base/wide_string.h"

// A running editor publishes a one-byte state in a shared-memory block named
// after the launcher's executable file, so a renamed launcher reads a block
// of its own.
WideString EditorStateChannelName(const WideString& launcherExeName);

// The state byte is signed: 0xFF reads as -1 and 0x80 as -128.
int8_t EditorStateFromByte(unsigned char byte);

// States 'A' to 'z' (65..122, the six signs between 'Z' and 'a' included)
// tell the launcher to leave the editor's processes alone.
bool StateAllowsCleanup(int8_t state);
