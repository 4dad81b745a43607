#pragma once

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/utils/glib_string.h"

namespace pelora::bench {

// One small generated video (1 s, 160x120, H.264 + AAC in Matroska), linked under the
// given number of names in a temporary folder that goes away with the object.
struct LinkedMediaFolder {
    explicit LinkedMediaFolder(int files) {
        path = takeGlibString(g_dir_make_tmp("pelora-bench-XXXXXX", nullptr));
        const std::string source = path + "/source.mkv";
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "
            "testsrc=size=160x120:rate=10:duration=1 -f lavfi -i sine=duration=1 -c:v libx264 "
            "-preset ultrafast -pix_fmt yuv420p -c:a aac -shortest '" +
            source + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "ffmpeg failed\n");
            std::exit(1);
        }
        for (int i = 0; i < files; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/video%05d.mkv", i);
            paths.push_back(path + name);
            if (::link(source.c_str(), paths.back().c_str()) != 0) {
                std::filesystem::copy_file(source, paths.back());
            }
        }
    }
    ~LinkedMediaFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
    std::vector<std::string> paths;
};

}  // namespace pelora::bench
