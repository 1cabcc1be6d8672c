#pragma once

#include <windows.h>

#include "base/wide_string.h"
#include "win/owned.h"

// Long enough for another launcher to deploy a large update; a launcher that
// waits longer starts the editor and leaves the update for the next start.
inline constexpr DWORD kDeploymentLockWaitMs = 5 * 60 * 1000;

// Held while one launcher deploys into an installation, or while a stager
// swaps a staged update there. Named after the installation's `GameRoot`,
// not after a launcher's file: renamed copies of a launcher exclude each
// other here. A failure to take it is logged ("Deployment lock not taken").
class DeploymentLock {
 public:
  explicit DeploymentLock(const WideString& gameRoot, DWORD waitMs = kDeploymentLockWaitMs);
  ~DeploymentLock();
  DeploymentLock(const DeploymentLock&) = delete;
  DeploymentLock& operator=(const DeploymentLock&) = delete;
  explicit operator bool() const { return held_; }

 private:
  UniqueHandle mutex_;
  bool held_ = false;
};
