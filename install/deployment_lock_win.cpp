#include "install/deployment_lock_win.h"

#include <algorithm>

#include "install/paths.h"
#include "win/last_error.h"
#include "win/wide.h"

namespace {

// The path in the platform's invariant upper case. An ASCII path, the usual
// one, is mapped here: the same result, without the sorting tables the
// platform reads from the registry first (three requests under Wine).
WideString UpperCase(const WideString& path) {
  WideString upper = path;
  if (std::all_of(path.begin(), path.end(), [](char16_t c) { return c < 0x80; })) {
    for (char16_t& c : upper) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return upper;
  }
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, AsWcstr(path), static_cast<int>(path.size()),
                AsWbuf(upper.data()), static_cast<int>(upper.size()), nullptr, nullptr, 0);
  return upper;
}

}  // namespace

Result<DeploymentLock> DeploymentLock::Take(const WideString& gameRoot, DWORD waitMs) {
  const WideString upper = UpperCase(gameRoot);
  UniqueHandle mutex(CreateMutexW(nullptr, FALSE, AsWcstr(DeploymentLockNameFrom(upper))));
  if (!mutex) return LastError();
  // WAIT_ABANDONED: its holder died while deploying; the lock is ours now.
  const DWORD waited = WaitForSingleObject(mutex.get(), waitMs);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return DeploymentLock(std::move(mutex));
  if (waited == WAIT_TIMEOUT) return Failure{ERROR_TIMEOUT};
  return LastError();
}

DeploymentLock::~DeploymentLock() {
  // Only the thread that took a mutex can release it.
  if (mutex_) ReleaseMutex(mutex_.get());
}
