#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/registry/registry.h"
#include "features/discovery/domain/tv_receiver.h"
#include "ui/screens/receiver_selector/receiver_row.h"
#include "ui/screens/receiver_selector/selector_sheet_model.h"
#include "ui/support/model_watch.h"

namespace pelora {

// What the selector asks for when it closes: adding a receiver by address, or removing
// one that was added so. Choosing a receiver or dismissing the sheet gives none.
struct SelectorSheetAction {
    bool addManual = false;
    std::optional<TvReceiver> receiverToRemove{};
};

// The content of the receiver selector's bottom sheet: a drag handle, the header (title,
// rescan, "Enter IP") and the receivers, or the empty box while there are none. It
// follows the discovery state while it exists; rows are keyed by receiver id and updated
// in place. `close` is asked to close the sheet, with the action when there is one.
class ReceiverSelectorSheet : public Gtk::Box {
  public:
    using Close = std::function<void(std::optional<SelectorSheetAction>)>;

    ReceiverSelectorSheet(Registry& registry, Close close);

    // The row of a receiver id; null when it is not listed.
    ReceiverRow* row(const std::string& id);

  private:
    void showModel(const SelectorSheetModel& model);
    void showRows(const SelectorSheetModel& model);
    void select(const std::string& id);
    void remove(const std::string& id);

    Registry& registry_;
    Close close_;
    Gtk::EventBox handleArea_;
    Gtk::Box handle_;
    Glib::RefPtr<Gtk::GestureDrag> handleDrag_;
    Gtk::Box header_{Gtk::ORIENTATION_HORIZONTAL, 4};
    Gtk::Label title_;
    Gtk::Button rescan_;
    Gtk::Box rescanContent_;
    Gtk::Image rescanIcon_;
    Gtk::Spinner rescanSpinner_;
    Gtk::Button enterIp_;
    Gtk::Box enterIpContent_{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Image enterIpIcon_;
    Gtk::Label enterIpLabel_;
    Gtk::Box emptyBox_{Gtk::ORIENTATION_VERTICAL, 6};
    Gtk::Label emptyLine_;
    Gtk::Label emptyHint_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box rowsBox_{Gtk::ORIENTATION_VERTICAL, 6};
    std::map<std::string, std::unique_ptr<ReceiverRow>> rows_;
    ModelWatch<SelectorSheetModel> watch_;
};

}  // namespace pelora
