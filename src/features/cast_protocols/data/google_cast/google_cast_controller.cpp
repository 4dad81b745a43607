/*
 * Plays a URL on a Google Cast device by exchanging JSON messages over a CastSocketClient and
 * turning the replies into CastSessionState snapshots. Requests go out from the public coroutines,
 * while answers arrive separately in _onMessage, which routes them to the receiver or the media
 * handler. The two directions meet in transportId_, learned from RECEIVER_STATUS, and
 * mediaSessionId_, learned from MEDIA_STATUS; play, pause and seek need both. A load therefore
 * runs in order: connect if needed, get the player's transport, send LOAD, then poll for status.
 */
#include "features/cast_protocols/data/google_cast/google_cast_controller.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "core/async/errors.h"
#include "core/utils/app_logger.h"
#include "features/cast_protocols/domain/cast_error_code.h"

namespace pelora {
namespace {

constexpr AppLogger kLogger("GoogleCastController");

using Json = nlohmann::ordered_json;
using std::chrono::microseconds;
using std::chrono::milliseconds;

Json typed(const char* type, int requestId) {
    Json payload = Json::object();
    payload["type"] = type;
    payload["requestId"] = requestId;
    return payload;
}

// One-line text for the log. The replace handler substitutes U+FFFD for invalid UTF-8, where the
// default handler would throw.
std::string dumpJson(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Returns null both for a missing key and for a value that is not an object, so callers can
// descend without checking the parent's type. The pointer refers into object and must not outlive
// it. An explicit JSON null still yields a non-null pointer, which is why callers test the type as
// well.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// Seconds as reported by the device, to whole milliseconds. Values no media can reach
// are treated as absent rather than overflowing the duration type.
std::optional<microseconds> secondsMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    const double seconds = value->get<double>();
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e9) {
        return std::nullopt;
    }
    // Rounds to the nearest millisecond: 12.3456 s becomes 12346 ms, then 12346000 µs. At the 1e9
    // s bound the result is 1e15 µs, well within 64 bits.
    return std::chrono::duration_cast<microseconds>(milliseconds(std::llround(seconds * 1000)));
}

std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    // A whole number may also arrive written as a float: 7.0 gives 7, and a fraction is cut toward
    // zero. The 9.0e18 bound stays below the int64 limit of about 9.22e18, beyond which the cast
    // would be undefined.
    if (value->is_number_float()) {
        const double number = value->get<double>();
        if (std::isfinite(number) && std::fabs(number) < 9.0e18) {
            return static_cast<std::int64_t>(number);
        }
    }
    return std::nullopt;
}

double clampVolume(double level) {
    return std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
}

}  // namespace

// receiver_ is declared before socketClient_, so it is already filled when host and port are read
// from it. The receiver parameter has been moved from by then.
GoogleCastController::GoogleCastController(TvReceiver receiver, GoogleCastTimings timings)
    : receiver_(std::move(receiver)),
      timings_(timings),
      socketClient_(
          std::make_shared<CastSocketClient>(receiver_.host, receiver_.port, timings.socket)) {}

GoogleCastController::~GoogleCastController() = default;

// Updates state_ even once the stream is closed, so the next copyWith still starts from the latest
// snapshot.
void GoogleCastController::_emit(const CastSessionState& next) {
    state_ = next;
    if (!stateStream_.isClosed()) {
        stateStream_.add(next);
    }
}

Task<void> GoogleCastController::connect() {
    // Keeps the controller alive while the coroutine is suspended, even if its last outside owner
    // lets go.
    auto self = shared_from_this();
    _emit(state_.copyWith({.status = CastPlaybackStatus::connecting, .clearError = true}));
    co_await socketClient_->connect();
    messageSubscription_.reset();
    // The controller owns the subscription, so a strong pointer in the handler would form a cycle
    // and keep both alive.
    const std::weak_ptr<GoogleCastController> weakSelf = self;
    messageSubscription_ = socketClient_->messages().listen([weakSelf](const CastMessage& message) {
        if (auto controller = weakSelf.lock()) {
            controller->_onMessage(message);
        }
    });
    // Sent only once the listener is in place, so that the reply, with the volume and the running
    // applications, reaches _handleReceiverStatus.
    socketClient_->sendJson(CastSocketClient::kPlatformReceiverId, kReceiverNamespace,
                            typed("GET_STATUS", _nextRequestId()));
}

Task<void> GoogleCastController::loadMedia(CastMediaRequest request) {
    auto self = shared_from_this();
    // Cleared before anything is sent; otherwise a stop() from the previous media would make
    // _handleMediaStatus report this one's failure or natural end as plain idle.
    stopRequested_ = false;
    _emit(state_.copyWith({.status = CastPlaybackStatus::buffering,
                           .position = microseconds(0),
                           .activeMediaId = request.mediaId,
                           .activeMediaTitle = request.title,
                           .clearError = true}));
    if (!socketClient_->isConnected()) {
        co_await connect();
    }
    const std::string transport = co_await _ensureMediaReceiverLaunched();

    Json metadata = Json::object();
    metadata["metadataType"] = 0;
    metadata["title"] = request.title;
    Json media = Json::object();
    media["contentId"] = request.url;
    media["contentType"] = request.contentType;
    media["streamType"] = "BUFFERED";
    media["metadata"] = std::move(metadata);

    Json payload = Json::object();
    payload["type"] = "LOAD";
    payload["requestId"] = _nextRequestId();
    payload["autoplay"] = true;
    payload["currentTime"] = 0.0;
    if (request.subtitleUrl) {
        Json track = Json::object();
        track["trackId"] = kSubtitleTrackId;
        track["type"] = "TEXT";
        track["trackContentId"] = *request.subtitleUrl;
        track["trackContentType"] = kSubtitleMimeType;
        track["name"] = request.subtitleLabel.value_or(std::string(kDefaultSubtitleName));
        track["subtype"] = "SUBTITLES";
        // Tracks must be added before media is moved into payload. activeTrackIds repeats the
        // trackId given above, which is what switches the subtitles on from the start.
        media["tracks"] = Json::array({std::move(track)});
        payload["media"] = std::move(media);
        payload["activeTrackIds"] = Json::array({kSubtitleTrackId});
    } else {
        payload["media"] = std::move(media);
    }

    kLogger.info("Envoi LOAD vers " + receiver_.name + " : " + request.url);
    socketClient_->sendJson(transport, kMediaNamespace, payload);
    _startStatusPolling();
}

// Yields the transport id to which media messages are addressed. If none is known, it sends LAUNCH
// and suspends on a completer that is settled by _handleReceiverStatus, by the deadline or by
// disconnect().
Task<std::string> GoogleCastController::_ensureMediaReceiverLaunched() {
    auto self = shared_from_this();
    if (transportId_) {
        co_return *transportId_;
    }
    Completer<std::string> launched;
    // Stored before LAUNCH goes out so that the answer finds it. The member and the local are
    // copies that must share one result: completing the member is what wakes the wait below.
    launchCompleter_ = launched;
    Json launch = Json::object();
    launch["type"] = "LAUNCH";
    launch["appId"] = kDefaultMediaReceiverAppId;
    launch["requestId"] = _nextRequestId();
    socketClient_->sendJson(CastSocketClient::kPlatformReceiverId, kReceiverNamespace, launch);

    const std::string timeoutMessage =
        "Le récepteur " + receiver_.name + " n'a pas démarré le lecteur Cast.";
    // With the default timings this fires after 12 seconds. The TimeoutError is raised from the
    // wait below, and CastErrorMapper turns it into tvTimeout.
    Timer deadline = Timer::oneShot(timings_.launchWait, [launched, timeoutMessage]() mutable {
        launched.completeError(std::make_exception_ptr(TimeoutError(timeoutMessage)));
    });
    const std::string transport = co_await launched.wait();
    deadline.cancel();

    Json connect = Json::object();
    connect["type"] = "CONNECT";
    socketClient_->sendJson(transport, CastSocketClient::kConnectionNamespace, connect);
    co_return transport;
}

void GoogleCastController::_startStatusPolling() {
    // The controller owns the timer, so the callback holds it weakly to avoid a cycle. Ticks
    // without a transport or a connection are skipped but leave the timer running.
    const std::weak_ptr<GoogleCastController> weakSelf = weak_from_this();
    pollTimer_ = Timer::periodic(timings_.statusPoll, [weakSelf] {
        auto controller = weakSelf.lock();
        if (!controller || !controller->transportId_ || !controller->socketClient_->isConnected()) {
            return;
        }
        try {
            controller->socketClient_->sendJson(*controller->transportId_, kMediaNamespace,
                                                typed("GET_STATUS", controller->_nextRequestId()));
        } catch (...) {
        }
    });
}

void GoogleCastController::_onMessage(const CastMessage& message) {
    if (message.payloadUtf8.empty()) {
        return;
    }
    // With exceptions turned off, malformed text comes back as a discarded value instead of
    // throwing.
    const Json object = Json::parse(message.payloadUtf8, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        return;
    }
    try {
        // A missing type is nullopt, which equals none of the strings below, so such a message is
        // ignored. In the branches that match, the optional is known to hold a value.
        const std::optional<std::string> type = stringMember(object, "type");
        if (message.namespace_ == kReceiverNamespace && type == "RECEIVER_STATUS") {
            _handleReceiverStatus(object);
        } else if (message.namespace_ == kMediaNamespace && type == "MEDIA_STATUS") {
            _handleMediaStatus(object);
        } else if (type == "LOAD_FAILED" || type == "INVALID_REQUEST") {
            kLogger.warning("Google Cast " + *type + ": " + message.payloadUtf8);
            stopPolling();
            _emit(state_.copyWith({.status = CastPlaybackStatus::error,
                                   .errorCode = CastErrorCode::tvRejectedMedia}));
        }
    } catch (...) {
        kLogger.warning("Message Google Cast ignoré : " +
                        describeException(std::current_exception()));
    }
}

void GoogleCastController::_handleReceiverStatus(const Json& object) {
    const Json* status = member(object, "status");
    if (status == nullptr || !status->is_object()) {
        return;
    }
    // Read before the applications because a status without an application list returns early, and
    // its volume would be lost.
    if (const Json* volume = member(*status, "volume")) {
        const Json* level = member(*volume, "level");
        if (level != nullptr && level->is_number()) {
            _emit(state_.copyWith({.volume = clampVolume(level->get<double>())}));
        }
    }
    const Json* applications = member(*status, "applications");
    if (applications == nullptr || !applications->is_array()) {
        return;
    }
    for (const Json& application : *applications) {
        const std::optional<std::string> appId = stringMember(application, "appId");
        const std::optional<std::string> transport = stringMember(application, "transportId");
        // An absent appId also compares unequal, so incomplete entries are skipped along with
        // other applications.
        if (appId != kDefaultMediaReceiverAppId || !transport) {
            continue;
        }
        transportId_ = *transport;
        // Receiver statuses keep coming after the launch, and the deadline may have settled the
        // wait first, so the completer is only completed while still open.
        if (launchCompleter_ && !launchCompleter_->isCompleted()) {
            launchCompleter_->complete(*transport);
        }
    }
}

void GoogleCastController::_handleMediaStatus(const Json& object) {
    const Json* entries = member(object, "status");
    if (entries == nullptr || !entries->is_array() || entries->empty()) {
        return;
    }
    const Json& entry = entries->front();
    if (!entry.is_object()) {
        return;
    }
    if (const auto id = integerMember(entry, "mediaSessionId")) {
        mediaSessionId_ = *id;
    }
    const std::optional<std::string> playerState = stringMember(entry, "playerState");
    const std::optional<std::string> idleReason = stringMember(entry, "idleReason");
    // A status may omit fields. One with currentTime 12.5 and no media moves the position to
    // 12500000 µs and keeps the known duration; a reported duration of zero is ignored too.
    const microseconds position = secondsMember(entry, "currentTime").value_or(state_.position);
    microseconds duration = state_.duration;
    if (const Json* media = member(entry, "media")) {
        const auto reported = secondsMember(*media, "duration");
        if (reported && reported->count() > 0) {
            duration = *reported;
        }
    }

    // Handled apart because it carries an error code and leaves position and duration untouched.
    // After stop() the same report falls through and ends as idle.
    if (playerState == "IDLE" && !stopRequested_ && idleReason == "ERROR") {
        kLogger.warning("Google Cast MEDIA_STATUS IDLE/ERROR: " + dumpJson(entry));
        stopPolling();
        _emit(state_.copyWith(
            {.status = CastPlaybackStatus::error, .errorCode = CastErrorCode::tvRejectedMedia}));
        return;
    }

    // An absent or unlisted playerState keeps the current status.
    CastPlaybackStatus status = state_.status;
    if (playerState == "PLAYING") {
        status = CastPlaybackStatus::playing;
    } else if (playerState == "PAUSED") {
        status = CastPlaybackStatus::paused;
    } else if (playerState == "BUFFERING") {
        status = CastPlaybackStatus::buffering;
    } else if (playerState == "IDLE") {
        status = !stopRequested_ && idleReason == "FINISHED" ? CastPlaybackStatus::finished
                                                             : CastPlaybackStatus::idle;
    }

    // Polling follows the reported state: it ends with playback, and an active status restarts it
    // if it had been stopped. The timer check avoids resetting the interval on every reply.
    if (status == CastPlaybackStatus::finished || status == CastPlaybackStatus::idle) {
        stopPolling();
    } else if (isActive(status) && (!pollTimer_ || !pollTimer_->isActive())) {
        _startStatusPolling();
    }
    _emit(state_.copyWith({.status = status, .position = position, .duration = duration}));
}

// Does nothing until both ids are known, so a command sent before the first MEDIA_STATUS of a
// session is dropped silently.
void GoogleCastController::sendMediaCommand(const char* type) {
    if (!transportId_ || !mediaSessionId_) {
        return;
    }
    Json payload = typed(type, _nextRequestId());
    payload["mediaSessionId"] = *mediaSessionId_;
    socketClient_->sendJson(*transportId_, kMediaNamespace, payload);
}

Task<void> GoogleCastController::play() {
    sendMediaCommand("PLAY");
    co_return;
}

Task<void> GoogleCastController::pause() {
    sendMediaCommand("PAUSE");
    co_return;
}

Task<void> GoogleCastController::seek(microseconds position) {
    if (!transportId_ || !mediaSessionId_) {
        co_return;
    }
    // The device takes seconds, here cut to whole milliseconds: 1234567 µs becomes 1234 ms and is
    // sent as 1.234.
    const auto wholeMilliseconds = std::chrono::duration_cast<milliseconds>(position).count();
    Json payload = typed("SEEK", _nextRequestId());
    payload["mediaSessionId"] = *mediaSessionId_;
    payload["currentTime"] = static_cast<double>(wholeMilliseconds) / 1000.0;
    socketClient_->sendJson(*transportId_, kMediaNamespace, payload);
    // Shows the target at once instead of waiting for a reply; the next status carrying
    // currentTime replaces it.
    _emit(state_.copyWith({.position = position}));
}

Task<void> GoogleCastController::setVolume(double level) {
    const double clamped = clampVolume(level);
    // Volume belongs to the device, not the player, so this needs a connection but no transport or
    // media session. Without a connection the new level is still emitted.
    if (socketClient_->isConnected()) {
        Json payload = typed("SET_VOLUME", _nextRequestId());
        Json volume = Json::object();
        volume["level"] = clamped;
        payload["volume"] = std::move(volume);
        socketClient_->sendJson(CastSocketClient::kPlatformReceiverId, kReceiverNamespace, payload);
    }
    _emit(state_.copyWith({.volume = clamped}));
    co_return;
}

Task<void> GoogleCastController::stop() {
    // Set before STOP is sent, so the IDLE status it provokes is read as idle and not as finished
    // or failed.
    stopRequested_ = true;
    stopPolling();
    if (transportId_ && mediaSessionId_ && socketClient_->isConnected()) {
        try {
            Json payload = typed("STOP", _nextRequestId());
            payload["mediaSessionId"] = *mediaSessionId_;
            socketClient_->sendJson(*transportId_, kMediaNamespace, payload);
        } catch (...) {
        }
    }
    // Must follow the STOP message, which carries this id. Until a later status supplies a new
    // one, play, pause and seek do nothing.
    mediaSessionId_.reset();
    _emit(state_.copyWith({.status = CastPlaybackStatus::idle,
                           .position = microseconds(0),
                           .duration = microseconds(0),
                           .clearActiveMedia = true}));
    co_return;
}

Task<void> GoogleCastController::disconnect() {
    auto self = shared_from_this();
    stopPolling();
    // Dropped before the ids are cleared and the socket is disposed, so that no late message sets
    // them again during the wait.
    messageSubscription_.reset();
    // A load still waiting for the player ends now rather than at the launch deadline.
    if (launchCompleter_) {
        // The word "Socket" in this text matters: CastErrorMapper searches state messages for it
        // and answers tvUnreachable.
        launchCompleter_->completeError(
            std::make_exception_ptr(StateError("Socket CASTV2 non connecté")));
        launchCompleter_.reset();
    }
    transportId_.reset();
    mediaSessionId_.reset();
    co_await socketClient_->dispose();
    if (!stateStream_.isClosed()) {
        stateStream_.close();
    }
}

}  // namespace pelora
