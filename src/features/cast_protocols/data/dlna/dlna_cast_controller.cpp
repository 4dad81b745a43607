/*
 * Turns cast operations into SOAP actions and turns the renderer's polled answers back into
 * session states. Loading sends the address with its metadata, then Play, then starts a periodic
 * timer; each tick asks for position and transport state and feeds both to one decision function.
 * State changes go through a single emitter that updates the stored state before publishing it.
 * Loading, stopping and polling share the stop flag, the played flag and the stopped-poll count,
 * which tell a failed start from a normal end or a requested stop.
 */
#include "features/cast_protocols/data/dlna/dlna_cast_controller.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <pugixml.hpp>
#include <utility>
#include <vector>

#include "core/async/errors.h"
#include "core/utils/app_logger.h"
#include "features/cast_protocols/data/dlna/didl_lite_builder.h"
#include "features/cast_protocols/data/dlna/upnp_soap.h"
#include "features/cast_protocols/domain/cast_exception.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("DlnaCastController");

constexpr std::string_view kAvTransportService = "urn:schemas-upnp-org:service:AVTransport:1";
constexpr std::string_view kRenderingControlService =
    "urn:schemas-upnp-org:service:RenderingControl:1";
constexpr std::string_view kInstanceOnly = "<InstanceID>0</InstanceID>";
constexpr std::string_view kPlayArguments = "<InstanceID>0</InstanceID><Speed>1</Speed>";
constexpr long long kLargestSeekSeconds = 359999;  // 99:59:59
// Beyond this a renderer's time is nonsense; refusing it keeps the arithmetic in range.
constexpr double kLargestParsedMilliseconds = 1e15;

// A single pass over the input: inserted text is not scanned again, so replacing & by a string
// that itself contains & ends normally.
std::string replaceAll(std::string_view text, char from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == from) {
            out += to;
        } else {
            out += c;
        }
    }
    return out;
}

// Escapes the DIDL-Lite text once more so it travels as the text of an argument.
std::string escapeForEmbedding(std::string_view metadata) {
    // Quotes can stay as they are because the result becomes element text, not an attribute value.
    // A title "A&B" leaves the builder as "A&amp;B" and leaves here as "A&amp;amp;B"; the renderer
    // undoes one level when it reads the SOAP body and the other when it reads the metadata.
    std::string out;
    out.reserve(metadata.size() + metadata.size() / 4);
    for (char c : metadata) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// "u:RelTime" gives "RelTime"; a name without a colon comes back whole.
std::string_view localName(std::string_view name) {
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Collects the text under an element, however deep, in document order.
class TextCollector : public pugi::xml_tree_walker {
  public:
    bool for_each(pugi::xml_node& node) override {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            text += node.value();
        }
        // Returning false would end the walk at this node and lose the text after it.
        return true;
    }
    std::string text;
};

// The inner text of the first element with that local name, whatever its prefix.
std::optional<std::string> firstElementText(const pugi::xml_document& document,
                                            std::string_view name) {
    const pugi::xml_node node = document.find_node([name](const pugi::xml_node& candidate) {
        return candidate.type() == pugi::node_element && localName(candidate.name()) == name;
    });
    // A missing element gives nothing, while an element present but empty gives an empty string;
    // applyPoll and _parseDlnaTime have to cope with both.
    if (!node) {
        return std::nullopt;
    }
    TextCollector collector;
    pugi::xml_node walked = node;
    walked.traverse(collector);
    return collector.text;
}

// Throws instead of returning a flag, so an unreadable answer takes the same path in poll as a
// timeout or a refused request.
void parseXml(pugi::xml_document& document, const std::string& body, std::string_view action) {
    const pugi::xml_parse_result result =
        document.load_buffer(body.data(), body.size(), pugi::parse_default);
    if (!result) {
        throw FormatError(fmt::format("Réponse {} illisible : {}", action, result.description()));
    }
}

template <typename Number>
std::optional<Number> parseWhole(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text: "12x", "" and " 12" are all refused. from_chars also
    // ignores the locale, so the decimal separator is always a point.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

DlnaCastController::DlnaCastController(TvReceiver receiver, std::shared_ptr<HttpClient> httpClient,
                                       DlnaCastControllerTimings timings)
    : receiver_(std::move(receiver)),
      httpClient_(httpClient ? std::move(httpClient) : std::make_shared<HttpClient>()),
      timings_(timings) {}

// An empty URL counts as absent; both fall back to a conventional path on the receiver's own host
// and port.
std::string DlnaCastController::_avControlUrl() const {
    if (receiver_.avTransportControlUrl && !receiver_.avTransportControlUrl->empty()) {
        return *receiver_.avTransportControlUrl;
    }
    return "http://" + receiver_.host + ":" + std::to_string(receiver_.port) +
           "/AVTransport/control";
}

// The strings are taken by value because the coroutine outlives the caller's temporaries.
// serviceType is only a view, so it must point to text that lasts until the answer, as the
// constants above do.
Task<std::string> DlnaCastController::_sendSoap(std::string action, std::string arguments,
                                                std::string_view serviceType,
                                                std::string controlUrl) {
    auto self = shared_from_this();
    co_return co_await sendUpnpAction(httpClient_, std::move(action), std::move(arguments),
                                      serviceType, std::move(controlUrl), timings_.soapTimeout);
}

void DlnaCastController::_emit(const CastSessionStateChanges& changes) {
    // The stored state advances even when the stream is closed; only the publication is skipped.
    state_ = state_.copyWith(changes);
    if (!stateStream_.isClosed()) {
        stateStream_.add(state_);
    }
}

Task<void> DlnaCastController::connect() {
    _emit({.status = CastPlaybackStatus::idle, .clearError = true});
    co_return;
}

Task<void> DlnaCastController::loadMedia(CastMediaRequest request) {
    auto self = shared_from_this();
    // Answers to polls of the previous media would be taken for this one's.
    pollTimer_.cancel();
    // Cancelling the timer stops future ticks only. A poll already waiting for its answer is
    // caught by its token, which this call makes stale.
    polls_.begin();
    stopRequested_ = false;
    hasPlayed_ = false;
    stoppedPolls_ = 0;
    _emit({.status = CastPlaybackStatus::buffering,
           .position = std::chrono::microseconds(0),
           .activeMediaId = request.mediaId,
           .activeMediaTitle = request.title,
           .clearError = true});

    // The address alone decides: any URL containing "/stream/" is described to the renderer as
    // live, every other one as a file that accepts byte ranges.
    const bool isLive = request.url.find("/stream/") != std::string::npos;
    const std::string metadata = escapeForEmbedding(DidlLiteBuilder::buildVideoMetadata(
        request.title, request.url, request.contentType, isLive, request.captionUrl));
    const std::string arguments =
        "<InstanceID>0</InstanceID>\n<CurrentURI>" + replaceAll(request.url, '&', "&amp;") +
        "</CurrentURI>\n<CurrentURIMetaData>" + metadata + "</CurrentURIMetaData>";
    kLogger.info("Envoi de " + request.url + " (" + request.contentType + ") au rendu " +
                 receiver_.endpoint());
    // The order matters, as Play acts on the address set just before. If either request throws,
    // the exception reaches the caller, polling does not start and the last emitted state stays
    // buffering.
    co_await _sendSoap("SetAVTransportURI", arguments, kAvTransportService, _avControlUrl());
    co_await _sendSoap("Play", std::string(kPlayArguments), kAvTransportService, _avControlUrl());
    _startPolling();
}

Task<void> DlnaCastController::play() {
    auto self = shared_from_this();
    co_await _sendSoap("Play", std::string(kPlayArguments), kAvTransportService, _avControlUrl());
    // Emitted only once the request has succeeded; a failure leaves the previous status in place.
    _emit({.status = CastPlaybackStatus::playing});
}

Task<void> DlnaCastController::pause() {
    auto self = shared_from_this();
    co_await _sendSoap("Pause", std::string(kInstanceOnly), kAvTransportService, _avControlUrl());
    _emit({.status = CastPlaybackStatus::paused});
}

Task<void> DlnaCastController::seek(std::chrono::microseconds position) {
    auto self = shared_from_this();
    const std::string arguments = "<InstanceID>0</InstanceID>\n<Unit>REL_TIME</Unit>\n<Target>" +
                                  _formatDlnaTime(position) + "</Target>";
    co_await _sendSoap("Seek", arguments, kAvTransportService, _avControlUrl());
    // Moves the displayed position at once; the next poll that brings a readable RelTime replaces
    // it.
    _emit({.position = position});
}

Task<void> DlnaCastController::setVolume(double level) {
    auto self = shared_from_this();
    const double clamped = std::clamp(level, 0.0, 1.0);
    if (receiver_.renderingControlUrl && !receiver_.renderingControlUrl->empty()) {
        // The service takes a whole number, so a level of 0.35 is sent as 35, while the emitted
        // state keeps the 0..1 scale.
        const std::string arguments =
            "<InstanceID>0</InstanceID>\n<Channel>Master</Channel>\n<DesiredVolume>" +
            std::to_string(std::lround(clamped * 100)) + "</DesiredVolume>";
        co_await _sendSoap("SetVolume", arguments, kRenderingControlService,
                           *receiver_.renderingControlUrl);
    }
    _emit({.volume = clamped});
}

Task<void> DlnaCastController::stop() {
    auto self = shared_from_this();
    // Set before the request is sent, because a poll in flight may see STOPPED while Stop is still
    // waiting. With the flag up, applyPoll reads that as idle rather than as a finished media or a
    // failed start.
    stopRequested_ = true;
    pollTimer_.cancel();
    try {
        co_await _sendSoap("Stop", std::string(kInstanceOnly), kAvTransportService,
                           _avControlUrl());
    } catch (...) {
        // A refused or timed out Stop is only logged, so the session still returns to idle below.
        kLogger.warning("Stop refusé par le rendu : " +
                        describeException(std::current_exception()));
    }
    _emit({.status = CastPlaybackStatus::idle,
           .position = std::chrono::microseconds(0),
           .duration = std::chrono::microseconds(0),
           .clearActiveMedia = true});
}

Task<void> DlnaCastController::disconnect() {
    pollTimer_.cancel();
    // Polls still waiting must not apply their answers after the session ends. Nothing is sent to
    // the renderer here, so playback goes on unless stop was called first.
    polls_.invalidate();
    stateStream_.close();
    co_return;
}

void DlnaCastController::_startPolling() {
    pollTimer_.cancel();
    // Ticks are not serialised: a slow renderer may have several polls in flight.
    pollTimer_ = Timer::periodic(timings_.pollInterval, [weak = weak_from_this()] {
        // The timer belongs to the controller, so a strong pointer in its callback would form a
        // cycle and keep both alive. Each tick takes ownership only for as long as its poll runs.
        if (auto self = weak.lock()) {
            self->poll().detach();
        }
    });
}

Task<void> DlnaCastController::poll() {
    auto self = shared_from_this();
    // Taken before the first wait, so it stands for the media being polled and not for one loaded
    // while the answers travel.
    const AttemptToken media = polls_.current();
    try {
        const std::string positionBody = co_await _sendSoap(
            "GetPositionInfo", std::string(kInstanceOnly), kAvTransportService, _avControlUrl());
        const std::string transportBody = co_await _sendSoap(
            "GetTransportInfo", std::string(kInstanceOnly), kAvTransportService, _avControlUrl());
        pugi::xml_document positionInfo;
        parseXml(positionInfo, positionBody, "GetPositionInfo");
        pugi::xml_document transportInfo;
        parseXml(transportInfo, transportBody, "GetTransportInfo");
        // Checked after both answers, with no wait between here and applyPoll, so no new load can
        // slip in between.
        if (!media.isCurrent()) {
            co_return;
        }
        applyPoll(firstElementText(positionInfo, "RelTime"),
                  firstElementText(positionInfo, "TrackDuration"),
                  firstElementText(transportInfo, "CurrentTransportState"),
                  firstElementText(transportInfo, "CurrentTransportStatus"));
    } catch (...) {
        // One failed poll changes neither the state nor the timer; the next tick simply tries
        // again.
        kLogger.debug("Interrogation du rendu sans suite : " +
                      describeException(std::current_exception()));
    }
}

void DlnaCastController::applyPoll(const std::optional<std::string>& relTime,
                                   const std::optional<std::string>& trackDuration,
                                   const std::optional<std::string>& transportState,
                                   const std::optional<std::string>& transportStatus) {
    // An error status is ignored once a stop has been requested. Otherwise it ends polling, so the
    // error stands until a new load.
    if (!stopRequested_ && transportStatus && !transportStatus->empty() &&
        *transportStatus != "OK") {
        kLogger.warning("Le rendu signale " + *transportStatus);
        pollTimer_.cancel();
        _emit({.status = CastPlaybackStatus::error, .errorCode = CastErrorCode::tvRejectedMedia});
        return;
    }
    if (transportState == "PLAYING") {
        hasPlayed_ = true;
        stoppedPolls_ = 0;
    }
    const bool noMedia = transportState == "NO_MEDIA_PRESENT";
    // A renderer may still report STOPPED just after Play, so the first such answer is let pass
    // and the state stays buffering. The second one is an error, about four seconds after the load
    // with the default two-second interval. NO_MEDIA_PRESENT fails at once. Only PLAYING or a new
    // load resets the count, so a TRANSITIONING answer in between does not.
    if (!stopRequested_ && !hasPlayed_ && (transportState == "STOPPED" || noMedia)) {
        ++stoppedPolls_;
        if (stoppedPolls_ >= 2 || noMedia) {
            kLogger.warning("Le rendu n'a pas démarré la lecture (" + *transportState + ")");
            pollTimer_.cancel();
            _emit(
                {.status = CastPlaybackStatus::error, .errorCode = CastErrorCode::tvRejectedMedia});
        }
        return;
    }

    // An absent or unlisted transport state keeps the current status; this includes
    // NO_MEDIA_PRESENT once playback has been seen.
    CastPlaybackStatus status = state_.status;
    if (transportState == "PLAYING") {
        status = CastPlaybackStatus::playing;
    } else if (transportState == "PAUSED_PLAYBACK") {
        status = CastPlaybackStatus::paused;
    } else if (transportState == "TRANSITIONING") {
        status = CastPlaybackStatus::buffering;
    } else if (transportState == "STOPPED") {
        // STOPPED means finished only after playback was seen and without a stop request. A start
        // that never played has already returned above.
        status =
            stopRequested_ || !hasPlayed_ ? CastPlaybackStatus::idle : CastPlaybackStatus::finished;
    }
    if (status == CastPlaybackStatus::finished) {
        pollTimer_.cancel();
    }
    // A poll without a readable time keeps the last known position instead of jumping to zero.
    const auto position = _parseDlnaTime(relTime).value_or(state_.position);
    auto duration = _parseDlnaTime(trackDuration);
    // A zero length is treated as unknown, so "0:00:00" does not erase a duration already known.
    if (!duration || *duration < std::chrono::microseconds(1)) {
        duration = state_.duration;
    }
    _emit({.status = status, .position = position, .duration = duration});
}

std::string DlnaCastController::_formatDlnaTime(std::chrono::microseconds position) {
    // Fractions of a second are dropped before clamping. 3725.9 s becomes 3725, written as
    // 01:02:05.
    const long long seconds =
        std::clamp<long long>(position.count() / 1'000'000, 0, kLargestSeekSeconds);
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

std::optional<std::chrono::microseconds> DlnaCastController::_parseDlnaTime(
    const std::optional<std::string>& text) {
    if (!text || text->empty() || *text == "NOT_IMPLEMENTED") {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    std::string_view rest = *text;
    while (true) {
        const auto colon = rest.find(':');
        parts.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    // Exactly three fields are needed: "01:02" is refused rather than guessed to be minutes and
    // seconds.
    if (parts.size() != 3) {
        return std::nullopt;
    }
    const auto hours = parseWhole<long long>(parts[0]);
    const auto minutes = parseWhole<long long>(parts[1]);
    const auto seconds = parseWhole<double>(parts[2]);
    // from_chars accepts "inf" and "nan" for a double, hence the finiteness test.
    if (!hours || !minutes || !seconds || !std::isfinite(*seconds)) {
        return std::nullopt;
    }
    // Only the seconds may have decimals: "0:01:02.5" gives 60000 + 2500 = 62500 ms, returned as
    // 62500000 microseconds.
    const double milliseconds = static_cast<double>(*hours) * 3'600'000.0 +
                                static_cast<double>(*minutes) * 60'000.0 +
                                std::round(*seconds * 1000.0);
    // Just under 1e15 ms, the multiplication by 1000 below stays under 1e18 and so fits in a
    // 64-bit integer.
    if (!(std::fabs(milliseconds) < kLargestParsedMilliseconds)) {
        return std::nullopt;
    }
    return std::chrono::microseconds(static_cast<long long>(milliseconds) * 1000);
}

}  // namespace pelora
