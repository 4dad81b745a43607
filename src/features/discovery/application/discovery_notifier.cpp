/*
 * Keeps one sorted receiver list and its selection up to date from several sources. Browsing
 * updates pass through _onMdnsUpdate, scans through _scanSsdp and typed addresses through
 * addManualReceiver; each puts receivers in by id, sorts by name and publishes a new state with
 * setState. The start and scan tasks hold a shared pointer to the notifier while they run, whereas
 * subscriptions and the timer hold weak ones. Since a disposal can happen during a co_await, those
 * tasks check disposed_ again when they resume.
 */
#include "features/discovery/application/discovery_notifier.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "core/async/main_loop.h"
#include "core/utils/glib_string.h"
#include "features/discovery/data/discovery_source_providers.h"

namespace pelora {
namespace {

// g_utf8_strdown needs valid UTF-8 and a name can hold any bytes, so malformed sequences are
// replaced first. The result serves only as a sort key; the shown name is unchanged.
std::string lowerCaseName(const std::string& name) {
    const GCharPtr valid(g_utf8_make_valid(name.c_str(), static_cast<gssize>(name.size())));
    return takeGlibString(g_utf8_strdown(valid.get(), -1));
}

// Puts a receiver into an id-keyed list that keeps first-insertion order.
void putById(std::vector<TvReceiver>& receivers, TvReceiver receiver) {
    const auto found = std::find_if(receivers.begin(), receivers.end(),
                                    [&](const TvReceiver& r) { return r.id == receiver.id; });
    // A replaced receiver keeps its position, which the stable sort then preserves among equal
    // names.
    if (found != receivers.end()) {
        *found = std::move(receiver);
    } else {
        receivers.push_back(std::move(receiver));
    }
}

// An absent id is never found, so no selection and a selection that has left the list are treated
// alike.
bool hasId(const std::vector<TvReceiver>& receivers, const std::optional<std::string>& id) {
    return id && std::any_of(receivers.begin(), receivers.end(),
                             [&](const TvReceiver& r) { return r.id == *id; });
}

}  // namespace

DiscoveryNotifier::DiscoveryNotifier(DiscoveryTimings timings, DiscoveryStart start)
    : timings_(timings), start_(start) {}

std::shared_ptr<DiscoveryNotifier> DiscoveryNotifier::self() {
    return std::static_pointer_cast<DiscoveryNotifier>(shared_from_this());
}

DiscoveryState DiscoveryNotifier::build() {
    // Cleared here and not only at construction, so that a build after a disposal starts live
    // again.
    disposed_ = false;
    std::weak_ptr<DiscoveryNotifier> weak = weakSelf<DiscoveryNotifier>();
    ref().onDispose([weak] {
        if (auto notifier = weak.lock()) {
            notifier->onDisposed();
        }
    });
    if (start_ == DiscoveryStart::immediately) {
        // Posted rather than called, because discovery reads and sets state(), which exists only
        // once build() has returned.
        postToLoop([weak] {
            if (auto notifier = weak.lock()) {
                notifier->startContinuousDiscovery().detach();
            }
        });
    }
    return DiscoveryState{};
}

void DiscoveryNotifier::onDisposed() {
    // Scans and starts still suspended see this flag when they resume and leave the state alone.
    disposed_ = true;
    mdnsSubscription_.cancel();
    standInSubscription_.cancel();
    ssdpTimer_.cancel();
}

// Each lower-case key is computed once, not at every comparison. For example "beta", "Alpha",
// "alpha" become "Alpha", "alpha", "beta": the two equal keys stay in their given order.
std::vector<TvReceiver> DiscoveryNotifier::_sortReceivers(std::vector<TvReceiver> receivers) {
    std::vector<std::pair<std::string, TvReceiver>> keyed;
    keyed.reserve(receivers.size());
    for (auto& receiver : receivers) {
        keyed.emplace_back(lowerCaseName(receiver.name), std::move(receiver));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TvReceiver> sorted;
    sorted.reserve(keyed.size());
    for (auto& [key, receiver] : keyed) {
        sorted.push_back(std::move(receiver));
    }
    return sorted;
}

std::vector<TvReceiver> DiscoveryNotifier::mergeReceivers(const std::vector<TvReceiver>& current,
                                                          const std::vector<TvReceiver>& incoming) {
    std::vector<TvReceiver> merged = current;
    for (const auto& receiver : incoming) {
        putById(merged, receiver);
    }
    return _sortReceivers(std::move(merged));
}

// May be called again: each subscription and the timer are cancelled before being replaced, so
// updates are not handled twice.
Task<void> DiscoveryNotifier::startContinuousDiscovery() {
    auto keep = self();
    if (disposed_) {
        co_return;
    }
    auto mdns = ref().read(mdnsDiscoverySourceProvider);
    mdnsSubscription_.cancel();
    if (disposed_) {
        co_return;
    }
    std::weak_ptr<DiscoveryNotifier> weak = keep;
    // Listening comes before start(), because a source may report from within start(), as
    // DummyReceiverSource does.
    mdnsSubscription_ = mdns->updates().listen([weak](const MdnsDiscoveryUpdate& update) {
        if (auto notifier = weak.lock()) {
            notifier->_onMdnsUpdate(update);
        }
    });
    co_await mdns->start();
    if (disposed_) {
        co_return;
    }
    if (auto standIns = ref().read(dummyReceiverSourceProvider)) {
        standInSubscription_.cancel();
        standInSubscription_ =
            standIns->updates().listen([weak](const MdnsDiscoveryUpdate& update) {
                if (auto notifier = weak.lock()) {
                    notifier->_onMdnsUpdate(update);
                }
            });
        co_await standIns->start();
        if (disposed_) {
            co_return;
        }
    }
    // The first scan goes through refreshScan() and shows isScanning; the periodic ones call
    // _scanSsdp() directly and leave that flag untouched.
    refreshScan().detach();
    ssdpTimer_.cancel();
    ssdpTimer_ = Timer::periodic(timings_.ssdpPeriod, [weak] {
        if (auto notifier = weak.lock()) {
            notifier->_scanSsdp().detach();
        }
    });
}

Task<void> DiscoveryNotifier::refreshScan() {
    auto keep = self();
    if (disposed_) {
        co_return;
    }
    setState(state().copyWith({.isScanning = true}));
    co_await _scanSsdp();
    if (!disposed_) {
        setState(state().copyWith({.isScanning = false}));
    }
}

Task<void> DiscoveryNotifier::_scanSsdp() {
    auto keep = self();
    if (disposed_) {
        co_return;
    }
    auto ssdp = ref().read(ssdpDiscoverySourceProvider);
    // The state is read only after this wait, since receivers and selection may change while the
    // scan runs.
    const std::vector<TvReceiver> found = co_await ssdp->scan();
    // An empty scan removes nothing from the list. Leaving here also guarantees that
    // merged.front() exists below.
    if (disposed_ || found.empty()) {
        co_return;
    }
    const DiscoveryState& current = state();
    std::vector<TvReceiver> merged = mergeReceivers(current.receivers, found);
    std::optional<std::string> selected = current.selectedReceiverId;
    // A scan fills in a missing selection with the first receiver by name, but never moves an
    // existing one.
    if (!selected) {
        selected = merged.front().id;
    }
    setState(current.copyWith({.receivers = std::move(merged), .selectedReceiverId = selected}));
}

void DiscoveryNotifier::_onMdnsUpdate(const MdnsDiscoveryUpdate& update) {
    if (disposed_) {
        return;
    }
    const DiscoveryState& current = state();
    std::vector<TvReceiver> receivers = current.receivers;
    if (!update.removed && update.receiver) {
        putById(receivers, *update.receiver);
    }
    if (update.removed && update.serviceName && update.protocol) {
        // A loss is matched by protocol and exact name; receivers added by address stay even when
        // both match.
        std::erase_if(receivers, [&](const TvReceiver& r) {
            return !r.isManual && r.protocol == *update.protocol && r.name == *update.serviceName;
        });
    }
    receivers = _sortReceivers(std::move(receivers));
    DiscoveryStateChanges changes;
    // The selection must name a listed receiver. If "Den" was selected and is lost while "Attic"
    // and "Loft" remain, "Attic" becomes selected; an empty list clears the selection.
    if (receivers.empty()) {
        changes.clearSelected = true;
    } else if (!hasId(receivers, current.selectedReceiverId)) {
        changes.selectedReceiverId = receivers.front().id;
    }
    // Moved last, because the choice of selection above still reads the list.
    changes.receivers = std::move(receivers);
    setState(current.copyWith(changes));
}

void DiscoveryNotifier::selectReceiver(const std::string& id) {
    // An unknown id is ignored and the current selection stays.
    if (hasId(state().receivers, id)) {
        setState(state().copyWith({.selectedReceiverId = id}));
    }
}

Task<bool> DiscoveryNotifier::addManualReceiver(std::string ip, std::string name,
                                                CastProtocolType protocol) {
    auto keep = self();
    auto prober = ref().read(manualReceiverProberProvider);
    const ManualReceiverProbeResult result =
        co_await prober->probe(std::move(ip), std::move(name), protocol);
    // Read after the probe, so changes made to the list meanwhile are kept. The receiver is added
    // and selected even when it did not answer; only the returned value tells the difference.
    const DiscoveryState& current = state();
    setState(current.copyWith({.receivers = mergeReceivers(current.receivers, {result.receiver}),
                               .selectedReceiverId = result.receiver.id}));
    co_return result.reachable;
}

bool DiscoveryNotifier::removeManualReceiver(const std::string& id) {
    const DiscoveryState& current = state();
    // The id alone is not enough: a receiver found by browsing or scanning is refused here.
    const bool listed = std::any_of(current.receivers.begin(), current.receivers.end(),
                                    [&](const TvReceiver& r) { return r.id == id && r.isManual; });
    if (!listed) {
        return false;
    }
    std::vector<TvReceiver> remaining;
    for (const auto& receiver : current.receivers) {
        if (receiver.id != id) {
            remaining.push_back(receiver);
        }
    }
    DiscoveryStateChanges changes;
    if (remaining.empty()) {
        changes.clearSelected = true;
    } else if (current.selectedReceiverId == id) {
        changes.selectedReceiverId = remaining.front().id;
    }
    changes.receivers = std::move(remaining);
    setState(current.copyWith(changes));
    return true;
}

}  // namespace pelora
