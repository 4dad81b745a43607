#include "app/pelora_app.h"

int main(int argc, char** argv) {
    return pelora::runPelora(argc, argv);
}
