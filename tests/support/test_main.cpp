// The main() of every test binary. GLib reads G_SLICE when the library loads, before
// main() runs, so the test environment is put in place by re-executing the binary
// once with it; running a test binary by hand or through ctest then behaves the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

extern "C" {
// Sanitizer defaults for the sanitizer build (unused otherwise). GCC 12's leak checker
// crashes walking the thread-local storage of modules that GIO loads (the TLS backend)
// unless __tls_get_addr is left alone; every other allocation is still checked.
const char* __asan_default_options() {
    return "detect_leaks=1:intercept_tls_get_addr=0";
}
const char* __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
}

namespace pelora::testing {
// Defined by the UI test support (tests/support/ui), in the binaries that link it.
[[gnu::weak]] void enterUiTestEnvironment(int argc, char** argv);
}  // namespace pelora::testing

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
    if (pelora::testing::enterUiTestEnvironment != nullptr) {
        pelora::testing::enterUiTestEnvironment(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
