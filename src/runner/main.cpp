#include <glib.h>

#include "core/utils/app_logger.h"
#include "runner/pelora_application.h"

extern "C" {
// Read by LeakSanitizer in sanitizer builds only. Libraries under GTK keep caches for the
// life of the process (fontconfig, libdbus, the tray library's fallback icon, GLib's first
// quark table); their stacks only show once the unwinder walks frames without frame
// pointers.
const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libayatana-appindicator3.so\n"
           "leak:_dl_init\n";
}
const char* __lsan_default_options() {
    return "fast_unwind_on_malloc=0";
}
}

int main(int argc, char** argv) {
    pelora::AppLogger::configureFromEnvironment();
    g_set_prgname(pelora::PeloraApplication::kApplicationId);
    auto application = pelora::PeloraApplication::create();
    application->installTerminationHandlers();
    return application->run(argc, argv);
}
