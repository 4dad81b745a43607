#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.h"
#include "core/network/http_client.h"
#include "core/network/renderer_quirks.h"

namespace pelora {

// What a renderer's ConnectionManager says it can fetch over HTTP: the MIME types of
// the "http-get" entries of its GetProtocolInfo Sink list.
class RendererProtocolInfo {
  public:
    // The live MPEG-TS stream's names, most standard first.
    static constexpr std::string_view kLiveStreamTypes[] = {"video/mp2t", "video/vnd.dlna.mpeg-tts",
                                                            "video/mpeg"};

    // From the Sink text: comma-separated "protocol:network:mime:info" entries.
    static RendererProtocolInfo fromSink(std::string_view sink);
    // From a GetProtocolInfo response body; nothing when it holds no Sink element.
    static std::optional<RendererProtocolInfo> fromResponse(std::string_view body);

    // Listed, or matched by a wildcard ("*", "*/*", "video/*"); parameters and case
    // are ignored.
    bool accepts(std::string_view mimeType) const;
    // The same, a type also accepted when the renderer lists one of its aliases.
    bool accepts(std::string_view mimeType, const std::vector<MimeAlias>& aliases) const {
        return nameFor(mimeType, aliases).has_value();
    }
    // The name to give the type towards this renderer: its own when accepted as it is,
    // else the alias the renderer lists; nothing when it accepts neither.
    std::optional<std::string> nameFor(std::string_view mimeType,
                                       const std::vector<MimeAlias>& aliases) const;
    const std::vector<std::string>& mimeTypes() const { return mimeTypes_; }

  private:
    std::vector<std::string> mimeTypes_;  // lower case, without parameters
};

// The names to offer the live stream under, in order: those the renderer accepts
// first, then the others for a renderer whose list is wrong. An unknown list
// accepts everything.
std::vector<std::string> liveStreamTypesFor(const std::optional<RendererProtocolInfo>& info);

// Asks the ConnectionManager at controlUrl; nothing on any failure or past timeout.
Task<std::optional<RendererProtocolInfo>> fetchRendererProtocolInfo(
    std::shared_ptr<HttpClient> client, std::string controlUrl, std::chrono::milliseconds timeout);

}  // namespace pelora
