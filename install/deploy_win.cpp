#include "install/deploy_win.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "fs/folder_win.h"
#include "install/deployment_lock_win.h"
#include "install/kept_record_win.h"
#include "install/overlay_win.h"
#include "install/refusal_lines_win.h"
#include "install/replacement_win.h"
#include "install/staged_tree_win.h"
#include "res/version.h"
#include "win/step_trace.h"

namespace {

constexpr WideStringView kExcludedName = u"update";

// The deployment's sink: the caller's, remembering the last error line as
// the debugger sees it, for the record of an update it keeps.
class KeptReason final : public LineSink {
 public:
  explicit KeptReason(LineSink& to) : to_(to) {}
  void Line(LogLevel level, WideStringView format, std::span<const FormatArg> args) override {
    if (level == LogLevel::kError) last_ = FormatLogLine(level, format, args);
    to_.Line(level, format, args);
  }
  void Burst(bool begin) override { to_.Burst(begin); }
  const WideString& last() const { return last_; }

 private:
  LineSink& to_;
  WideString last_;
};

// Where the staged update lies: the folder that holds it, opened once step
// by step below the platform folder, its name there, and its path in lines.
struct StagedPlace {
  Result<fs::Folder> parent;
  WideStringView leaf;
  WideString path;
};

// Says that the update stays staged for the next start, and leaves beside it
// the record of why (install/kept_record.h), which adds no line of its own.
void KeepUpdate(const StagedPlace& place, KeptReason& say) {
  const WideString why = say.last();
  say.Error(u"Update kept in [%s]: deployment incomplete", place.path);
  std::vector<WideString> record{u"[Info] Launcher " ORV_PRODUCT_VERSION_TEXT};
  if (!why.empty()) record.push_back(why);
  record.push_back(say.last());
  if (place.parent) WriteKeptRecord(*place.parent, place.leaf, record);
}

// The folders a deployment lays over each other, each opened step by step
// below the installation's root: a staged tree, its fonts or their target
// reached through a link are not ours to deploy or delete. While open, the
// staged tree cannot be renamed; the take-out needs it closed.
struct Trees {
  Result<fs::Folder> staged;  // held: nobody renames it or puts a link in its place meanwhile
  Result<fs::Folder> fontsSource = Failure{ERROR_FILE_NOT_FOUND};
  Result<fs::Folder> fontsTarget = Failure{ERROR_FILE_NOT_FOUND};
  bool fontsLinked = false;  // the fonts through a link stay where they are: the line said why
};

Trees OpenTrees(const fs::Folder& root, const Result<fs::Folder>& parent, WideStringView leaf, const Location& fonts,
                LineSink& say) {
  fs::Walked staged = parent ? parent->Walk(leaf, false, fs::Folder::Sharing::kHeld) : fs::Walked{parent.failure(), {}};
  Trees trees{std::move(staged.folder)};
  if (SayIfLinked(say, trees.staged, staged.stoppedAt)) return trees;
  fs::Walked fontsSource =
      trees.staged ? trees.staged->Walk(fonts.text(), false) : fs::Walked{trees.staged.failure(), {}};
  SayIfLinked(say, fontsSource);
  trees.fontsSource = std::move(fontsSource.folder);
  TraceStep("deploy: staged tree looked up");
  fs::Walked fontsTarget = root.Walk(fonts.text(), true);
  trees.fontsLinked = SayIfLinked(say, fontsTarget);
  trees.fontsTarget = std::move(fontsTarget.folder);
  TraceStep("deploy: fonts target opened");
  return trees;
}

// Whether a staged update is there to deploy: a folder, or a plain file
// where the staged tree belongs, which holds nothing but goes.
bool IsStaged(const Result<fs::Folder>& staged) { return staged || staged.error() == ERROR_DIRECTORY; }

// What earlier launchers left goes first; then a batch of this launcher's,
// where there is something to set aside. Nothing staged, no batch: the
// discard folder goes when it is empty.
std::unique_ptr<DiscardBatch> PrepareBatch(const GameRoot& gameRoot, bool staged, LineSink& say) {
  Result<fs::Folder> discardFolder = OpenDiscardFolder(gameRoot, staged, say);
  TraceStep("deploy: discard folder looked up");
  if (discardFolder) RemoveLeftovers(*discardFolder, *gameRoot.folder, say);
  TraceStep("deploy: leftovers removed");
  if (!discardFolder) return nullptr;
  if (!staged) {
    const WideString path = discardFolder->path();
    { const fs::Folder closed = std::move(*discardFolder); }  // no handle of ours may be open on it
    RemoveDiscardFolderIfEmpty(path);
    return nullptr;
  }
  Result<std::unique_ptr<DiscardBatch>> batch = DiscardBatch::Create(std::move(*discardFolder));
  if (batch) return std::move(*batch);
  say.Error(u"CreateDirectory failed [%d]", batch.error());
  return nullptr;
}

// The deployment's two overlays: the staged tree over the platform folder,
// all but the excluded "update", whose fonts go over the installed fonts.
struct Row {
  OverlayTrees trees;
  bool usable;         // else it places nothing, and the update is not deployed
  LeftInStaged* left;  // where what it leaves staged is recorded, for the take-out
};

// Lays every row over its destination: every entry to be replaced is set
// aside first, then the staged entries come in. When one of them cannot go,
// everything is copied instead of moved, so that the staged tree stays whole
// for the next start. Whether every row placed all it holds.
bool LayOver(const std::vector<Row>& rows, DiscardBatch& batch, LineSink& say) {
  Replacements replacements(batch, say);  // outlives every replacement the overlays hold
  std::vector<Overlay> overlays;
  overlays.reserve(rows.size());
  for (const Row& row : rows) overlays.emplace_back(row.trees, batch, say);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].usable) overlays[i].SetAside(replacements);
  }
  TraceStep("deploy: planned");
  const bool move = std::none_of(overlays.begin(), overlays.end(), [](const Overlay& o) { return o.Blocked(); });
  bool deployed = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool placed = rows[i].usable && overlays[i].Place(move, rows[i].left);
    deployed = deployed && placed;
  }
  // Whatever was not replaced went back: a later start puts nothing back.
  replacements.MarkSettled();
  TraceStep("deploy: placed");
  return deployed;
}

// How placing the staged update ended.
enum class Placing { kNothingStaged, kNoBatch, kIncomplete, kPlaced };

struct Placed {
  Placing how = Placing::kNothingStaged;
  std::unique_ptr<DiscardBatch> batch;
};

// Opens the staged tree and the fonts, lays them over the installation, and
// closes them again: the take-out renames what they held.
Placed PlaceStaged(const GameRoot& gameRoot, const StagedPlace& place, WideStringView host, LeftInStaged& left,
                   LineSink& say) {
  const fs::Folder& root = *gameRoot.folder;
  const Location fonts = FontsBelow(host);
  const Trees trees = OpenTrees(root, place.parent, place.leaf, fonts, say);
  if (!trees.staged && trees.staged.refusal() == fs::Refusal::kLink) return {};
  const bool isStaged = IsStaged(trees.staged);
  const std::vector<Row> rows = {
      {{trees.staged, place.path, gameRoot.folder, gameRoot.path, Location(), {WideString(kExcludedName)}},
       true,
       &left},
      {{trees.fontsSource, fonts.Below(place.path), trees.fontsTarget, fonts.Below(gameRoot.path), fonts, {}},
       !trees.fontsLinked,
       nullptr},
  };
  Placed placed{Placing::kNothingStaged, PrepareBatch(gameRoot, isStaged, say)};
  if (!isStaged) {
    // Back to back, with nothing between them: one turn at the log file for both.
    const SinkBurst burst(say);
    for (const Row& row : rows) {
      if (row.usable) static_cast<void>(SayNothingToLay(row.trees, row.trees.source.error(), say));
    }
    return placed;
  }
  if (!placed.batch) {
    placed.how = Placing::kNoBatch;
    return placed;
  }
  placed.how = LayOver(rows, *placed.batch, say) ? Placing::kPlaced : Placing::kIncomplete;
  return placed;
}

// What follows: a placed update leaves the staged tree; one that could not
// be placed whole stays, with the record of why. A replaced entry is gone
// before its new version is in place, so after a failure the staged tree
// holds the only good version, and the next start deploys it again.
void Conclude(const Placed& placed, const StagedPlace& place, const LeftInStaged& left, KeptReason& say) {
  if (placed.how == Placing::kNothingStaged) return;
  TakenOut out = TakenOut::kKept;
  if (placed.how == Placing::kPlaced) {
    if (!place.parent) return;  // a plain file on the way to it held nothing
    out = TakeOutDeployed(*place.parent, place.leaf, kExcludedName, left, *placed.batch, say);
  }
  if (out == TakenOut::kWhole) static_cast<void>(RemoveKeptRecord(*place.parent, place.leaf));
  if (out == TakenOut::kKept) KeepUpdate(place, say);
}

}  // namespace

std::unique_ptr<DiscardBatch> DeployUpdate(const GameRoot& gameRoot, const Location& staged, WideStringView serverHost,
                                           LineSink& log) {
  KeptReason say(log);
  const WideString stagedPath = staged.Below(gameRoot.path);
  say.Info(u"Copy Directory srcRoot[%s].Path::GameRoot[%s]", stagedPath, gameRoot.path);
  TraceStep("deploy: first line logged");
  const Result<DeploymentLock> lock = DeploymentLock::Take(gameRoot.path);
  if (!lock) {
    say.Error(u"Deployment lock not taken [%d]", lock.error());
    return nullptr;
  }
  TraceStep("deploy: lock taken");
  if (!gameRoot.folder) {
    SayIfLinked(say, gameRoot.folder, gameRoot.path);
    return nullptr;
  }
  fs::Walked parent = gameRoot.Walk(staged.parent(), false);
  if (SayIfLinked(say, parent)) return nullptr;
  const StagedPlace place{std::move(parent.folder), staged.leaf(), stagedPath};
  LeftInStaged left;
  Placed placed = PlaceStaged(gameRoot, place, serverHost, left, say);
  Conclude(placed, place, left, say);
  return std::move(placed.batch);
}
