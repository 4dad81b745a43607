#pragma once

#include <memory>

#include "core/network/network_providers.h"
#include "core/registry/providers.h"
#include "core/storage/storage_providers.h"
#include "features/streaming_engine/application/hls_pipeline_manager.h"
#include "features/streaming_engine/data/desktop_ffmpeg_backend.h"
#include "features/streaming_engine/data/fallback_media_backend.h"
#include "features/streaming_engine/data/media_backend.h"
#include "features/streaming_engine/data/mobile_ffmpeg_backend.h"

namespace pelora {

// The one FFmpeg backend: the programs when installed, else the in-process component.
// What the programs can do is kept in the user's cache, so that later runs ask nothing.
inline const ServiceProvider<MediaBackend> mediaBackendProvider{
    "mediaBackendProvider", [](Ref ref) -> std::shared_ptr<MediaBackend> {
        auto backend = std::make_shared<FallbackMediaBackend>(
            std::make_shared<DesktopFfmpegBackend>(
                FfmpegSearchLocations::standard(), DesktopFfmpegTimings{},
                FfmpegCapabilityCache(FfmpegCapabilityCache::standardFile()),
                ProbeReportCache(ProbeReportCache::standardDirectory())),
            std::make_shared<MobileFfmpegBackend>());
        ref.onDispose([backend] { backend->stopCurrentProcess().detach(); });
        return backend;
    }};

inline const ServiceProvider<HlsPipelineManager> hlsPipelineManagerProvider{
    "hlsPipelineManagerProvider", [](Ref ref) {
        auto manager = std::make_shared<HlsPipelineManager>(ref.read(mediaBackendProvider),
                                                            ref.read(localHttpServerProvider),
                                                            ref.read(tempStorageManagerProvider));
        ref.onDispose([manager] { manager->stopAndPurge().detach(); });
        return manager;
    }};

// Whether subtitles can be burned into the picture; the track picker watches it.
inline const AsyncProvider<bool> subtitleBurnInSupportedProvider{
    "subtitleBurnInSupportedProvider", [](Ref ref) -> Task<bool> {
        auto backend = ref.read(mediaBackendProvider);
        co_return co_await backend->supportsSubtitleBurnIn();
    }};

}  // namespace pelora
