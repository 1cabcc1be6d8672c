#include "install/deployment_lock_win.h"

#include "install/paths.h"
#include "win/last_error.h"
#include "win/wide.h"

Result<DeploymentLock> DeploymentLock::Take(const WideString& gameRoot, DWORD waitMs) {
  WideString upper = gameRoot;
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, AsWcstr(gameRoot), static_cast<int>(gameRoot.size()),
                AsWbuf(upper.data()), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, AsWcstr(DeploymentLockNameFrom(upper))));
  if (!mutex) return LastError();
  // WAIT_ABANDONED: its holder died while deploying; the lock is ours now.
  const DWORD waited = WaitForSingleObject(mutex.get(), waitMs);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return DeploymentLock(std::move(mutex));
  if (waited == WAIT_TIMEOUT) return Failure{ERROR_TIMEOUT};
  return LastError();
}

DeploymentLock::~DeploymentLock() {
  if (mutex_) ReleaseMutex(mutex_.get());
}
