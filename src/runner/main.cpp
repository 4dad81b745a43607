#include <glib.h>

#include "core/utils/app_logger.h"
#include "runner/pelora_application.h"

int main(int argc, char** argv) {
    pelora::AppLogger::configureFromEnvironment();
    g_set_prgname(pelora::PeloraApplication::kApplicationId);
    auto application = pelora::PeloraApplication::create();
    application->installTerminationHandlers();
    return application->run(argc, argv);
}
