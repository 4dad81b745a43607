/*
 * Tests the discovery state as a plain value: its defaults, copies made with some fields replaced,
 * and the lookup of the selected receiver. The selection is stored as an id only, so
 * selectedReceiver searches the list on each call and may find nothing.
 */
#include "features/discovery/domain/discovery_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelora {
namespace {

// Host and port are fixed and need not match the id, since these tests look only at id and name.
TvReceiver receiver(std::string id, std::string name) {
    TvReceiver r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.host = "192.168.1.20";
    r.port = 8009;
    return r;
}

std::vector<std::string> idsOf(const DiscoveryState& state) {
    std::vector<std::string> ids;
    for (const TvReceiver& r : state.receivers) {
        ids.push_back(r.id);
    }
    return ids;
}

TEST(DiscoveryStateTest, StartsEmptyUnselectedAndScanning) {
    const DiscoveryState state;
    EXPECT_TRUE(state.receivers.empty());
    EXPECT_FALSE(state.selectedReceiverId);
    EXPECT_TRUE(state.isScanning);
    EXPECT_FALSE(state.selectedReceiver());
}

TEST(DiscoveryStateTest, CopyWithKeepsWhatIsNotGivenAndClearsOnlyThroughTheFlag) {
    DiscoveryState base;
    base.receivers = {receiver("googleCast:192.168.1.20:8009", "Salon")};
    base.selectedReceiverId = "googleCast:192.168.1.20:8009";

    // Without arguments the copy keeps the list, the selection and the scanning flag.
    const DiscoveryState same = base.copyWith();
    EXPECT_EQ(idsOf(same), idsOf(base));
    EXPECT_EQ(same.selectedReceiverId, base.selectedReceiverId);
    EXPECT_TRUE(same.isScanning);

    // An empty list counts as given and replaces the old one. The new id is accepted although no
    // listed receiver has it.
    const DiscoveryState changed = base.copyWith({.receivers = std::vector<TvReceiver>{},
                                                  .selectedReceiverId = "dlna:x:1",
                                                  .isScanning = false});
    EXPECT_TRUE(changed.receivers.empty());
    EXPECT_EQ(changed.selectedReceiverId, "dlna:x:1");
    EXPECT_FALSE(changed.isScanning);

    // The flag wins over an id passed along with it.
    const DiscoveryState cleared =
        base.copyWith({.selectedReceiverId = "dlna:x:1", .clearSelected = true});
    EXPECT_FALSE(cleared.selectedReceiverId);
    EXPECT_EQ(idsOf(cleared), idsOf(base));
}

TEST(DiscoveryStateTest, SelectedReceiverIsTheListedReceiverWithTheSelectedId) {
    DiscoveryState state;
    // The selected receiver is second, so returning the first entry would fail.
    state.receivers = {receiver("airPlay:192.168.1.40:7000", "Apple TV"),
                       receiver("googleCast:192.168.1.20:8009", "Salon")};

    state.selectedReceiverId = "googleCast:192.168.1.20:8009";
    ASSERT_TRUE(state.selectedReceiver());
    EXPECT_EQ(state.selectedReceiver()->name, "Salon");

    // An id absent from the list gives no receiver.
    state.selectedReceiverId = "dlna:192.168.1.31:49152";
    EXPECT_FALSE(state.selectedReceiver());
}

}  // namespace
}  // namespace pelora
