/*
 * Builds a launcher installation in a scratch directory by copying built programs into it, and
 * keeps in one flag whether the copying worked, which tests check before they go on. It can also
 * read an installation back without its editor and update folder.
 */
#include "tests/win/install_fixture.h"

#include "tests/win/editor_testing.h"

namespace wintest {

Installation::Installation(const std::wstring& hint, const std::wstring& launcherName,
                           const std::wstring& launcherBuild, bool withEditor)
    : dir_(hint), launcherName_(launcherName), launcher_(dir_.path() + L"\\" + launcherName) {
  // The platform folder is made first because the editor is copied into it; a failed step skips
  // the rest.
  ok_ = MakeDirs(gameRoot()) && CopyFileW(BuildOutput(launcherBuild).c_str(), launcher_.c_str(), FALSE) &&
        (!withEditor || CopyFileW(BuildOutput(SAMPLE_EDITOR_EXE).c_str(), editor().c_str(), FALSE));
}

std::wstring Installation::EditorLine(const std::wstring& passedOn) const {
  return EditorCommandLine(gameRoot(), launcherName_, passedOn);
}

std::wstring Installation::AddEditor(const std::wstring& folder) {
  std::wstring exe = dir_ / folder + L"\\" EDITOR_NAME L".exe";
  if (!MakeDirs(dir_ / folder) || !CopyFileW(BuildOutput(SAMPLE_EDITOR_EXE).c_str(), exe.c_str(), FALSE)) ok_ = false;
  return exe;
}

Tree InstalledTree(const std::wstring& gameRoot) {
  Tree tree = ReadTree(gameRoot);
  std::erase_if(tree, [](const auto& entry) {
    // "update\a\b" gives "update"; without a backslash find returns npos and the whole name is
    // kept.
    const std::wstring top = entry.first.substr(0, entry.first.find(L'\\'));
    // The update folder in whatever letter case it was made.
    return CompareStringOrdinal(top.c_str(), -1, L"update", -1, TRUE) == CSTR_EQUAL || top == EDITOR_NAME L".exe";
  });
  return tree;
}

}  // namespace wintest
