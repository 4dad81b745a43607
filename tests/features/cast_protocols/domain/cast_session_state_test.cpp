/*
 * Pins the default cast session state and the rules of copyWith, which builds a new state from an
 * existing one and a set of optional changes. The copy tests start from one filled-in state and
 * compare whole states, so a field that is wrongly changed or wrongly kept fails the comparison.
 */
#include "features/cast_protocols/domain/cast_session_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelora {
namespace {

using std::chrono::microseconds;

// Each field differs from the default checked below (volume 0.5 against 0.8, both flags true
// against false), so a copy that falls back to a default is noticed.
CastSessionState playingWithError() {
    CastSessionState state;
    state.status = CastPlaybackStatus::playing;
    state.position = microseconds(5'000'000);
    state.duration = microseconds(60'000'000);
    state.volume = 0.5;
    state.activeMediaId = "item-1";
    state.activeMediaTitle = "Film";
    state.errorCode = CastErrorCode::fileNotFound;
    state.errorArg = "Film";
    state.isCompatibilityFallback = true;
    state.isConvertingFormat = true;
    return state;
}

TEST(CastSessionStateTest, InitialStateHoldsTheDefaults) {
    const CastSessionState& state = kInitialCastSessionState;
    EXPECT_EQ(state.status, CastPlaybackStatus::idle);
    EXPECT_EQ(state.position, microseconds(0));
    EXPECT_EQ(state.duration, microseconds(0));
    EXPECT_DOUBLE_EQ(state.volume, 0.8);
    // Tests only whether the optionals are set; a set error code would fail here whatever its
    // value.
    EXPECT_FALSE(state.activeMediaId || state.activeMediaTitle || state.errorCode ||
                 state.errorArg);
    EXPECT_FALSE(state.isCompatibilityFallback || state.isConvertingFormat);
}

TEST(CastSessionStateTest, CopyWithReplacesGivenFieldsAndClearsOnlyThroughFlags) {
    const CastSessionState base = playingWithError();
    struct Case {
        std::string name;
        CastSessionStateChanges changes;
        CastSessionState expected;
    };
    // The two flags stay at their default false here while base has them true, so the matching row
    // shows that a given false replaces true.
    CastSessionState allGiven;
    allGiven.status = CastPlaybackStatus::paused;
    allGiven.position = microseconds(1);
    allGiven.duration = microseconds(2);
    allGiven.volume = 1.0;
    allGiven.activeMediaId = "item-2";
    allGiven.activeMediaTitle = "Autre";
    allGiven.errorCode = CastErrorCode::tvTimeout;
    allGiven.errorArg = "x";

    // Zero is a real volume: treating 0.0 as "not given" would leave the base's 0.5.
    CastSessionState volumeZero = base;
    volumeZero.volume = 0.0;
    // Clearing the error drops its argument along with the code and leaves the media fields alone.
    CastSessionState noError = base;
    noError.errorCode.reset();
    noError.errorArg.reset();
    // Clearing the media drops id and title together, while the error stays.
    CastSessionState noMedia = base;
    noMedia.activeMediaId.reset();
    noMedia.activeMediaTitle.reset();

    const std::vector<Case> cases = {
        {"nothing given", {}, base},
        {"every field given",
         {.status = CastPlaybackStatus::paused,
          .position = microseconds(1),
          .duration = microseconds(2),
          .volume = 1.0,
          .activeMediaId = "item-2",
          .activeMediaTitle = "Autre",
          .errorCode = CastErrorCode::tvTimeout,
          .errorArg = "x",
          .isCompatibilityFallback = false,
          .isConvertingFormat = false},
         allGiven},
        {"volume zero only", {.volume = 0.0}, volumeZero},
        {"clearError wins over a given code",
         {.errorCode = CastErrorCode::tvTimeout, .clearError = true},
         noError},
        {"clearActiveMedia wins over a given id",
         {.activeMediaId = "item-2", .clearActiveMedia = true},
         noMedia},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base.copyWith(c.changes), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace pelora
