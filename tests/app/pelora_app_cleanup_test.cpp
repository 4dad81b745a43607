#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/pelora_app.h"
#include "core/async/main_loop.h"
#include "core/network/network_providers.h"
#include "core/registry/registry.h"
#include "core/storage/file_tree.h"
#include "core/storage/storage_providers.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "features/streaming_engine/test_media.h"
#include "support/scratch_dir.h"

namespace pelora {
namespace {

using testing::ScratchDir;

// The shutdown sequence on the real services: a conversion still writing its stream
// when the application quits leaves no process, no file and no listening server behind.
TEST(PeloraAppCleanup, StopsTheConversionPurgesStorageAndStopsTheServer) {
    ScratchDir temp;
    ScratchDir media;
    // Noise does not compress: more than a live stream buffers while nobody watches, so
    // FFmpeg is still writing when the application quits.
    const std::string input = media.join("noise.mp4");
    testing::ffmpeg({"-f", "lavfi", "-i", "color=s=320x240:r=25:d=10,noise=alls=100:allf=t", "-c:v",
                     "libx264", "-preset", "ultrafast", input});
    const std::string tempPath = temp.path();
    Registry registry({
        tempStorageManagerProvider.overrideWith(
            [tempPath](Ref) { return std::make_shared<TempStorageManager>(tempPath); }),
        localIpResolverProvider.overrideWith([](Ref) {
            return std::make_shared<LocalIpResolver>(
                [] { return std::vector<NetworkInterface>{}; });
        }),
        localHttpServerOptionsProvider.overrideWithValue(
            std::make_shared<LocalHttpServerOptions>(LocalHttpServerOptions{.preferredPort = 0})),
    });
    PeloraApp app(registry, {});
    runUntilComplete(app.start());

    auto pipeline = registry.read(hlsPipelineManagerProvider);
    const StreamingPlan remux{.mode = StreamingMode::remux, .copyVideo = true, .copyAudio = true};
    const std::string url = runUntilComplete(pipeline->startLiveTsSession(input, remux));
    ASSERT_FALSE(url.empty());
    ASSERT_TRUE(pipeline->backend()->isProcessRunning());
    const std::string root = registry.read(tempStorageManagerProvider)->ensureRoot();
    ASSERT_FALSE(runUntilComplete(listDirectory(root)).empty());

    runUntilComplete(app._cleanupBeforeExit());

    EXPECT_FALSE(pipeline->backend()->isProcessRunning());
    EXPECT_FALSE(pipeline->currentSessionId().has_value());
    EXPECT_TRUE(runUntilComplete(listDirectory(root)).empty());
    EXPECT_FALSE(registry.read(localHttpServerProvider)->isRunning());

    // Teardown stops the same services again, which must be harmless.
    registry.dispose();
    drainPendingEvents();
}

}  // namespace
}  // namespace pelora
