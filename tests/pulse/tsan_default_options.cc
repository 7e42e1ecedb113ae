// libpulse is not built with ThreadSanitizer. It passes memory between its
// threads (through its lock-free free lists and reference counts) with
// atomics that ThreadSanitizer cannot see, so libpulse's own memcpy and
// recvmsg calls on such memory look like races. In the thread-sanitizer
// build, calls that uninstrumented libraries make to intercepted functions
// therefore report nothing; the locks they take still count, and every
// access of this project's code, the callbacks that libpulse calls
// included, is still checked. TSAN_OPTIONS is read after these defaults.

#if defined(__SANITIZE_THREAD__)
#define CORVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_TSAN 1
#endif
#endif

#if defined(CORVANE_TSAN)
extern "C" const char* __tsan_default_options() {
  return "ignore_noninstrumented_modules=1";
}
#endif
