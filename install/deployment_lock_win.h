#pragma once

#include <windows.h>

#include "base/result.h"
#include "base/wide_string.h"
#include "win/owned.h"

// Long enough for another launcher to deploy a large update; a launcher that
// waits longer starts the editor and leaves the update for the next start.
inline constexpr DWORD kDeploymentLockWaitMs = 5 * 60 * 1000;

// Held while one launcher deploys into an installation, or while a stager
// swaps a staged update there. Named after the installation's `GameRoot`,
// not after a launcher's file: renamed copies of a launcher exclude each
// other here.
class DeploymentLock {
 public:
  // Waits up to `waitMs` for the lock; ERROR_TIMEOUT when another held it
  // all along. Says nothing: its caller says what a lock not taken means.
  static Result<DeploymentLock> Take(const WideString& gameRoot, DWORD waitMs = kDeploymentLockWaitMs);

  DeploymentLock(DeploymentLock&&) = default;
  DeploymentLock& operator=(DeploymentLock&&) = delete;
  ~DeploymentLock();

 private:
  explicit DeploymentLock(UniqueHandle mutex) : mutex_(std::move(mutex)) {}

  UniqueHandle mutex_;  // held; empty once moved from
};
