#pragma once

namespace pelora::testing {

// FFmpeg programs that are children of this test process now.
int runningFfmpegChildren();

}  // namespace pelora::testing
