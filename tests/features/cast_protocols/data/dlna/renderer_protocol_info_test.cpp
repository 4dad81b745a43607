/*
 * Checks how a renderer's list of accepted formats becomes two decisions: the order of MIME types
 * to offer for a live MPEG-TS stream, and whether a file type can be sent as it is. The list
 * enters as a whole GetProtocolInfo answer through fromResponse, which may give nothing, or as a
 * bare comma-separated string through fromSink. The result then feeds liveStreamTypesFor, accepts
 * and nameFor, the last two optionally widened by vendor aliases. A final test reads the UPnP
 * error out of SOAP fault bodies.
 */
#include "features/cast_protocols/data/dlna/renderer_protocol_info.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/cast_protocols/data/dlna/upnp_soap.h"
#include "support/file_contents.h"

namespace pelora {
namespace {

std::string fixture(const std::string& name) {
    return testing::readFile(std::string(PELORA_TEST_SOURCE_DIR) +
                             "/features/cast_protocols/data/dlna/fixtures/" + name);
}

using Types = std::vector<std::string>;

// GetProtocolInfo answers recorded from Debian's renderers.
TEST(RendererProtocolInfoTest, RecordedAnswersOfRealRenderersDecideTheLiveTypeAndDirectPlay) {
    struct Case {
        const char* file;
        Types liveTypes;
        bool takesMp4;
        bool takesMatroska;
    };
    const std::vector<Case> cases = {
        // Lists MPEG-TS only as video/mpeg (with DLNA profiles), and video/mp4.
        {"rygel_playbin_protocol_info.xml",
         {"video/mpeg", "video/mp2t", "video/vnd.dlna.mpeg-tts"},
         true,
         true},
        // Lists video/mpeg and video/mpegts, no video/mp4; audio/* matches no video.
        {"gmediarender_protocol_info.xml",
         {"video/mpeg", "video/mp2t", "video/vnd.dlna.mpeg-tts"},
         false,
         true},
    };
    for (const auto& c : cases) {
        const std::string body = fixture(c.file);
        // Stops here when the fixture could not be read, so a missing file is not mistaken for a
        // parsing failure.
        ASSERT_FALSE(body.empty()) << c.file;
        const auto info = RendererProtocolInfo::fromResponse(body);
        ASSERT_TRUE(info.has_value()) << c.file;
        EXPECT_EQ(liveStreamTypesFor(info), c.liveTypes) << c.file;
        EXPECT_EQ(info->accepts("video/mp4"), c.takesMp4) << c.file;
        EXPECT_EQ(info->accepts("video/x-matroska"), c.takesMatroska) << c.file;
        // Both lists take FLAC, so a refused video type above comes from the list's content and
        // not from an empty list.
        EXPECT_TRUE(info->accepts("audio/flac")) << c.file;
    }
}

// The expected orders follow one rule: listed types come first, unlisted ones after, and both
// groups keep the default order mp2t, vnd.dlna.mpeg-tts, mpeg. With video/mpeg and video/mp2t
// listed, that gives mp2t, mpeg, then the vendor name, whatever their order in the sink.
TEST(RendererProtocolInfoTest, SinkEntriesWildcardsAndUnknownLists) {
    struct Case {
        const char* label;
        std::string sink;
        Types liveTypes;
        bool takesMp4;
    };
    // A wildcard matches all three live types equally, so the default order stays. An empty sink
    // gives the same order but accepts no file type.
    const std::vector<Case> cases = {
        {"video/mp2t listed",
         "http-get:*:video/mpeg:*,http-get:*:video/mp2t:*",
         {"video/mp2t", "video/mpeg", "video/vnd.dlna.mpeg-tts"},
         false},
        {"vendor name first among the listed",
         "http-get:*:video/mpeg:*, http-get:*:VIDEO/vnd.dlna.mpeg-tts:DLNA.ORG_PN=AVC_TS_HD_EU",
         {"video/vnd.dlna.mpeg-tts", "video/mpeg", "video/mp2t"},
         false},
        {"full wildcard",
         "http-get:*:*:*",
         {"video/mp2t", "video/vnd.dlna.mpeg-tts", "video/mpeg"},
         true},
        {"video wildcard",
         "http-get:*:video/*:*",
         {"video/mp2t", "video/vnd.dlna.mpeg-tts", "video/mpeg"},
         true},
        {"parameters and other protocols ignored",
         "rtsp-rtp-udp:*:video/mp2t:*,http-get:*:video/mp4;codecs=avc1:*,garbage,,",
         {"video/mp2t", "video/vnd.dlna.mpeg-tts", "video/mpeg"},
         true},
        {"nothing usable", "", {"video/mp2t", "video/vnd.dlna.mpeg-tts", "video/mpeg"}, false},
    };
    for (const auto& c : cases) {
        const auto info = RendererProtocolInfo::fromSink(c.sink);
        EXPECT_EQ(liveStreamTypesFor(info), c.liveTypes) << c.label;
        EXPECT_EQ(info.accepts("video/mp4"), c.takesMp4) << c.label;
    }
    // Without any answer the live order is the same as for an empty list, so a caller can still
    // try a stream.
    EXPECT_EQ(liveStreamTypesFor(std::nullopt),
              (Types{"video/mp2t", "video/vnd.dlna.mpeg-tts", "video/mpeg"}));
    // An answer without a sink list gives no value at all, unlike an empty sink string, which
    // gives an object that accepts nothing.
    EXPECT_FALSE(RendererProtocolInfo::fromResponse("<s:Envelope><s:Body/></s:Envelope>"));
    EXPECT_FALSE(RendererProtocolInfo::fromResponse("not xml <"));
}

// A quirk row's aliases let the vendor's own name stand for the common one.
TEST(RendererProtocolInfoTest, AMatchingQuirkRowTakesVendorNamesAsAliases) {
    const auto info = RendererProtocolInfo::fromSink(
        "http-get:*:video/x-mkv:*,http-get:*:video/vnd.dlna.mpeg-tts:*,http-get:*:video/mp4:*");
    const auto samsung = mimeAliasesFor({.manufacturer = "Samsung Electronics"});
    const auto unknown = mimeAliasesFor({.manufacturer = "Debian"});
    // Neither name is in the sink. Matroska is reached through video/x-mkv and mp2t through
    // video/vnd.dlna.mpeg-tts, and only with the matching manufacturer's aliases.
    for (const auto* type : {"video/x-matroska", "video/mp2t"}) {
        EXPECT_TRUE(info.accepts(type, samsung)) << type;
        EXPECT_FALSE(info.accepts(type, unknown)) << type;
    }
    EXPECT_TRUE(info.accepts("video/mp4", unknown));
    EXPECT_FALSE(info.accepts("video/webm", samsung));
    // Offered under the name it lists.
    EXPECT_EQ(info.nameFor("video/x-matroska", samsung), "video/x-mkv");
    // Matching ignores case, and the answer carries the list's spelling rather than the caller's.
    EXPECT_EQ(info.nameFor("video/MP4", samsung), "video/mp4");
    EXPECT_EQ(info.nameFor("video/webm", samsung), std::nullopt);
    // An alias counts only if the sink lists the vendor's name, so the quirk row alone does not
    // make Matroska acceptable.
    EXPECT_FALSE(RendererProtocolInfo::fromSink("http-get:*:video/mp4:*")
                     .accepts("video/x-matroska", samsung));
}

TEST(UpnpSoapTest, FaultBodiesGiveTheirUpnpError) {
    // The spaces around 714 are part of the test: the code must be trimmed before it is read as a
    // number.
    const auto fault = parseUpnpError(
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
        "<detail><u:UPnPError xmlns:u=\"urn:schemas-upnp-org:control-1-0\"><u:errorCode> 714 "
        "</u:errorCode><u:errorDescription>Illegal MIME-type</u:errorDescription></u:UPnPError>"
        "</detail></s:Fault></s:Body></s:Envelope>");
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->code, 714);
    EXPECT_EQ(fault->description, "Illegal MIME-type");

    // An unprefixed UPnPError is found too. A code that is no number leaves only that field empty;
    // the fault itself is still reported.
    const auto wordless = parseUpnpError("<UPnPError><errorCode>x1</errorCode></UPnPError>");
    ASSERT_TRUE(wordless.has_value());
    EXPECT_FALSE(wordless->code.has_value());
    EXPECT_FALSE(parseUpnpError("boom"));
    // A SOAP fault without a UPnPError element does not count, even though it carries a
    // faultstring.
    EXPECT_FALSE(parseUpnpError("<s:Fault><faultstring>x</faultstring></s:Fault>"));
}

}  // namespace
}  // namespace pelora
