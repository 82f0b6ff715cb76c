// Linked into every test executable of the sanitizer build: the sanitizers' options, so that a test run
// by ctest, by its discovery or by hand stops at the first report, and leaks inside third-party libraries
// that are not ours to mend are suppressed by the list kept in tests/sanitizers/lsan.supp.
// Options given in the environment still win over these, one by one. Programs the tests start inherit
// them through the environment.
#include <cstdlib>

#ifndef KESTRUNE_LSAN_SUPPRESSIONS
#error "KESTRUNE_LSAN_SUPPRESSIONS must name the LeakSanitizer suppressions file"
#endif
// Further options of one group of tests (kestrune_tests' ASAN_OPTIONS_EXTRA), empty for most.
#ifndef KESTRUNE_ASAN_OPTIONS_EXTRA
#define KESTRUNE_ASAN_OPTIONS_EXTRA ""
#endif

namespace {

// intercept_tls_get_addr=0: GCC 12's runtime records a thread's dynamic TLS blocks (those of libraries loaded
// at run time, such as the OpenGL driver's) by guessing that a block whose address ends in 16 modulo 4096
// follows an old glibc header, and reads the header's address and length from the words before it. Since
// glibc 2.25 there is no such header, so a block that lands there by chance (the driver's worker threads make
// it likely) gives a garbage range, and LeakSanitizer's tracer dies scanning it at exit ("Tracer caught
// signal 11"). Without the interception, dynamic TLS is not scanned for pointers: that can only add leak
// reports, never hide one.
constexpr const char* asanOptions =
    "halt_on_error=1:detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0" KESTRUNE_ASAN_OPTIONS_EXTRA;
constexpr const char* ubsanOptions = "halt_on_error=1:print_stacktrace=1";
constexpr const char* lsanOptions = "suppressions=" KESTRUNE_LSAN_SUPPRESSIONS ":print_suppressions=0";

[[maybe_unused]] const bool exported = [] {
    setenv("ASAN_OPTIONS", asanOptions, 0);
    setenv("UBSAN_OPTIONS", ubsanOptions, 0);
    setenv("LSAN_OPTIONS", lsanOptions, 0);
    return true;
}();

}  // namespace

extern "C" {

// Read by the sanitizer runtimes when they start, before any environment variable.
const char* __asan_default_options() {
    return asanOptions;
}
const char* __ubsan_default_options() {
    return ubsanOptions;
}
const char* __lsan_default_options() {
    return lsanOptions;
}
}
