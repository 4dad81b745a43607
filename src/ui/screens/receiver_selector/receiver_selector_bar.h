#pragma once

#include <gtkmm.h>

#include "core/async/task.h"
#include "core/registry/registry.h"
#include "features/discovery/domain/tv_receiver.h"
#include "ui/components/bottom_sheet/bottom_sheet.h"
#include "ui/components/snack_bar/snack_bar.h"

namespace pelora {

// What the receiver operations take from the screen that calls them: the registry, the
// snack bar for their short messages, and the screen itself (dialogs are transient for
// its window). All three must outlive the operations.
struct ReceiverSelectorContext {
    Registry& registry;
    SnackBar& snackBar;
    Gtk::Widget& screen;
};

// Opens the receiver selector in `sheet` and completes when it has closed; when the user
// asked there to add or remove a receiver, and the screen is still shown, goes on with
// showManualIpDialog or confirmAndRemoveManualReceiver.
Task<void> showSelectorSheet(ReceiverSelectorContext context, BottomSheet& sheet);

// The dialog to add a receiver by address. Completes when the dialog has closed; the
// receiver is then probed, added and selected, and the snack bar says whether it
// answered.
Task<void> showManualIpDialog(ReceiverSelectorContext context);

// Asks for confirmation, then removes a receiver added by address, ends a session that
// was using it and says "TV removed."; does nothing for a discovered receiver, or when
// the receiver is already gone.
Task<void> confirmAndRemoveManualReceiver(ReceiverSelectorContext context, TvReceiver receiver);

}  // namespace pelora
