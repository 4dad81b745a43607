/*
 * Maps each encoder to a fixed label with a static lifetime, so the returned view stays valid for
 * the whole run.
 */
#include "features/streaming_engine/domain/hw_accelerator.h"

namespace pelora {

std::string_view hwAcceleratorLabel(HwAccelerator accelerator) {
    switch (accelerator) {
        case HwAccelerator::videoToolbox:
            return "VideoToolbox (Apple)";
        case HwAccelerator::mediaCodec:
            return "MediaCodec (Android)";
        case HwAccelerator::nvenc:
            return "NVENC (NVIDIA)";
        case HwAccelerator::quickSync:
            return "QuickSync (Intel)";
        case HwAccelerator::amf:
            return "AMF (AMD)";
        case HwAccelerator::mediaFoundation:
            return "Media Foundation (Windows)";
        case HwAccelerator::vaapi:
            return "VAAPI (Linux)";
        case HwAccelerator::openH264:
            return "OpenH264 (BSD)";
        case HwAccelerator::softwareFallback:
            return "CPU dev (libx264 — GPL)";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new encoder lacks its label.
    return "OpenH264 (BSD)";
}

}  // namespace pelora
