// Race-detector builds only: Qt's mutex is implemented inside the Qt library, which is not
// built with the race detector, so its lock and unlock are invisible to it and every list
// guarded by a QMutex would be reported as racing. These definitions take the place of
// QMutex::lock, tryLock and unlock for the code of this project, tell the detector about the
// lock operations and hand the real work on to the Qt library's own functions.
#include <QMutex>

#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

namespace {

template <typename F> F RealFunction(const char* symbol) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

} // namespace

void QMutex::lock() QT_MUTEX_LOCK_NOEXCEPT {
    static const auto real = RealFunction<void (*)(QMutex*)>("_ZN6QMutex4lockEv");
    __tsan_mutex_pre_lock(this, 0);
    real(this);
    __tsan_mutex_post_lock(this, 0, 0);
}

bool QMutex::tryLock(int timeout) QT_MUTEX_LOCK_NOEXCEPT {
    static const auto real = RealFunction<bool (*)(QMutex*, int)>("_ZN6QMutex7tryLockEi");
    __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
    const bool bLocked = real(this, timeout);
    __tsan_mutex_post_lock(this, bLocked ? __tsan_mutex_try_lock : __tsan_mutex_try_lock_failed, 0);
    return bLocked;
}

void QMutex::unlock() noexcept {
    static const auto real = RealFunction<void (*)(QMutex*)>("_ZN6QMutex6unlockEv");
    __tsan_mutex_pre_unlock(this, 0);
    real(this);
    __tsan_mutex_post_unlock(this, 0);
}
#endif
