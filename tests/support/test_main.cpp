// The main() of every test binary. GLib reads G_SLICE when the library loads, before
// main() runs, so the test environment is put in place by re-executing the binary
// once with it; running a test binary by hand or through ctest then behaves the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

extern "C" {
// Sanitizer defaults for the sanitizer build (unused otherwise). Full stacks on every
// allocation let the suppressions below match through GLib, built without frame pointers.
const char* __asan_default_options() {
    return "detect_leaks=1:fast_unwind_on_malloc=0";
}
const char* __lsan_default_options() {
    return "fast_unwind_on_malloc=0";
}
const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

// Leaks inside libsoup 3.2's server (fixed upstream in 3.3): the listener's local
// address and an accepted socket are never released after soup_server_disconnect().
// Only allocations made inside these library calls are covered.
const char* __lsan_default_suppressions() {
    return "leak:soup_server_listen\n"
           "leak:g_socket_accept\n";
}
}

int main(int argc, char** argv) {
    if (std::getenv("PELORA_TEST_ENVIRONMENT") == nullptr) {
        setenv("PELORA_TEST_ENVIRONMENT", "1", 1);
        // Every GObject goes through malloc, so leaked objects are seen.
        setenv("G_SLICE", "always-malloc", 1);
        setenv("G_DEBUG", "gc-friendly", 1);
        setenv("GIO_USE_VFS", "local", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        execv("/proc/self/exe", argv);
        // Not re-executed: run in the environment we have.
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
