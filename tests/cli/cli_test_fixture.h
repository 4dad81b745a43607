#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/cli_process.h"
#include "features/discovery/network_namespace.h"
#include "support/scratch_dir.h"

namespace pelora::testing {

// Small media files made once per test binary.
class CliMedia {
  public:
    static const CliMedia& get() {
        static const CliMedia media;
        return media;
    }
    std::string path(const std::string& name) const { return dir_.join(name); }

  private:
    CliMedia() {
        // h264 + aac in MP4: played directly by every family.
        makeMedia({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f", "lavfi",
                   "-i", "sine=duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                   "aac", "-shortest", dir_.join("clip.mp4")});
        makeMedia({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-c:v",
                   "libx264", "-preset", "ultrafast", dir_.join("second.mp4")});
        // Matroska with two audio tracks, an embedded subtitle and a side file: remuxed.
        dir_.writeFile("subs.srt", "1\n00:00:00,000 --> 00:00:01,500\nBonjour\n\n");
        makeMedia({"-f",
                   "lavfi",
                   "-i",
                   "testsrc=size=320x240:rate=25:duration=2",
                   "-f",
                   "lavfi",
                   "-i",
                   "sine=duration=2",
                   "-f",
                   "lavfi",
                   "-i",
                   "sine=frequency=220:duration=2",
                   "-i",
                   dir_.join("subs.srt"),
                   "-map",
                   "0",
                   "-map",
                   "1",
                   "-map",
                   "2",
                   "-map",
                   "3",
                   "-c:v",
                   "libx264",
                   "-preset",
                   "ultrafast",
                   "-c:a",
                   "aac",
                   "-ac:a:1",
                   "6",
                   "-c:s",
                   "srt",
                   "-metadata:s:a:0",
                   "language=eng",
                   "-metadata:s:a:1",
                   "language=fre",
                   "-metadata:s:s:0",
                   "language=eng",
                   dir_.join("movie.mkv")});
        dir_.writeFile("movie.srt", "1\n00:00:00,000 --> 00:00:01,000\nSide\n\n");
        // Noise does not compress: a live stream nobody reads keeps FFmpeg writing.
        makeMedia({"-f", "lavfi", "-i", "color=s=320x240:r=25:d=10,noise=alls=100:allf=t", "-c:v",
                   "libx264", "-preset", "ultrafast", dir_.join("noise.mkv")});
        makeMedia({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", dir_.join("tone.mp4")});
        // Black h264 + aac in MP4 with an embedded text subtitle shown from the first frame:
        // played directly unless the subtitle is burned in, which leaves white on the picture.
        dir_.writeFile("bonjour.srt", "1\n00:00:00,000 --> 00:00:03,000\nBonjour\n\n");
        makeMedia({"-f",        "lavfi",
                   "-i",        "color=c=black:s=320x240:r=25:d=3",
                   "-f",        "lavfi",
                   "-i",        "sine=duration=3",
                   "-i",        dir_.join("bonjour.srt"),
                   "-map",      "0",
                   "-map",      "1",
                   "-map",      "2",
                   "-c:v",      "libx264",
                   "-preset",   "ultrafast",
                   "-c:a",      "aac",
                   "-c:s",      "mov_text",
                   "-shortest", dir_.join("subtitled.mp4")});
        dir_.writeFile("notes.txt", "not a video");
        dir_.writeFile("fake.mp4", "not a video either");
    }
    ScratchDir dir_;
};

// Every test runs in a network namespace of its own, which the pelora-cli children
// inherit: the default ports are free, and nothing reaches the machine's network.
class CliTest : public ::testing::Test {
  protected:
    CliTest() : enter_(ns_) {}

    static std::string media(const std::string& name) { return CliMedia::get().path(name); }

    // The front-end's temporary root in the scratch directory.
    std::string cliRoot() const { return dir.join("pelora_cli_sessions"); }
    bool cliRootIsEmpty() const {
        namespace fs = std::filesystem;
        return !fs::exists(cliRoot()) || fs::is_empty(cliRoot());
    }

    NetworkNamespace ns_{"c"};
    EnterNamespace enter_;
    ScratchDir dir;
};

}  // namespace pelora::testing
