/*
 * Derives one session state from another: copyWith works on a copy, so the source state is never
 * altered.
 */
#include "features/cast_protocols/domain/cast_session_state.h"

namespace pelora {

CastSessionState CastSessionState::copyWith(const CastSessionStateChanges& changes) const {
    CastSessionState next = *this;
    // An absent field falls back to this state's own value, so position 0 is set when given and
    // kept out when absent.
    next.status = changes.status.value_or(status);
    next.position = changes.position.value_or(position);
    next.duration = changes.duration.value_or(duration);
    next.volume = changes.volume.value_or(volume);
    if (changes.activeMediaId) {
        next.activeMediaId = changes.activeMediaId;
    }
    if (changes.activeMediaTitle) {
        next.activeMediaTitle = changes.activeMediaTitle;
    }
    if (changes.errorCode) {
        next.errorCode = changes.errorCode;
    }
    if (changes.errorArg) {
        next.errorArg = changes.errorArg;
    }
    next.isCompatibilityFallback =
        changes.isCompatibilityFallback.value_or(isCompatibilityFallback);
    next.isConvertingFormat = changes.isConvertingFormat.value_or(isConvertingFormat);
    // The clear flags come last so that they win over values given in the same call.
    if (changes.clearActiveMedia) {
        next.activeMediaId.reset();
        next.activeMediaTitle.reset();
    }
    if (changes.clearError) {
        next.errorCode.reset();
        next.errorArg.reset();
    }
    return next;
}

}  // namespace pelora
