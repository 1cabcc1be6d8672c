#pragma once

#include "base/result.h"
#include "base/wide_string.h"
#include "fs/folder_win.h"
#include "log/line_sink.h"

// The lines that say the deployment, its recovery or the stager refused to
// go through a link, each built here alone.

// "Linked directory not followed [<path>]", or for a link that stands where
// a file was listed, "Linked file not followed [<path>]".
void SayLinkNotFollowed(LineSink& say, const WideString& path, bool directory = true);

// When the walk stopped at a link (on the way, or at its end), says so,
// naming that step; whether it did.
bool SayIfLinked(LineSink& say, const fs::Walked& walked);

// When `folder`, opened at `path`, was refused as a link, says so; whether it did.
bool SayIfLinked(LineSink& say, const Result<fs::Folder>& folder, const WideString& path);
