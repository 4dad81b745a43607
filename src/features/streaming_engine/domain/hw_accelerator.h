#pragma once

#include <string_view>

namespace pelora {

// The H.264 encoders a plan can ask for. The index selects the encoder and its options.
enum class HwAccelerator {
    videoToolbox,
    mediaCodec,
    nvenc,
    quickSync,
    amf,
    mediaFoundation,
    vaapi,
    openH264,
    softwareFallback,
};

// The label written in log lines, for example "VAAPI (Linux)".
std::string_view hwAcceleratorLabel(HwAccelerator accelerator);

}  // namespace pelora
