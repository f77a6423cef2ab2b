// Clang's thread-safety attributes: which lock guards a member, which locks a
// function needs or takes. `scripts/thread-safety.sh` checks them with
// -Wthread-safety; other compilers see nothing.
#pragma once

#if defined(__clang__)
#define KOVA_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define KOVA_THREAD_ANNOTATION_(x)
#endif

// A type that is a lock (a capability named by `x`, e.g. "mutex").
#ifndef CAPABILITY
#define CAPABILITY(x) KOVA_THREAD_ANNOTATION_(capability(x))
#endif
#ifndef LOCKABLE
#define LOCKABLE KOVA_THREAD_ANNOTATION_(lockable)
#endif
// An RAII type that holds a lock for its lifetime.
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY KOVA_THREAD_ANNOTATION_(scoped_lockable)
#endif

// Data read or written only while the lock is held.
#ifndef GUARDED_BY
#define GUARDED_BY(x) KOVA_THREAD_ANNOTATION_(guarded_by(x))
#endif
// The data a pointer points to is read or written only while the lock is held.
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) KOVA_THREAD_ANNOTATION_(pt_guarded_by(x))
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) KOVA_THREAD_ANNOTATION_(acquired_after(__VA_ARGS__))
#endif
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) KOVA_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#endif

// The caller must hold the lock(s).
#ifndef REQUIRES
#define REQUIRES(...) KOVA_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#endif
#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) KOVA_THREAD_ANNOTATION_(requires_shared_capability(__VA_ARGS__))
#endif
#ifndef EXCLUSIVE_LOCKS_REQUIRED
#define EXCLUSIVE_LOCKS_REQUIRED(...) KOVA_THREAD_ANNOTATION_(exclusive_locks_required(__VA_ARGS__))
#endif
#ifndef SHARED_LOCKS_REQUIRED
#define SHARED_LOCKS_REQUIRED(...) KOVA_THREAD_ANNOTATION_(shared_locks_required(__VA_ARGS__))
#endif
// The caller must not hold the lock(s) (the function takes them itself).
#ifndef EXCLUDES
#define EXCLUDES(...) KOVA_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#endif
#ifndef LOCKS_EXCLUDED
#define LOCKS_EXCLUDED(...) KOVA_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#endif

// The function takes / gives back the lock(s) (no arguments: the object itself).
#ifndef ACQUIRE
#define ACQUIRE(...) KOVA_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE_SHARED
#define ACQUIRE_SHARED(...) KOVA_THREAD_ANNOTATION_(acquire_shared_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) KOVA_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#endif
#ifndef RELEASE_SHARED
#define RELEASE_SHARED(...) KOVA_THREAD_ANNOTATION_(release_shared_capability(__VA_ARGS__))
#endif
#ifndef EXCLUSIVE_LOCK_FUNCTION
#define EXCLUSIVE_LOCK_FUNCTION(...) KOVA_THREAD_ANNOTATION_(exclusive_lock_function(__VA_ARGS__))
#endif
#ifndef UNLOCK_FUNCTION
#define UNLOCK_FUNCTION(...) KOVA_THREAD_ANNOTATION_(unlock_function(__VA_ARGS__))
#endif
// Takes the lock when it returns `x` (true / a non-zero value).
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) KOVA_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#endif
#ifndef EXCLUSIVE_TRYLOCK_FUNCTION
#define EXCLUSIVE_TRYLOCK_FUNCTION(...) KOVA_THREAD_ANNOTATION_(exclusive_trylock_function(__VA_ARGS__))
#endif

// Tells the analysis that the lock is held here (checked at run time by the caller).
#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) KOVA_THREAD_ANNOTATION_(assert_capability(x))
#endif
#ifndef ASSERT_EXCLUSIVE_LOCK
#define ASSERT_EXCLUSIVE_LOCK(...) KOVA_THREAD_ANNOTATION_(assert_exclusive_lock(__VA_ARGS__))
#endif
// The function returns a reference to the lock `x`.
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) KOVA_THREAD_ANNOTATION_(lock_returned(x))
#endif
#ifndef LOCK_RETURNED
#define LOCK_RETURNED(x) KOVA_THREAD_ANNOTATION_(lock_returned(x))
#endif

// Turns the analysis off for one function whose locking it cannot follow
// (say why at the use).
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS KOVA_THREAD_ANNOTATION_(no_thread_safety_analysis)
#endif
