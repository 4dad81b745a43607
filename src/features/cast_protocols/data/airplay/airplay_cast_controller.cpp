/*
 * Drives one AirPlay receiver over HTTP and merges the outcome of each command into one session
 * state, published on a stream. loadMedia() sends the stream's URL and, once the receiver accepts
 * it, starts a periodic poll whose readings keep status, position and duration current. Coroutines
 * that wait for the network hold a shared pointer to the controller, so a shared_ptr must own it.
 * stop() and disconnect() both end the polling; disconnect() also closes the stream, after which
 * changes are recorded but no longer published.
 */
#include "features/cast_protocols/data/airplay/airplay_cast_controller.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/async/errors.h"
#include "core/utils/app_logger.h"
#include "features/cast_protocols/domain/cast_exception.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("AirPlayCastController");

constexpr std::string_view kUserAgent = "MediaControl/1.0";

// The session's user agent replaces any given with a request, so the receiver's client
// carries the one receivers expect.
std::shared_ptr<HttpClient> makeHttpClient() {
    HttpClient::Options options;
    options.userAgent = kUserAgent;
    return std::make_shared<HttpClient>(options);
}

// Beyond this a receiver's time is nonsense; refusing it keeps the arithmetic in range.
constexpr double kLargestMilliseconds = 1e15;

// Seconds from a plist number, to whole milliseconds; absent when out of any real range.
std::optional<std::chrono::microseconds> toMilliseconds(std::optional<double> seconds) {
    if (!seconds) {
        return std::nullopt;
    }
    // Rounds first because the cast below truncates: 12.3456 s is 12345.6 ms and becomes 12346,
    // not 12345.
    const double milliseconds = std::round(*seconds * 1000.0);
    // Written as a negated comparison so that NaN, which compares false, is refused too. The limit
    // of 1e15 ms is 1e18 µs, which still fits a 64-bit count.
    if (!(std::fabs(milliseconds) < kLargestMilliseconds)) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<long long>(milliseconds));
}

}  // namespace

AirPlayCastController::AirPlayCastController(TvReceiver receiver,
                                             std::shared_ptr<HttpClient> httpClient,
                                             AirPlayCastControllerTimings timings)
    : receiver_(std::move(receiver)),
      httpClient_(httpClient ? std::move(httpClient) : makeHttpClient()),
      timings_(timings) {}

std::string AirPlayCastController::_baseUrl() const {
    return "http://" + receiver_.host + ":" + std::to_string(receiver_.port);
}

void AirPlayCastController::_emit(const CastSessionStateChanges& changes) {
    state_ = state_.copyWith(changes);
    // A reply may resume its coroutine after disconnect(), so the closed stream must be checked
    // for here.
    if (!stateStream_.isClosed()) {
        stateStream_.add(state_);
    }
}

Task<HttpResponse> AirPlayCastController::post(std::string pathAndQuery,
                                               std::chrono::milliseconds timeout) {
    auto self = shared_from_this();
    HttpRequest request;
    request.method = "POST";
    request.url = _baseUrl() + pathAndQuery;
    request.timeout = timeout;
    co_return co_await httpClient_->send(std::move(request));
}

Task<void> AirPlayCastController::connect() {
    // No request goes out here: an unreachable receiver first shows in loadMedia().
    _emit({.status = CastPlaybackStatus::idle, .clearError = true});
    co_return;
}

Task<void> AirPlayCastController::loadMedia(CastMediaRequest request) {
    auto self = shared_from_this();
    // Published before the request so that listeners see the buffering while the receiver is still
    // answering.
    _emit({.status = CastPlaybackStatus::buffering,
           .position = std::chrono::microseconds(0),
           .activeMediaId = request.mediaId,
           .activeMediaTitle = request.title,
           .clearError = true});

    HttpRequest play;
    play.method = "POST";
    play.url = _baseUrl() + "/play";
    play.headers = {{"User-Agent", std::string(kUserAgent)}};
    play.contentType = "text/parameters";
    // The receiver always starts at the beginning.
    play.body = "Content-Location: " + request.url + "\nStart-Position: 0.0\n";
    play.timeout = timings_.loadTimeout;
    kLogger.info("Envoi de " + request.url + " au récepteur AirPlay " + receiver_.endpoint());
    const HttpResponse response = co_await httpClient_->send(std::move(play));

    // Refusals for want of pairing get their own code, apart from a rejected stream. Either throw
    // leaves the state at buffering, so the caller has to handle the failure.
    if (response.status == 401 || response.status == 403) {
        throw CastException(
            CastErrorCode::airPlayPinRequired,
            "AirPlay /play HTTP " + std::to_string(response.status) + " (pairing required)");
    }
    if (!response.isSuccess()) {
        throw CastException(CastErrorCode::tvRejectedMedia,
                            "AirPlay /play HTTP " + std::to_string(response.status));
    }
    // An accepted request counts as playing until a poll brings the receiver's own rate.
    _emit({.status = CastPlaybackStatus::playing});
    _startPolling();
}

Task<void> AirPlayCastController::play() {
    auto self = shared_from_this();
    co_await post("/rate?value=1.000000", timings_.controlTimeout);
    // Reached only when the request did not throw; the new status shows at once instead of at the
    // next poll.
    _emit({.status = CastPlaybackStatus::playing});
}

Task<void> AirPlayCastController::pause() {
    auto self = shared_from_this();
    co_await post("/rate?value=0.000000", timings_.controlTimeout);
    _emit({.status = CastPlaybackStatus::paused});
}

Task<void> AirPlayCastController::seek(std::chrono::microseconds position) {
    auto self = shared_from_this();
    // Drops anything below a millisecond: 83,456,789 µs is sent as position=83.456, while the
    // state keeps the full value.
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(position);
    co_await post(
        fmt::format("/scrub?position={:.3f}", static_cast<double>(milliseconds.count()) / 1000.0),
        timings_.controlTimeout);
    _emit({.position = position});
}

Task<void> AirPlayCastController::setVolume(double level) {
    // The level is only recorded in the state, held between 0 and 1, so 1.4 becomes 1.0.
    _emit({.volume = std::clamp(level, 0.0, 1.0)});
    co_return;
}

Task<void> AirPlayCastController::stop() {
    auto self = shared_from_this();
    // Cancelled before the request, so that no new poll starts while the answer is awaited.
    pollTimer_.cancel();
    try {
        co_await post("/stop", timings_.controlTimeout);
    } catch (...) {
        // A receiver that has gone away must not block the stop: the failure is logged and the
        // state is reset all the same.
        kLogger.warning("Arrêt AirPlay sans réponse : " +
                        describeException(std::current_exception()));
    }
    _emit({.status = CastPlaybackStatus::idle,
           .position = std::chrono::microseconds(0),
           .duration = std::chrono::microseconds(0),
           .clearActiveMedia = true});
}

// Sends nothing to the receiver; a caller that wants playback ended there calls stop() first.
Task<void> AirPlayCastController::disconnect() {
    pollTimer_.cancel();
    stateStream_.close();
    co_return;
}

void AirPlayCastController::_startPolling() {
    // A second load replaces the timer of the first, so two never run side by side.
    pollTimer_.cancel();
    // Ticks are not serialised: a slow receiver may have several polls in flight.
    pollTimer_ = Timer::periodic(timings_.pollInterval, [weak = weak_from_this()] {
        // The controller owns the timer, so a shared pointer in its callback would form a cycle
        // and keep both alive.
        if (auto self = weak.lock()) {
            self->poll().detach();
        }
    });
}

Task<void> AirPlayCastController::poll() {
    auto self = shared_from_this();
    try {
        const HttpResponse response =
            co_await httpClient_->get(_baseUrl() + "/playback-info", timings_.pollTimeout);
        // Leaves the state as it was; the next tick asks again.
        if (response.status != 200) {
            co_return;
        }
        const auto position = toMilliseconds(_extractPlistReal(response.body, "position"));
        const auto duration = toMilliseconds(_extractPlistReal(response.body, "duration"));
        const auto rate = _extractPlistReal(response.body, "rate");
        // Readings missing from the answer keep their last value. A rate of 1 gives playing and 0
        // gives paused, while no rate leaves, say, buffering in place.
        CastPlaybackStatus status = state_.status;
        if (rate) {
            status = *rate > 0 ? CastPlaybackStatus::playing : CastPlaybackStatus::paused;
        }
        _emit({.status = status,
               .position = position.value_or(state_.position),
               .duration = duration.value_or(state_.duration)});
    } catch (...) {
        // Nobody awaits a detached poll, so its failures end here.
        kLogger.debug("Interrogation AirPlay sans suite : " +
                      describeException(std::current_exception()));
    }
}

// Searches the text for the key followed directly by its number instead of parsing the document.
// The key goes into the pattern unescaped, so it must hold no regex metacharacters.
std::optional<double> AirPlayCastController::_extractPlistReal(const std::string& body,
                                                               std::string_view key) {
    const std::string pattern =
        "<key>" + std::string(key) + "</key>\\s*<(?:real|integer)>([0-9.\\-]+)</(?:real|integer)>";
    // Raw bytes: a body that is not UTF-8 is searched all the same.
    GRegex* regex =
        g_regex_new(pattern.c_str(), G_REGEX_RAW, static_cast<GRegexMatchFlags>(0), nullptr);
    if (regex == nullptr) {
        return std::nullopt;
    }
    GMatchInfo* match = nullptr;
    std::optional<double> value;
    if (g_regex_match_full(regex, body.data(), static_cast<gssize>(body.size()), 0,
                           static_cast<GRegexMatchFlags>(0), &match, nullptr)) {
        gint start = 0;
        gint end = 0;
        if (g_match_info_fetch_pos(match, 1, &start, &end)) {
            double parsed = 0;
            const char* first = body.data() + start;
            const char* last = body.data() + end;
            const auto [stop, error] = std::from_chars(first, last, parsed);
            // The whole capture must be a number: 12.5 passes, but 1.2.3, which the pattern lets
            // through, stops parsing after 1.2 and is refused.
            if (error == std::errc() && stop == last) {
                value = parsed;
            }
        }
    }
    // GLib allocates the match info even when nothing matched, so it is freed on both paths.
    g_match_info_free(match);
    g_regex_unref(regex);
    return value;
}

}  // namespace pelora
