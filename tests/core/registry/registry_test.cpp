/*
 * Tests the registry's life cycle using providers declared once at namespace scope, whose values
 * belong to whichever registry reads them. Creation and disposal write to a shared journal, and
 * the asynchronous entry waits on a shared gate, so each test can check order and decide when the
 * computation proceeds. The fixture points both globals at its own members before a test and
 * clears them afterwards; the providers dereference them unchecked, so they can be read only
 * inside a fixture test.
 */
#include "core/registry/registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/async/completer.h"
#include "core/async/errors.h"
#include "core/async/main_loop.h"

namespace pelora {
namespace {

// Records creations and disposals so tests can check laziness and order.
struct Journal {
    std::vector<std::string> events;
};
Journal* journal = nullptr;

// Construction is recorded, so an entry created twice would show up as a second "new" event.
struct Service {
    explicit Service(std::string n) : name(std::move(n)) {
        journal->events.push_back("new " + name);
    }
    std::string name;
};

const ServiceProvider<Service> baseProvider{
    "baseProvider", [](Ref ref) {
        ref.onDispose([] { journal->events.push_back("dispose base"); });
        return std::make_shared<Service>("base");
    }};

// Reading base inside the creation function makes base finish first, so it counts as the older
// entry and is disposed after this one. The two actions show the order within a single entry.
const ServiceProvider<Service> dependentProvider{
    "dependentProvider", [](Ref ref) {
        auto base = ref.read(baseProvider);
        ref.onDispose([] { journal->events.push_back("dispose dependent 1"); });
        ref.onDispose([] { journal->events.push_back("dispose dependent 2"); });
        return std::make_shared<Service>("dependent on " + base->name);
    }};

struct Counter {
    int value = 0;
};

// build() supplies the first state, so a fresh counter holds 10, not the 0 of a default Counter.
// Later changes go through setState, which replaces the whole value and notifies listeners.
class CounterNotifier : public Notifier<Counter> {
  public:
    void increment() { setState(Counter{state().value + 1}); }
    void setSame() { setState(state()); }

  protected:
    Counter build() override {
        journal->events.push_back("build counter");
        ref().onDispose([] { journal->events.push_back("dispose counter"); });
        return Counter{10};
    }
};

const NotifierProvider<CounterNotifier> counterProvider{"counterProvider"};
const StateProvider<bool> flagProvider{"flagProvider", false};

Completer<int>* gate = nullptr;
// Base is read before the wait, and only that local pointer is used after it, so the coroutine can
// resume even when its registry is gone. The result adds the length of "base": 38 gives 42. A
// negative gate value selects the failure path.
const AsyncProvider<int> answerProvider{"answerProvider", [](Ref ref) -> Task<int> {
                                            auto base = ref.read(baseProvider);
                                            const int v = co_await gate->wait();
                                            if (v < 0) {
                                                throw FormatError("négatif");
                                            }
                                            co_return v + static_cast<int>(base->name.size());
                                        }};

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        journal = &journal_;
        gate = &gate_;
    }
    void TearDown() override {
        // Coroutines still queued may use the gate or the journal, so they have to run before the
        // pointers are cleared.
        drainPendingEvents();
        journal = nullptr;
        gate = nullptr;
    }
    Journal journal_;
    Completer<int> gate_;
};

TEST_F(RegistryTest, EntriesAreCreatedLazilyExactlyOnceAndDisposedNewestFirst) {
    {
        // The inner scope makes the registry's destructor do the disposal, so its events are in
        // the journal before the comparison.
        Registry registry;
        EXPECT_TRUE(journal_.events.empty()) << "nothing is created before first use";
        auto first = registry.read(dependentProvider);
        auto second = registry.read(dependentProvider);
        EXPECT_EQ(first, second);
        EXPECT_EQ(first->name, "dependent on base");
        EXPECT_EQ(registry.read(baseProvider).get(), registry.read(baseProvider).get());
        registry.read(counterProvider);
    }
    // Entries go newest first, but the actions of one entry run in the order they were registered:
    // dependent 1 comes before dependent 2.
    EXPECT_EQ(journal_.events,
              (std::vector<std::string>{"new base", "new dependent on base", "build counter",
                                        "dispose counter", "dispose dependent 1",
                                        "dispose dependent 2", "dispose base"}));
}

TEST_F(RegistryTest, ValuesStayAliveUntilEveryDisposalActionHasRun) {
    std::weak_ptr<Service> base;
    Registry registry;
    base = registry.read(baseProvider);
    registry.read(dependentProvider);
    registry.dispose();
    // The test holds only a weak pointer, so expiry proves that the registry and the dependent
    // entry have both let go of base.
    EXPECT_TRUE(base.expired());
    registry.dispose();  // a second teardown does nothing
    EXPECT_THROW(registry.read(baseProvider), StateError);
}

TEST_F(RegistryTest, OverridesReplaceAnEntryForOneRegistryOnly) {
    auto fake = std::make_shared<Service>("fake");
    // The dependent entry is not overridden itself; it picks up the fake because its Ref reads
    // through the registry that is creating it.
    Registry overridden({baseProvider.overrideWithValue(fake)});
    EXPECT_EQ(overridden.read(dependentProvider)->name, "dependent on fake");

    Registry normal;
    EXPECT_EQ(normal.read(dependentProvider)->name, "dependent on base");
}

TEST_F(RegistryTest, NotifierTellsListenersOfEveryReplacementUntilCancelled) {
    Registry registry;
    std::vector<std::string> changes;
    // Listening does not report the initial 10. The first change seen is 10->11, and the increment
    // to 12 after cancel() goes unreported.
    Subscription sub =
        registry.listen(counterProvider, [&](const Counter& prev, const Counter& next) {
            changes.push_back(std::to_string(prev.value) + "->" + std::to_string(next.value));
        });
    auto counter = registry.read(counterProvider);
    EXPECT_EQ(counter->state().value, 10);
    counter->increment();
    counter->setSame();  // an equal state is still a replacement
    sub.cancel();
    counter->increment();
    EXPECT_EQ(changes, (std::vector<std::string>{"10->11", "11->11"}));
    EXPECT_EQ(counter->state().value, 12);
}

TEST_F(RegistryTest, SimpleStateCanBeSetByAnyoneAndIsWatched) {
    Registry registry;
    std::vector<bool> seen;
    auto sub = registry.listen(flagProvider, [&](bool, bool next) { seen.push_back(next); });
    EXPECT_FALSE(registry.read(flagProvider)->state());
    registry.read(flagProvider)->set(true);
    EXPECT_TRUE(registry.read(flagProvider)->state());
    EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST_F(RegistryTest, AsyncEntryGoesFromPendingToValue) {
    Registry registry;
    std::vector<std::string> transitions;
    auto sub = registry.listen(
        answerProvider, [&](const AsyncValue<int>& prev, const AsyncValue<int>& next) {
            // value() throws for a pending or failed entry, so this listener suits only a
            // computation that succeeds.
            transitions.push_back(std::string(prev.isPending() ? "pending" : "?") + "->" +
                                  std::to_string(next.value()));
        });
    // The computation has started but is held at the gate; reading the entry does not wait for it.
    EXPECT_TRUE(registry.read(answerProvider).isPending());
    EXPECT_THROW(registry.read(answerProvider).value(), StateError);
    gate_.complete(38);
    EXPECT_EQ(runUntilComplete(registry.future(answerProvider)), 42);
    EXPECT_EQ(registry.read(answerProvider).value(), 42);
    EXPECT_EQ(transitions, std::vector<std::string>{"pending->42"});
}

TEST_F(RegistryTest, AsyncEntryKeepsItsFailure) {
    Registry registry;
    registry.read(answerProvider);
    gate_.complete(-1);
    // The error reaches whoever awaits the future and is also stored, so later reads of value()
    // throw the same type again.
    EXPECT_THROW(runUntilComplete(registry.future(answerProvider)), FormatError);
    const auto value = registry.read(answerProvider);
    EXPECT_TRUE(value.hasError());
    EXPECT_THROW(value.value(), FormatError);
}

TEST_F(RegistryTest, AsyncEntryThatOutlivesItsRegistryIsDiscarded) {
    {
        Registry registry;
        registry.read(answerProvider);
    }
    // The computation still finishes on the loop, and nothing touches the gone registry.
    gate_.complete(1);
    drainPendingEvents();
    SUCCEED();
}

TEST_F(RegistryTest, AsyncEntryCanBeOverriddenWithAValue) {
    // The gate is never completed here, so getting 7 at once shows that the computation is
    // bypassed and no loop run is needed.
    Registry registry({answerProvider.overrideWithValue(7)});
    EXPECT_EQ(registry.read(answerProvider).value(), 7);
}

// Declared ahead because the first lambda names it; without extern, this would be a definition.
// The lambdas run only when read, so the order in which the two constants are initialised does not
// matter.
extern const ServiceProvider<Service> loopBProvider;
const ServiceProvider<Service> loopAProvider{"loopAProvider", [](Ref ref) {
                                                 ref.read(loopBProvider);
                                                 return std::make_shared<Service>("a");
                                             }};
const ServiceProvider<Service> loopBProvider{"loopBProvider", [](Ref ref) {
                                                 ref.read(loopAProvider);
                                                 return std::make_shared<Service>("b");
                                             }};

TEST_F(RegistryTest, ADependencyCycleIsAStateErrorNotARecursion) {
    Registry registry;
    // Reading A starts B, which asks for A while A is still being created. The error surfaces from
    // that inner read, before either Service is constructed.
    EXPECT_THROW(registry.read(loopAProvider), StateError);
    // A failed creation leaves nothing half-made behind.
    EXPECT_THROW(registry.read(loopAProvider), StateError);
}

}  // namespace
}  // namespace pelora
