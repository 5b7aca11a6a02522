// Tests only: whether this build runs under ThreadSanitizer, for tests of
// libraries that are not built for it (GLib's D-Bus thread, under libsecret),
// whose own memory it would report as racing.
#pragma once

namespace norvo::base::testing {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NORVO_TESTING_UNDER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define NORVO_TESTING_UNDER_TSAN 1
#endif

#ifdef NORVO_TESTING_UNDER_TSAN
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

}  // namespace norvo::base::testing
