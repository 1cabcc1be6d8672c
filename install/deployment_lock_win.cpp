#include "install/deployment_lock_win.h"

#include "install/paths.h"
#include "log/log_win.h"
#include "win/wide.h"

DeploymentLock::DeploymentLock(const WideString& gameRoot, DWORD waitMs) {
  WideString upper = gameRoot;
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, AsWcstr(gameRoot), static_cast<int>(gameRoot.size()),
                AsWbuf(upper.data()), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  mutex_.reset(CreateMutexW(nullptr, FALSE, AsWcstr(DeploymentLockNameFrom(upper))));
  if (!mutex_) {
    const DWORD err = GetLastError();
    LogError(u"Deployment lock not taken [%d]", err);
    return;
  }
  // WAIT_ABANDONED: its holder died while deploying; the lock is ours now.
  const DWORD waited = WaitForSingleObject(mutex_.get(), waitMs);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    held_ = true;
  } else {
    const DWORD err = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
    LogError(u"Deployment lock not taken [%d]", err);
  }
}

DeploymentLock::~DeploymentLock() {
  if (held_) ReleaseMutex(mutex_.get());
}
