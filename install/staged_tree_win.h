#pragma once

#include <cstdint>
#include <map>

#include "base/wide_string.h"
#include "fs/folder_win.h"
#include "install/discard_win.h"
#include "log/line_sink.h"

// What a deployment leaves in the staged tree, and how it takes that out.
// It places most staged entries by renaming them out of the staged tree; the
// rest stay there when it is done with them: those it copied (as listed
// then) and those it refused. Whoever staged the update may still be writing
// (a stager that ignores the protocol), so only what is found unchanged is
// taken out: nothing written there meanwhile is lost.
class LeftInStaged {
 public:
  // The staged entry at `below` (its path below the staged tree,
  // fs::JoinBelow) was copied, as `entry` lists it, or refused.
  void Copied(const WideString& below, const fs::Entry& entry);
  void Refused(const WideString& below);

  // Whether `now`, found at `below` in `folder`, is what was left there,
  // unchanged (fs::IsAsListed), and for a folder with nothing else in it.
  bool Accounted(const fs::Folder& folder, const fs::Entry& now, const WideString& below) const;

 private:
  struct Left {
    bool refused = false;
    fs::Kind kind = fs::Kind::kFile;
    uint64_t fileId = 0;
    uint64_t size = 0;
    uint64_t writeTime = 0;
  };
  std::map<WideString, Left> left_;
};

// How the staged tree `leaf` of `parent` left after its deployment.
enum class TakenOut {
  kWhole,   // all of it left, into the batch
  kKept,    // it stays, holding what the deployment did not place
  kAsItIs,  // it could not be looked at: it stays as it is, said by the next start
};

// Takes what the deployment left in the staged tree `leaf` of `parent` out
// of it into the batch: the excluded entry `excluded`, and entries it copied
// or refused. When everything there is accounted for, the staged tree leaves
// whole, by one rename (so a name that no path takes goes along); otherwise
// each accounted top-level entry leaves on its own, and an entry that holds
// anything not accounted for (a stager still writing) stays staged, whole.
// A launcher killed meanwhile leaves whole top-level entries staged, which
// the next start deploys again unchanged.
TakenOut TakeOutDeployed(const fs::Folder& parent, WideStringView leaf, WideStringView excluded,
                         const LeftInStaged& left, DiscardBatch& batch, LineSink& say);
