/*
 * Makes launchers of one installation take turns through a named mutex whose name comes from the
 * upper-cased root path, so spellings that differ only in case meet at one lock. Take waits for
 * ownership, and the destructor gives it up.
 */
#include "install/deployment_lock_win.h"

#include "install/paths.h"
#include "log/log_win.h"
#include "win/wide.h"

Result<DeploymentLock> DeploymentLock::Take(const WideString& gameRoot, DWORD waitMs) {
  WideString upper = gameRoot;
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, AsWcstr(gameRoot), static_cast<int>(gameRoot.size()),
                AsWbuf(upper.data()), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  // Created unowned, so only the wait below grants ownership, whether the mutex is new or already
  // existed.
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, AsWcstr(DeploymentLockNameFrom(upper))));
  if (!mutex) {
    const DWORD err = GetLastError();
    LogError(u"Deployment lock not taken [%d]", err);
    return Failure{err};
  }
  // WAIT_ABANDONED: its holder died while deploying; the lock is ours now.
  const DWORD waited = WaitForSingleObject(mutex.get(), waitMs);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return DeploymentLock(std::move(mutex));
  const DWORD err = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
  LogError(u"Deployment lock not taken [%d]", err);
  return Failure{err};
}

DeploymentLock::~DeploymentLock() {
  // Only the thread that took a mutex can release it.
  if (mutex_) ReleaseMutex(mutex_.get());
}
