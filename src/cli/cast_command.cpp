/*
 * Runs one cast from the command line, from the typed files to the exit status. castCommand()
 * checks and probes the files while the server and the receiver search get under way, then
 * resolves the tracks and the receiver, fills the playlist and starts the session. From there
 * SessionWatch prints each change and supplies the status, while terminal keys act on the same
 * session. Waits wrapped by the runtime come back empty on an interrupt, which ends the command
 * with status 0. Other early ends print a message or pass on the status of the check that failed.
 */
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_exit_status.h"
#include "cli/cli_inputs.h"
#include "cli/cli_messages.h"
#include "cli/cli_output.h"
#include "cli/terminal_keys.h"
#include "core/async/completer.h"
#include "core/network/network_providers.h"
#include "core/storage/file_tree.h"
#include "core/utils/app_logger.h"
#include "core/utils/glib_string.h"
#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/discovery/application/discovery_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "l10n/cast_error_messages.h"

namespace pelora::cli {
namespace {

using namespace std::chrono_literals;

constexpr AppLogger kLogger("CastCommand");
constexpr auto kPollInterval = 50ms;
// Longest wait for the playlist's own probes of the files.
constexpr auto kProbeWait = 60s;
constexpr auto kSeekStep = std::chrono::microseconds(10s);
constexpr double kVolumeStep = 0.1;

// A track choice, resolved to a position among the item's tracks so that it applies to
// the playlist's copy of the item, whose side-file tracks have ids of their own.
struct TrackChoice {
    // keep leaves the playlist's own selection as it is; none switches subtitles off.
    enum class Kind { keep, none, file, position } kind = Kind::keep;
    std::size_t position = 0;  // Kind::position, per file
    std::string file{};        // Kind::file
};

std::string casefold(const std::string& text) {
    // Folding goes further than lower case: "Straße" and "STRASSE" become equal. The text must be
    // valid UTF-8.
    return takeGlibString(g_utf8_casefold(text.c_str(), -1));
}

std::optional<std::size_t> findTrack(const std::vector<MediaTrack>& tracks,
                                     const std::string& spec) {
    // Ids are tried before numbers, so a track whose id is "2" wins over the second track of the
    // list.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].id == spec) {
            return i;
        }
    }
    // At most five digits get through, so std::stoul cannot overflow. The number counts from 1:
    // with three tracks "3" gives position 2, while "0" and "4" give nothing.
    if (!spec.empty() && spec.size() < 6 &&
        std::all_of(spec.begin(), spec.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const std::size_t n = std::stoul(spec);
        if (n >= 1 && n <= tracks.size()) {
            return n - 1;
        }
    }
    return std::nullopt;
}

std::string trackList(const std::vector<MediaTrack>& tracks) {
    if (tracks.empty()) {
        return "it has none";
    }
    // Worded to stand in brackets after an error, for example "it has 1. English [a1], 2. French
    // [a2]", where both the number and the id are accepted by findTrack().
    std::string text = "it has";
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        text +=
            fmt::format("{} {}. {} [{}]", i == 0 ? "" : ",", i + 1, tracks[i].label, tracks[i].id);
    }
    return text;
}

bool isSubtitleFile(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    // The last dot counts and case does not, so "film.fr.SRT" is accepted. A dot in a directory
    // name leaves a slash in the extension, which matches nothing.
    const std::string ext = casefold(path.substr(dot + 1));
    return ext == "srt" || ext == "vtt" || ext == "ass" || ext == "ssa";
}

// The choices of --audio and --subtitle for each file, checked against what the files
// hold; prints the message and yields the exit status when a track does not exist.
struct Choices {
    std::vector<TrackChoice> audio{};
    std::vector<TrackChoice> subtitle{};
    std::optional<int> failure{};
};

Choices resolveChoices(const CliInvocation& invocation, const std::vector<MediaItem>& items,
                       const std::vector<std::string>& typed) {
    Choices choices;
    // Both lists have one entry per file, at the same index as items and typed; an entry nobody
    // sets stays at keep.
    choices.audio.resize(items.size());
    choices.subtitle.resize(items.size());
    // Prints the message, records the status and returns a copy of the choices, so the first bad
    // track ends the check and later files are not looked at.
    const auto fail = [&](std::string message) {
        printError(message);
        choices.failure = toInt(ExitStatus::unknownTrack);
        return choices;
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (invocation.audio) {
            const auto position = findTrack(items[i].audioTracks, *invocation.audio);
            if (!position) {
                return fail(fmt::format("no audio track \"{}\" in \"{}\" ({})", *invocation.audio,
                                        typed[i], trackList(items[i].audioTracks)));
            }
            choices.audio[i] = {.kind = TrackChoice::Kind::position, .position = *position};
        }
        if (!invocation.subtitle) {
            continue;
        }
        const std::string& spec = *invocation.subtitle;
        // The word is tested before the file system, so a subtitle file really called "none" has
        // to be given with a directory, as in "./none".
        if (spec == "none") {
            choices.subtitle[i] = {.kind = TrackChoice::Kind::none};
            continue;
        }
        // An existing file wins over a track: with a file called "2" in the current directory, "2"
        // is refused as a subtitle file instead of meaning the second track.
        if (isRegularFile(spec)) {
            if (!isSubtitleFile(spec)) {
                return fail(
                    fmt::format("\"{}\" is not a subtitle file (.srt, .vtt, .ass, .ssa)", spec));
            }
            // One side file belongs to one video, so it goes to the first and the others keep
            // their own subtitles.
            if (i == 0) {
                choices.subtitle[i] = {.kind = TrackChoice::Kind::file, .file = absolutePath(spec)};
            }
            continue;
        }
        const auto position = findTrack(items[i].subtitleTracks, spec);
        if (!position) {
            return fail(fmt::format("no subtitle track \"{}\" in \"{}\" ({})", spec, typed[i],
                                    trackList(items[i].subtitleTracks)));
        }
        choices.subtitle[i] = {.kind = TrackChoice::Kind::position, .position = *position};
    }
    return choices;
}

std::vector<TvReceiver> receiversNamed(const DiscoveryState& state, const std::string& name) {
    // Whole names are compared, without regard to case. Every match is returned so that the caller
    // can tell a unique name from an ambiguous one.
    const std::string wanted = casefold(name);
    std::vector<TvReceiver> matches;
    for (const TvReceiver& receiver : state.receivers) {
        if (casefold(receiver.name) == wanted) {
            matches.push_back(receiver);
        }
    }
    return matches;
}

std::optional<TvReceiver> receiverWithId(const DiscoveryState& state, const std::string& id) {
    for (const TvReceiver& receiver : state.receivers) {
        if (receiver.id == id) {
            return receiver;
        }
    }
    return std::nullopt;
}

struct ResolvedReceiver {
    // Three outcomes: a receiver, a failure whose message is already printed, or neither. With
    // neither, the caller asks the runtime whether an interrupt was the cause.
    std::optional<TvReceiver> receiver{};
    std::optional<int> failure{};
};

// The receiver --to names, selected in the discovery holder: added by address with
// --family (`manualCheck` is then its check, already under way); otherwise found by id
// (at once) or by name (once the first scan is merged or the search time is over, so
// that a second receiver of the same name is seen).
Task<ResolvedReceiver> resolveReceiver(CliRuntime& runtime,
                                       std::optional<Task<std::optional<bool>>> manualCheck) {
    const CliInvocation& invocation = runtime.invocation();
    auto discovery = runtime.registry().read(discoveryProvider);
    const std::string& to = *invocation.to;
    if (manualCheck) {
        // Two levels of answer: an absent value means the wait was interrupted, while false means
        // the address did not reply. The latter is only logged, and the cast is tried all the
        // same.
        const auto reachable = co_await std::move(*manualCheck);
        if (!reachable) {
            co_return ResolvedReceiver{};
        }
        if (!*reachable) {
            kLogger.warning("Aucune réponse de " + to + " ; diffusion tentée quand même");
        }
        co_return ResolvedReceiver{.receiver = discovery->state().selectedReceiver()};
    }

    const auto deadline = std::chrono::steady_clock::now() + invocation.discoverTimeout;
    std::vector<TvReceiver> named;
    while (true) {
        // Read again on each pass, since the scan adds receivers while this loop sleeps.
        const DiscoveryState& state = discovery->state();
        if (auto byId = receiverWithId(state, to)) {
            discovery->selectReceiver(byId->id);
            co_return ResolvedReceiver{.receiver = byId};
        }
        named = receiversNamed(state, to);
        // The clock is read after the lookup, so even a search time of zero gets one full look at
        // the receivers already known.
        const bool searchOver = std::chrono::steady_clock::now() >= deadline;
        // A finished scan is not enough without a match: the loop then goes on until the deadline,
        // as the name may still turn up.
        if ((!named.empty() && !state.isScanning) || searchOver) {
            break;
        }
        if (!co_await runtime.sleep(kPollInterval)) {
            co_return ResolvedReceiver{};
        }
    }
    if (named.empty()) {
        printError(fmt::format(
            "no receiver \"{}\" was found (pelora-cli discover lists them; an address needs "
            "--family)",
            to));
        co_return ResolvedReceiver{.failure = toInt(ExitStatus::unknownReceiver)};
    }
    // The names cannot decide here, so nothing is selected and each candidate is listed on a line
    // of its own.
    if (named.size() > 1) {
        std::string candidates;
        for (const TvReceiver& receiver : named) {
            candidates += "\n  " + receiverLine(receiver);
        }
        printError(fmt::format("{} receivers are named \"{}\"; give one of their ids:{}",
                               named.size(), to, candidates));
        co_return ResolvedReceiver{.failure = toInt(ExitStatus::ambiguousReceiver)};
    }
    discovery->selectReceiver(named.front().id);
    co_return ResolvedReceiver{.receiver = named.front()};
}

// Applies the track choices and burn-in to the playlist's items, in file order.
Task<void> applyChoices(std::shared_ptr<PlaylistNotifier> playlist, Choices choices,
                        std::vector<std::string> ids, bool burnIn) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // An empty id marks a file the playlist did not take. It is skipped but keeps its index,
        // so the choices after it still meet the right files.
        if (ids[i].empty()) {
            continue;
        }
        const auto& items = playlist->state().items;
        const auto found = std::find_if(items.begin(), items.end(),
                                        [&](const MediaItem& item) { return item.id == ids[i]; });
        if (found == items.end()) {
            continue;
        }
        // A copy, because the awaited calls below change the playlist and could leave a reference
        // into its items dangling.
        const MediaItem item = *found;
        const TrackChoice& audio = choices.audio[i];
        // The position was checked against this command's own probe; the playlist made another, so
        // it is checked again before it is used as an index.
        if (audio.kind == TrackChoice::Kind::position && audio.position < item.audioTracks.size()) {
            co_await playlist->selectAudioTrack(item.id, item.audioTracks[audio.position].id);
        }
        const TrackChoice& subtitle = choices.subtitle[i];
        switch (subtitle.kind) {
            case TrackChoice::Kind::none:
                co_await playlist->selectSubtitleTrack(item.id, std::nullopt);
                break;
            case TrackChoice::Kind::file:
                co_await playlist->attachExternalSubtitle(item.id, subtitle.file);
                break;
            case TrackChoice::Kind::position:
                if (subtitle.position < item.subtitleTracks.size()) {
                    co_await playlist->selectSubtitleTrack(
                        item.id, item.subtitleTracks[subtitle.position].id);
                }
                break;
            case TrackChoice::Kind::keep:
                break;
        }
        if (burnIn) {
            co_await playlist->setBurnInSubtitles(item.id, true);
        }
    }
}

// Prints the session's changes and tells when the cast is over: the last entry
// finished (0) or a failure ended it (the code's status).
class SessionWatch {
  public:
    SessionWatch(CliRuntime& runtime, std::shared_ptr<PlaybackSessionNotifier> session,
                 std::shared_ptr<PlaylistNotifier> playlist, std::string receiverName)
        : runtime_(runtime),
          session_(std::move(session)),
          playlist_(std::move(playlist)),
          receiverName_(std::move(receiverName)) {
        // The listener captures this, so the object has to stay where it is; that is why copying
        // is deleted below.
        subscription_ = session_->addListener(
            [this](const CastSessionState&, const CastSessionState& next) { onState(next); });
    }
    // Whoever still waits for the end is let go.
    ~SessionWatch() { done_.complete(0); }
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;

    Task<int> ended() const { return done_.future(); }
    const std::optional<CastSessionState>& failure() const { return failure_; }

  private:
    void onState(const CastSessionState& state) {
        // Once the result is set or the user has interrupted, later snapshots are ignored: no line
        // follows the end and the status stays the first one found.
        if (runtime_.interrupted() || done_.isCompleted()) {
            return;
        }
        // The first snapshot differs from the empty optional and is printed; after that, one equal
        // to the last printed is passed over.
        if (state != printed_) {
            printed_ = state;
            const std::string line = runtime_.invocation().json
                                         ? jsonText(sessionJson(state, receiverName_))
                                         : sessionLine(state, receiverName_);
            // When the line cannot be written, as with a closed pipe, the cast is interrupted
            // rather than run on without output.
            if (!printLine(line)) {
                runtime_.interrupt();
                return;
            }
        }
        // An error without a code is printed like other states but does not end the wait, since
        // there is no status to derive from it.
        if (state.status == CastPlaybackStatus::error && state.errorCode) {
            failure_ = state;
            done_.complete(exitStatusFor(*state.errorCode));
            return;
        }
        if (state.status == CastPlaybackStatus::finished) {
            // The session moves on to the next entry right after this snapshot, from the
            // entry that is still the active one.
            const PlaylistState& playlist = playlist_->state();
            const int active = playlist.activeIndex();
            // With autoplay on and three entries, active entry 1 gives 2 < 3 and the watch goes
            // on; entry 2 gives 3 < 3, so the cast is over. No active entry (a negative index)
            // also ends it.
            const bool next = playlist.autoplay && active >= 0 &&
                              active + 1 < static_cast<int>(playlist.items.size());
            if (!next) {
                done_.complete(0);
            }
        }
    }

    CliRuntime& runtime_;
    std::shared_ptr<PlaybackSessionNotifier> session_;
    std::shared_ptr<PlaylistNotifier> playlist_;
    std::string receiverName_;
    Subscription subscription_;
    std::optional<CastSessionState> printed_;
    std::optional<CastSessionState> failure_;
    Completer<int> done_;
};

// Steps of a tenth stay on hundredths (0.7 + 0.1 is 0.8, not 0.7999999999999999).
double roundedVolume(double level) {
    return std::round(level * 100) / 100;
}

void onKey(CliRuntime& runtime, const std::shared_ptr<PlaybackSessionNotifier>& session, Key key) {
    const CastSessionState& state = session->state();
    switch (key) {
        case Key::playPause:
            session->togglePlayPause().detach();
            break;
        case Key::seekBack:
            // Held at the start: from 4 s, ten seconds back would be -6 s and becomes 0.
            session->seek(std::max(std::chrono::microseconds(0), state.position - kSeekStep))
                .detach();
            break;
        case Key::seekForward: {
            auto target = state.position + kSeekStep;
            // The target is capped only when a duration is known: at 95 s of 100 s it becomes 100
            // s, while a duration of zero leaves it at 105 s.
            if (state.duration > std::chrono::microseconds(0)) {
                target = std::min(target, state.duration);
            }
            session->seek(target).detach();
            break;
        }
        case Key::volumeUp:
            // Rounded first, then limited: 0.95 goes to 1.05 and is held at 1.0. The step down is
            // held at 0.0 in the same way.
            session->setVolume(std::min(1.0, roundedVolume(state.volume + kVolumeStep))).detach();
            break;
        case Key::volumeDown:
            session->setVolume(std::max(0.0, roundedVolume(state.volume - kVolumeStep))).detach();
            break;
        case Key::mute:
            session->toggleMute().detach();
            break;
        case Key::next:
            session->playNext().detach();
            break;
        case Key::previous:
            session->playPrevious().detach();
            break;
        case Key::quit:
            // Goes the same way as other interrupts: the wait for the end of the cast comes back
            // empty and the command returns 0.
            runtime.interrupt();
            break;
    }
}

}  // namespace

Task<int> castCommand(CliRuntime& runtime) {
    Registry& registry = runtime.registry();
    const CliInvocation& invocation = runtime.invocation();

    // The files, each once, in order: they must exist and be videos.
    std::vector<std::string> typed;
    // typed and paths run in parallel: the text as the user wrote it, for messages, and the
    // absolute path, for comparison. In /v, "a.mkv" and "/v/a.mkv" count as one file, under the
    // first spelling.
    std::vector<std::string> paths;
    for (const std::string& file : invocation.files) {
        if (auto failure = checkVideoFile(registry, file)) {
            co_return *failure;
        }
        const std::string path = absolutePath(file);
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
            typed.push_back(file);
            paths.push_back(path);
        }
    }
    // What the cast needs besides the files starts now and runs while they are probed:
    // the server (the temporary storage is emptied first, as at the window's start) and
    // the receiver's check or the discovery that finds it.
    auto serverStart = runtime.unlessInterrupted(registry.future(localServerStatusProvider));
    auto discovery = registry.read(discoveryProvider);
    std::optional<Task<std::optional<bool>>> manualCheck;
    // With a family, --to is an address and is added directly. Without one, manualCheck stays
    // empty and resolveReceiver() searches by id or name.
    if (invocation.family) {
        manualCheck = runtime.unlessInterrupted(discovery->addManualReceiver(
            *invocation.to, invocation.name.value_or(""), *invocation.family));
    }

    std::vector<MediaItem> probed;
    for (const std::string& file : typed) {
        const auto result = co_await runtime.unlessInterrupted(probeVideoFile(registry, file));
        if (!result) {
            co_return 0;
        }
        if (result->failure) {
            co_return *result->failure;
        }
        probed.push_back(*result->item);
    }
    // Done before the server and the receiver are waited for, so a mistyped track is reported
    // without a search on the network.
    const Choices choices = resolveChoices(invocation, probed, typed);
    if (choices.failure) {
        co_return *choices.failure;
    }

    const auto status = co_await std::move(serverStart);
    if (!status) {
        co_return 0;
    }
    // Without a base URL the receiver would have no address to fetch the video from, so the
    // command stops before it looks for one.
    if (!status->baseUrl()) {
        printError(castErrorText(*userCatalogue(registry), CastErrorCode::localNetworkUnavailable,
                                 std::nullopt));
        co_return exitStatusFor(CastErrorCode::localNetworkUnavailable);
    }

    const ResolvedReceiver resolved = co_await resolveReceiver(runtime, std::move(manualCheck));
    if (resolved.failure) {
        co_return *resolved.failure;
    }
    if (!resolved.receiver) {
        if (runtime.interrupted()) {
            co_return 0;
        }
        printError(
            castErrorText(*userCatalogue(registry), CastErrorCode::noTvSelected, std::nullopt));
        co_return exitStatusFor(CastErrorCode::noTvSelected);
    }

    // The playlist of this run, with the files once the playlist has probed them.
    auto playlist = registry.read(playlistProvider);
    if (!co_await runtime.unlessInterrupted(playlist->addFilesFromPaths(paths))) {
        co_return 0;
    }
    const auto probeDeadline = std::chrono::steady_clock::now() + kProbeWait;
    // Running out of time is not an error: after 60 s the command goes on with the tracks known so
    // far, which is why applyChoices() checks its positions again.
    while (playlist->pendingProbes() > 0 && std::chrono::steady_clock::now() < probeDeadline) {
        if (!co_await runtime.sleep(kPollInterval)) {
            co_return 0;
        }
    }
    // The playlist's id of each file, in file order (empty for a file it did not take).
    std::vector<std::string> ids(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        for (const MediaItem& item : playlist->state().items) {
            if (item.filePath == paths[i]) {
                ids[i] = item.id;
            }
        }
    }
    // The first file the playlist accepted starts the cast, even if files typed before it were
    // left out. The command fails here only when none was taken.
    const auto firstId =
        std::find_if(ids.begin(), ids.end(), [](const std::string& id) { return !id.empty(); });
    if (firstId == ids.end()) {
        printError(
            castErrorText(*userCatalogue(registry), CastErrorCode::noVideoSelected, std::nullopt));
        co_return exitStatusFor(CastErrorCode::noVideoSelected);
    }
    if (!co_await runtime.unlessInterrupted(
            applyChoices(playlist, choices, ids, invocation.burnIn))) {
        co_return 0;
    }
    // The playlist offers a toggle, not a setter, so its state is checked first; toggling blindly
    // could switch autoplay on. When autoplay was not turned off on the command line, the
    // playlist's own setting stands.
    if (!invocation.autoplay && playlist->state().autoplay) {
        playlist->toggleAutoplay();
    }

    auto session = registry.read(playbackSessionProvider);
    runtime.usesPlaybackSession();
    // Created before the cast starts, so the first state changes are seen. The keys come after it
    // and are therefore destroyed before it.
    SessionWatch watch(runtime, session, playlist, resolved.receiver->name);
    TerminalKeys keys([&runtime, session](Key key) { onKey(runtime, session, key); });

    // Looked up afresh, after the choices were applied, so that the item carries the chosen
    // tracks; the probed copies from earlier do not.
    std::optional<MediaItem> first;
    for (const MediaItem& item : playlist->state().items) {
        if (item.id == *firstId) {
            first = item;
        }
    }
    // Not awaited: the end of the cast is told by the session's states through the watch, which
    // also covers the entries that follow.
    session->castItem(first).detach();
    const auto ended = co_await runtime.unlessInterrupted(watch.ended());
    if (!ended) {
        co_return 0;
    }
    // failure() is set only for a state that has an error code, so the code can be read without a
    // further check.
    if (*ended != 0 && watch.failure()) {
        const CastSessionState& failure = *watch.failure();
        printError(castErrorText(*userCatalogue(registry), *failure.errorCode, failure.errorArg));
    }
    co_return *ended;
}

}  // namespace pelora::cli
