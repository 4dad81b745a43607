#include "ui/screens/receiver_selector/receiver_selector_bar.h"

#include <memory>
#include <optional>
#include <string>

#include "core/async/completer.h"
#include "features/cast_protocols/application/playback_session_providers.h"
#include "features/discovery/application/discovery_providers.h"
#include "ui/screens/receiver_selector/manual_ip_dialog.h"
#include "ui/screens/receiver_selector/receiver_selector_sheet.h"
#include "ui/support/accessible.h"
#include "ui/support/ui_providers.h"

namespace pelora {
namespace {

Gtk::Window* windowOf(Gtk::Widget& widget) {
    auto* toplevel = widget.get_toplevel();
    return toplevel != nullptr && toplevel->get_is_toplevel() ? dynamic_cast<Gtk::Window*>(toplevel)
                                                              : nullptr;
}

// The next answer of a shown dialog; closing it otherwise answers RESPONSE_DELETE_EVENT.
Task<int> nextResponse(Gtk::Dialog& dialog) {
    Completer<int> answered;
    sigc::connection connection = dialog.signal_response().connect(
        [answered](int response) mutable { answered.complete(response); });
    const int response = co_await answered.wait();
    connection.disconnect();
    co_return response;
}

// Answers false when the last copy of the slot holding it goes, unless answered before.
struct CompleteOnDrop {
    explicit CompleteOnDrop(Completer<bool> completer) : completer(std::move(completer)) {}
    ~CompleteOnDrop() { completer.complete(false); }
    CompleteOnDrop(const CompleteOnDrop&) = delete;
    CompleteOnDrop& operator=(const CompleteOnDrop&) = delete;
    Completer<bool> completer;
};

// Probes and adds the receiver, then says whether it answered. Runs on after the dialog
// has closed.
Task<void> submitManualReceiver(Registry& registry, SnackBar& snackBar,
                                std::shared_ptr<const AppLocalizations> texts, std::string ip,
                                std::string name, CastProtocolType protocol) {
    const bool reachable = co_await registry.read(discoveryProvider)
                               ->addManualReceiver(std::move(ip), std::move(name), protocol);
    snackBar.showMessage(reachable ? texts->tvAddedReady() : texts->tvAddedCheckPower());
}

// The confirmation before a removal: true only for "Remove".
class RemoveReceiverDialog : public Gtk::Dialog {
  public:
    RemoveReceiverDialog(const AppLocalizations& texts, const TvReceiver& receiver,
                         Gtk::Window* parent) {
        set_modal(true);
        set_title(texts.removeTvTitle());
        set_resizable(false);
        if (parent != nullptr) {
            set_transient_for(*parent);
        }
        titleBar_.set_title(texts.removeTvTitle());
        titleBar_.set_show_close_button(true);
        titleBar_.show();
        set_titlebar(titleBar_);
        setAccessibleId(*this, "receivers.remove-dialog");
        body_.set_text(texts.removeTvConfirm(receiver.name));
        body_.set_line_wrap(true);
        body_.set_max_width_chars(40);
        body_.set_xalign(0);
        body_.set_margin_start(16);
        body_.set_margin_end(16);
        body_.set_margin_top(12);
        body_.set_margin_bottom(12);
        setAccessibleId(body_, "receivers.remove-dialog.body");
        get_content_area()->pack_start(body_, Gtk::PACK_EXPAND_WIDGET);
        body_.show();
        setAccessibleId(*add_button(texts.cancel(), Gtk::RESPONSE_CANCEL),
                        "receivers.remove-dialog.cancel");
        Gtk::Button* remove = add_button(texts.remove(), Gtk::RESPONSE_OK);
        remove->get_style_context()->add_class("destructive-filled");
        setAccessibleId(*remove, "receivers.remove-dialog.remove");
    }

  private:
    Gtk::HeaderBar titleBar_;
    Gtk::Label body_;
};

}  // namespace

Task<void> showSelectorSheet(ReceiverSelectorContext context, BottomSheet& sheet) {
    std::optional<SelectorSheetAction> action;
    ReceiverSelectorSheet content(context.registry,
                                  [&action, &sheet](std::optional<SelectorSheetAction> result) {
                                      action = std::move(result);
                                      sheet.close();
                                  });
    // True when the sheet closed, false when it went away open (the window was torn
    // down): then nothing of the screen may be touched any more.
    Completer<bool> closed;
    auto whenGone = std::make_shared<CompleteOnDrop>(closed);
    sigc::connection connection =
        sheet.signal_closed().connect([closed, whenGone]() mutable { closed.complete(true); });
    sheet.open(content);
    whenGone.reset();
    if (!co_await closed.wait()) {
        co_return;
    }
    connection.disconnect();
    if (!action || !context.screen.get_mapped()) {
        co_return;
    }
    if (action->addManual) {
        co_await showManualIpDialog(context);
    } else if (action->receiverToRemove) {
        co_await confirmAndRemoveManualReceiver(context, *action->receiverToRemove);
    }
}

Task<void> showManualIpDialog(ReceiverSelectorContext context) {
    // Kept from before the dialog opens: the texts stay those the dialog showed.
    std::shared_ptr<const AppLocalizations> texts =
        context.registry.read(localizationsProvider)->state();
    ManualIpDialog dialog(*texts, windowOf(context.screen));
    dialog.show();
    for (;;) {
        const int response = co_await nextResponse(dialog);
        if (response != Gtk::RESPONSE_OK) {
            co_return;
        }
        if (!dialog.ip().empty()) {
            break;
        }
    }
    std::string ip = dialog.ip();
    std::string name = dialog.name();
    const CastProtocolType protocol = dialog.protocol();
    dialog.hide();
    submitManualReceiver(context.registry, context.snackBar, std::move(texts), std::move(ip),
                         std::move(name), protocol)
        .detach();
}

Task<void> confirmAndRemoveManualReceiver(ReceiverSelectorContext context, TvReceiver receiver) {
    if (!receiver.isManual) {
        co_return;
    }
    std::shared_ptr<const AppLocalizations> texts =
        context.registry.read(localizationsProvider)->state();
    RemoveReceiverDialog dialog(*texts, receiver, windowOf(context.screen));
    dialog.show();
    const int response = co_await nextResponse(dialog);
    dialog.hide();
    if (response != Gtk::RESPONSE_OK) {
        co_return;
    }
    if (!context.registry.read(discoveryProvider)->removeManualReceiver(receiver.id)) {
        co_return;
    }
    // Ending a session may take a while on a receiver that no longer answers; the list
    // has changed already, so the message does not wait for it.
    context.registry.read(playbackSessionProvider)->disconnectIfReceiver(receiver.id).detach();
    context.snackBar.showMessage(texts->tvRemoved());
}

}  // namespace pelora
