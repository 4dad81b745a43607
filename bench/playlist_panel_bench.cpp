// The playlist panel with 1,000 rows, in a real window (run under xvfb-run). Prints:
//   rows shown      from the playlist publishing 1,000 new items: until every row exists,
//                   until the first frame is painted with the rows in view, and until
//                   the widgets of all rows are built (on idle turns) and painted
//   position tick   main-loop time of one session state change that moves the position
//                   only, with 1,000 rows (mean and worst of 200)
//   one item change main-loop time of a change to one item's tracks (all row models are
//                   computed again, one row is re-shown)
//   scrolling       rows built and rows re-shown while scrolling from top to bottom
//   memory          resident memory with the empty panel and with 1,000 rows
//   clearing        from the clear of the playlist to the empty list drawn and to every row
//                   gone, with the longest main-loop turn meanwhile

#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/main_loop.h"
#include "core/lifecycle/lifecycle_providers.h"
#include "core/network/local_ip_resolver.h"
#include "core/network/network_providers.h"
#include "core/registry/registry.h"
#include "core/storage/storage_providers.h"
#include "core/utils/glib_string.h"
#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/playlist/application/playlist_providers.h"
#include "features/playlist/data/playlist_repository.h"
#include "features/preferences/application/preferences_providers.h"
#include "features/streaming_engine/application/hls_pipeline_providers.h"
#include "features/streaming_engine/data/media_backend.h"
#include "ui/components/playlist/playlist_panel.h"
#include "ui/screens/home/home_screen.h"
#include "ui/theme/screen_theme.h"

namespace {

using namespace pelora;
using Clock = std::chrono::steady_clock;

// The listeners, the row check and the averages in the printout all rely on this count. It must
// stay above 500, because the position ticks use items[500].
constexpr int kItems = 1000;

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The second field of statm counts resident pages, and the factor turns them into KiB: with
// 4,096-byte pages, 25,000 pages give 25,000 * 4 = 100,000. If the file cannot be read, both
// values stay 0 and so does the result.
long residentKilobytes() {
    long pages = 0;
    long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Files that cannot be probed: the bench measures the screen, not ffprobe.
class UnprobedBackend : public MediaBackend {
  public:
    Task<bool> isAvailable() override { co_return false; }
    Task<HwAccelerator> detectHardwareAccelerator() override {
        co_return HwAccelerator::softwareFallback;
    }
    Task<HwAccelerator> detectSoftwareEncoder() override {
        co_return HwAccelerator::softwareFallback;
    }
    Task<bool> supportsSubtitleBurnIn() override { co_return false; }
    // An empty result ends the probe without starting a process, so the dummy files written by
    // main need no real video in them.
    Task<std::optional<ProbeResult>> probe(std::string) override { co_return std::nullopt; }
    Task<std::optional<std::vector<std::chrono::microseconds>>> probeKeyframes(
        std::string) override {
        co_return std::nullopt;
    }
    Task<void> startHls(std::string, std::string, StreamingPlan,
                        std::optional<std::string>) override {
        co_return;
    }
    Task<void> startLiveTs(std::string, std::string, StreamingPlan,
                           std::optional<std::string>) override {
        co_return;
    }
    Task<void> startHlsSegments(std::string, StreamingPlan, std::optional<std::string>,
                                HlsSegmentRun) override {
        co_return;
    }
    Task<bool> extractEmbeddedSubtitle(std::string, std::string, int) override { co_return false; }
    Task<void> stopCurrentProcess() override { co_return; }
    bool isProcessRunning() const override { return false; }
    std::optional<std::string> lastProcessError() const override { return std::nullopt; }
    std::optional<int> lastExitCode() const override { return std::nullopt; }
};

// A session whose state the bench sets, as the controller's reports would.
class ScriptedSession : public PlaybackSessionNotifier {
  public:
    // Opens setState to main, which is then the one place that moves the session from state to
    // state.
    void put(CastSessionState next) { setState(std::move(next)); }

  protected:
    CastSessionState build() override { return {}; }
};

// Dispatches everything ready now, without waiting.
void drain() {
    // FALSE keeps the iteration from blocking, and it returns false once it has dispatched
    // nothing, which ends the loop. A source that is always ready would keep this running forever,
    // and idle work that is already queued is run here too, so a timing around this call includes
    // it.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Waits for the next frame the window paints.
void waitForPaint(Gtk::Window& window) {
    // The window must be shown before this is called: a window that is not drawn emits no draw
    // signal, and the loop below would not end.
    bool painted = false;
    // Connected after the default handler, so the flag is set once the window has drawn its
    // children. Returning false lets the emission go on to other handlers.
    auto connection = window.signal_draw().connect(
        [&painted](const Cairo::RefPtr<Cairo::Context>&) {
            painted = true;
            return false;
        },
        true);
    // Without this request an unchanged window might not be painted again, and the blocking loop
    // would wait for a frame that never comes.
    window.queue_draw();
    while (!painted) {
        g_main_context_iteration(nullptr, TRUE);
    }
    // The handler refers to a local variable, so it must be gone before this function returns.
    connection.disconnect();
}

// The list's scrolled window moves it by this adjustment.
Glib::RefPtr<Gtk::Adjustment> scrollAdjustment(PlaylistPanel& panel) {
    // A scrolled window puts a viewport around a child that cannot scroll by itself, hence two
    // steps up from the list. The list must already sit in its parents; if the second one is not a
    // scrolled window, the list's own adjustment is used.
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(panel.list().get_parent()->get_parent());
    return scroller != nullptr ? scroller->get_vadjustment() : panel.list().get_adjustment();
}

}  // namespace

int main() {
    // Unlike gtk_init, the check returns false when no display can be opened, so the message can
    // be printed before leaving.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    // GTK was started through its C function, without a Gtk::Main object, so the gtkmm wrappers
    // have to be set up by hand before the first widget is made.
    Gtk::Main::init_gtkmm_internals();
    // With animations on, transitions would spread over several frames and be counted in the times
    // below.
    Gtk::Settings::get_default()->property_gtk_enable_animations() = false;

    const std::string root = takeGlibString(g_dir_make_tmp("pelora-panel-bench-XXXXXX", nullptr));
    const std::string media = root + "/media";
    const std::string data = root + "/data";
    const std::string temp = root + "/temp";
    // All three lie under one root, so a single removal at the end takes everything with it.
    for (const auto& dir : {media, data, temp}) {
        g_mkdir_with_parents(dir.c_str(), 0700);
    }
    std::vector<std::string> paths;
    for (int i = 0; i < kItems; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/A_holiday.film.%04d.mp4", i);
        paths.push_back(media + name);
        // A small real file stands behind every path, so adding works on files that exist.
        std::ofstream(paths.back()) << std::string(4096, 'x');
    }

    std::shared_ptr<ScriptedSession> session;
    // The overrides keep the run away from the user's own data: storage goes to the temporary
    // directories, port 0 lets the system choose a free port, and the wakelock gets a bus address
    // that does not exist.
    Registry registry({
        localIpResolverProvider.overrideWithValue(
            std::make_shared<LocalIpResolver>([] { return std::vector<NetworkInterface>{}; })),
        localHttpServerOptionsProvider.overrideWithValue(
            std::make_shared<LocalHttpServerOptions>(LocalHttpServerOptions{.preferredPort = 0})),
        tempStorageManagerProvider.overrideWithValue(std::make_shared<TempStorageManager>(temp)),
        playlistRepositoryProvider.overrideWithValue(std::make_shared<PlaylistRepository>(data)),
        wakelockOptionsProvider.overrideWithValue(std::make_shared<WakelockOptions>(
            WakelockOptions{.busAddress = "unix:path=/nonexistent/pelora-bench-bus"})),
        mediaBackendProvider.overrideWithValue(std::make_shared<UnprobedBackend>()),
        playbackSessionProvider.overrideWith([&session](Ref) {
            // The pointer is kept outside so that main can call put on the very object the
            // registry hands to the widgets.
            session = std::make_shared<ScriptedSession>();
            return session;
        }),
        appLocaleProvider.overrideWith(
            [data](Ref) { return std::make_shared<AppLocaleNotifier>([data] { return data; }); }),
    });
    ScreenTheme theme;
    theme.apply(AppAccentPalette::amber);
    auto playlist = registry.read(playlistProvider);
    // The restore is finished before anything is timed, so it cannot mix with the publication of
    // the new items.
    runUntilComplete(playlist->whenRestored());
    // Reading the provider runs the override above and so fills session, which is still null until
    // then.
    registry.read(playbackSessionProvider);

    // Listening before the panel does: this sees the publication first.
    std::optional<Clock::time_point> published;
    // Only the first state with all the items sets the time, so later publications, such as the
    // one for the changed tracks, leave it alone. The wait after the addition ends on this value.
    auto publication = registry.listen(playlistProvider, [&](const auto&, const PlaylistState& s) {
        if (!published && s.items.size() == static_cast<std::size_t>(kItems)) {
            published = Clock::now();
        }
    });

    Gtk::Window window;
    window.set_default_size(520, 700);
    // The window and the widgets are declared after the registry, so they are destroyed before it.
    HomeScreen home(registry);
    auto* panel = Gtk::make_managed<PlaylistPanel>(registry, home.snackBar(), home.bottomSheet());
    home.playlistSlot().pack_start(*panel, Gtk::PACK_EXPAND_WIDGET);
    window.add(home);
    window.show_all();
    // Listening after the panel: this sees the rows built.
    std::optional<Clock::time_point> built;
    // As listeners are called in the order they were added, built minus published is the time the
    // panel spends in its own listener making the rows.
    auto afterPanel = registry.listen(playlistProvider, [&](const auto&, const PlaylistState& s) {
        if (!built && s.items.size() == static_cast<std::size_t>(kItems)) {
            built = Clock::now();
        }
    });
    waitForPaint(window);
    waitForPaint(window);
    drain();
    // Read after two paints and a drain, so that what the window allocates for its first frames is
    // not charged to the rows.
    const long emptyKb = residentKilobytes();

    // 1,000 items at once.
    auto adding = playlist->addFilesFromPaths(paths);
    // The task is kept rather than awaited here: it may still have work to do after the items are
    // published, and the first screenful has to be timed from the publication. It is completed
    // further down.
    while (!published) {
        g_main_context_iteration(nullptr, TRUE);
    }
    waitForPaint(window);
    const auto firstScreenful = Clock::now();
    int inView = 0;
    int inViewBuilt = 0;
    const auto viewTop = scrollAdjustment(*panel)->get_value();
    const auto viewBottom = viewTop + scrollAdjustment(*panel)->get_page_size();
    for (auto* tile : panel->tilesInOrder()) {
        const auto box = tile->get_allocation();
        // A row partly in view counts. With a view from 0 to 600, a row at 580 with a height of 64
        // is in, while one starting at 600 is out.
        if (box.get_y() < viewBottom && box.get_y() + box.get_height() > viewTop) {
            ++inView;
            inViewBuilt += tile->hasContent() ? 1 : 0;
        }
    }
    // The other rows are built on idle turns: the longest turn is how long a frame or an
    // input event may wait meanwhile.
    double longestTurnMs = 0;
    while (panel->isBuildingRows()) {
        const auto start = Clock::now();
        // The call blocks when nothing is ready, so a turn includes any time spent waiting for an
        // event as well as the work done.
        g_main_context_iteration(nullptr, TRUE);
        longestTurnMs = std::max(longestTurnMs, millisecondsBetween(start, Clock::now()));
    }
    waitForPaint(window);
    const auto allBuilt = Clock::now();
    runUntilComplete(std::move(adding));
    drain();
    // With any other number of rows the figures would not describe the announced case, so the run
    // ends with an error.
    if (panel->tilesInOrder().size() != static_cast<std::size_t>(kItems)) {
        std::fprintf(stderr, "expected %d rows\n", kItems);
        return 1;
    }
    waitForPaint(window);
    const long fullKb = residentKilobytes();

    // Position ticks while the 500th item plays.
    const std::string playingId = playlist->state().items[500].id;
    // The state is put and painted once before the ticks start, so the change of the playing item
    // is not part of their times.
    CastSessionState state{.status = CastPlaybackStatus::playing,
                           .duration = std::chrono::minutes(90),
                           .activeMediaId = playingId,
                           .activeMediaTitle = "film"};
    session->put(state);
    drain();
    waitForPaint(window);
    double tickTotal = 0;
    double tickWorst = 0;
    constexpr int kTicks = 200;
    for (int i = 0; i < kTicks; ++i) {
        // Nothing but the position differs from the state before. After 200 ticks it stands at 3
        // min 20 s, well within the 90 minutes.
        state.position += std::chrono::seconds(1);
        const auto start = Clock::now();
        session->put(state);
        // Draining inside the timed stretch adds the work the change has left ready on the loop,
        // but does not wait for a later frame.
        drain();
        const double ms = millisecondsBetween(start, Clock::now());
        tickTotal += ms;
        tickWorst = std::max(tickWorst, ms);
    }

    // One item's tracks change.
    const auto changeStart = Clock::now();
    // Timed up to the point where the loop has nothing ready; whatever the task still waits for is
    // completed after the clock has been read.
    auto change = playlist->setBurnInSubtitles(playlist->state().items[10].id, true);
    drain();
    const double itemChangeMs = millisecondsBetween(changeStart, Clock::now());
    runUntilComplete(std::move(change));

    // Scrolling from top to bottom.
    auto builtBefore = panel->rowsBuilt();
    // These counters run from the start of the panel, so only the difference before and after
    // belongs to the scrolling.
    long shownBefore = 0;
    for (auto* tile : panel->tilesInOrder()) {
        shownBefore += tile->timesShown();
    }
    const auto adjustment = scrollAdjustment(*panel);
    int steps = 0;
    const auto scrollStart = Clock::now();
    // The end is read again at every step, in case the height of the list changes. With an upper
    // of 64,000 and a page of 600, y runs from 0 to 63,200 in 159 steps. A list that fits the page
    // gives no step, which the printout guards against when it divides.
    for (double y = 0; y < adjustment->get_upper() - adjustment->get_page_size(); y += 400) {
        adjustment->set_value(y);
        waitForPaint(window);
        ++steps;
    }
    const double scrollMs = millisecondsBetween(scrollStart, Clock::now());
    long shownAfter = 0;
    for (auto* tile : panel->tilesInOrder()) {
        shownAfter += tile->timesShown();
    }

    std::printf(
        "%d items published at once: all rows exist after %.1f ms, the first screenful "
        "(%d rows in view, %d of them built) is drawn after %.1f ms\n",
        kItems, millisecondsBetween(*published, *built), inView, inViewBuilt,
        millisecondsBetween(*published, firstScreenful));
    std::printf(
        "every row built and drawn after %.1f ms; longest main-loop turn meanwhile %.1f ms\n",
        millisecondsBetween(*published, allBuilt), longestTurnMs);
    std::printf("position tick with %d rows: mean %.3f ms, worst %.3f ms (%d ticks)\n", kItems,
                tickTotal / kTicks, tickWorst, kTicks);
    std::printf("one item change with %d rows: %.2f ms\n", kItems, itemChangeMs);
    std::printf(
        "scrolling %d frames (%.0f px): %.1f ms per frame, rows built %zu, rows re-shown %ld\n",
        steps, adjustment->get_upper(), steps > 0 ? scrollMs / steps : 0.0,
        panel->rowsBuilt() - builtBefore, shownAfter - shownBefore);
    std::printf("resident memory: empty window %ld KiB, with %d rows %ld KiB (+%ld KiB)\n", emptyKb,
                kItems, fullKb, fullKb - emptyKb);

    // Both listeners have done their work, and cancelling them keeps their calls out of the
    // clearing times.
    publication.cancel();
    afterPanel.cancel();
    const auto clearStart = Clock::now();
    auto clearing = playlist->clear();
    double longestClearTurnMs = 0;
    std::optional<Clock::time_point> emptyDrawn;
    // Two things must both be over: the task of the clear, and the removal of the row widgets,
    // which may go on over further turns after the state is empty.
    while (!clearing.isReady() || !panel->list().get_children().empty()) {
        const auto start = Clock::now();
        g_main_context_iteration(nullptr, TRUE);
        longestClearTurnMs = std::max(longestClearTurnMs, millisecondsBetween(start, Clock::now()));
        // Taken once, on the first turn that finds the state empty, even if row widgets are still
        // waiting to be removed.
        if (!emptyDrawn && playlist->state().items.empty()) {
            waitForPaint(window);
            emptyDrawn = Clock::now();
        }
    }
    runUntilComplete(std::move(clearing));
    std::printf(
        "clearing the %d rows: the empty list drawn after %.1f ms, every row gone after %.1f "
        "ms; longest main-loop turn meanwhile %.1f ms\n",
        kItems, millisecondsBetween(clearStart, *emptyDrawn),
        millisecondsBetween(clearStart, Clock::now()), longestClearTurnMs);
    // Work that is already queued runs while its directories still exist.
    drainPendingEvents();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
