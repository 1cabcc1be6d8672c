/*
 * Logs refused links: the walk check hands its folder and stopping step to the folder check, which
 * uses the directory wording.
 */
#include "install/refusal_lines_win.h"

void SayLinkNotFollowed(LineSink& say, const WideString& path, bool directory) {
  say.Error(directory ? u"Linked directory not followed [%s]" : u"Linked file not followed [%s]", path);
}

bool SayIfLinked(LineSink& say, const fs::Walked& walked) { return SayIfLinked(say, walked.folder, walked.stoppedAt); }

// Any other failure also returns false, without a line, and is left to the caller.
bool SayIfLinked(LineSink& say, const Result<fs::Folder>& folder, const WideString& path) {
  if (folder || folder.refusal() != fs::Refusal::kLink) return false;
  SayLinkNotFollowed(say, path);
  return true;
}
