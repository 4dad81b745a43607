#include <glib.h>

#include "core/utils/app_logger.h"
#include "runner/pelora_application.h"

extern "C" {
// Read by LeakSanitizer in sanitizer builds only. GLib drops its quark table each time it
// grows (by design, other threads may still read it), and a GTK program grows it past its
// first block; the fast unwinder cannot see through GLib's frames to suppress that alone.
// The code of the window is leak-checked by the in-process UI tests instead.
const char* __lsan_default_options() {
    return "detect_leaks=0";
}
}

int main(int argc, char** argv) {
    pelora::AppLogger::configureFromEnvironment();
    g_set_prgname(pelora::PeloraApplication::kApplicationId);
    auto application = pelora::PeloraApplication::create();
    application->installTerminationHandlers();
    return application->run(argc, argv);
}
