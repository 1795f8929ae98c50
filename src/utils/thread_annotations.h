// Clang's thread-safety annotations, as macros that other compilers ignore.
#pragma once

#if defined(__clang__)
#define ECHOLARK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ECHOLARK_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ECHOLARK_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ECHOLARK_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ECHOLARK_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ECHOLARK_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ECHOLARK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ECHOLARK_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) ECHOLARK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ECHOLARK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ECHOLARK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ECHOLARK_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) ECHOLARK_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define EXCLUDES(...) ECHOLARK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ECHOLARK_THREAD_ANNOTATION(no_thread_safety_analysis)
