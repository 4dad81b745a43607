/*
 * Compares the metadata XML that DidlLiteBuilder::buildVideoMetadata returns with complete
 * expected strings, so a change in attribute order, spacing or namespaces fails here as surely as
 * a wrong value. The first test runs one awkward title, URL and MIME type through the live and the
 * non-live form; the second adds a caption URL. The builder is called statically with plain
 * values, so the tests need no setup and share no state.
 */
#include "features/cast_protocols/data/dlna/didl_lite_builder.h"

#include <gtest/gtest.h>

namespace pelora {
namespace {

TEST(DidlLiteBuilderTest, EscapesEveryFieldAndMarksLiveStreams) {
    struct Case {
        bool isLive;
        std::string expected;
    };
    // Both documents differ only in the DLNA features: live gives OP=00 and CI=1, non-live gives
    // OP=01 and CI=0, while FLAGS stays the same. Everything else has to match, which shows that
    // isLive touches nothing but the res element's protocolInfo.
    const std::vector<Case> cases = {
        {true, R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" )"
               R"(xmlns:dc="http://purl.org/dc/elements/1.1/" )"
               R"(xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">)"
               R"(<item id="0" parentID="-1" restricted="1">)"
               R"(<dc:title>Say &quot;hi&quot; &amp; &apos;bye&apos; &lt;3&gt;</dc:title>)"
               R"(<upnp:class>object.item.videoItem.movie</upnp:class>)"
               R"(<res protocolInfo="http-get:*:video/x&amp;y:DLNA.ORG_OP=00;DLNA.ORG_CI=1;)"
               R"(DLNA.ORG_FLAGS=01700000000000000000000000000000">)"
               R"(http://127.0.0.1:8089/stream/s1/video.ts?a=1&amp;b=&quot;2&quot;</res>)"
               R"(</item></DIDL-Lite>)"},
        {false, R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" )"
                R"(xmlns:dc="http://purl.org/dc/elements/1.1/" )"
                R"(xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">)"
                R"(<item id="0" parentID="-1" restricted="1">)"
                R"(<dc:title>Say &quot;hi&quot; &amp; &apos;bye&apos; &lt;3&gt;</dc:title>)"
                R"(<upnp:class>object.item.videoItem.movie</upnp:class>)"
                R"(<res protocolInfo="http-get:*:video/x&amp;y:DLNA.ORG_OP=01;DLNA.ORG_CI=0;)"
                R"(DLNA.ORG_FLAGS=01700000000000000000000000000000">)"
                R"(http://127.0.0.1:8089/stream/s1/video.ts?a=1&amp;b=&quot;2&quot;</res>)"
                R"(</item></DIDL-Lite>)"},
    };
    for (const Case& c : cases) {
        // The inputs hold all five XML special characters between them. The MIME type goes into an
        // attribute, where video/x&y has to become video/x&amp;y or the document would not parse.
        EXPECT_EQ(
            DidlLiteBuilder::buildVideoMetadata(
                R"(Say "hi" & 'bye' <3>)", R"(http://127.0.0.1:8089/stream/s1/video.ts?a=1&b="2")",
                "video/x&y", c.isLive),
            c.expected)
            << "live " << c.isLive;
    }
}

// The sec namespace is declared only when a caption is passed; the documents of the first test
// lack it. The caption URL is written twice, and s&1.srt must become s&amp;1.srt in both places.
// The video's res stays ahead of the caption's.
TEST(DidlLiteBuilderTest, ASubRipCaptionAddsASecondResAndTheCaptionElement) {
    EXPECT_EQ(DidlLiteBuilder::buildVideoMetadata("Film", "http://10.0.0.2:8089/media/m/video.mp4",
                                                  "video/mp4", false,
                                                  "http://10.0.0.2:8089/subtitles/s&1.srt"),
              R"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" )"
              R"(xmlns:dc="http://purl.org/dc/elements/1.1/" )"
              R"(xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" )"
              R"(xmlns:sec="http://www.sec.co.kr/">)"
              R"(<item id="0" parentID="-1" restricted="1"><dc:title>Film</dc:title>)"
              R"(<upnp:class>object.item.videoItem.movie</upnp:class>)"
              R"(<res protocolInfo="http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0;)"
              R"(DLNA.ORG_FLAGS=01700000000000000000000000000000">)"
              R"(http://10.0.0.2:8089/media/m/video.mp4</res>)"
              R"(<res protocolInfo="http-get:*:text/srt:*">)"
              R"(http://10.0.0.2:8089/subtitles/s&amp;1.srt</res>)"
              R"(<sec:CaptionInfoEx sec:type="srt">http://10.0.0.2:8089/subtitles/s&amp;1.srt)"
              R"(</sec:CaptionInfoEx></item></DIDL-Lite>)");
}

}  // namespace
}  // namespace pelora
