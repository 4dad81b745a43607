/*
 * Shows the receivers that discovery knows and takes the user's choice among them. The constructor
 * builds the fixed widgets once; after that a watch turns the discovery state and the texts into a
 * SelectorSheetModel, which showModel puts on the widgets and showRows on the list. A rescan or a
 * choice goes to the discovery provider, and its effect on the look comes back through the watch.
 * Adding and removing are not done here: they leave as a SelectorSheetAction through close_.
 */
#include "ui/screens/receiver_selector/receiver_selector_sheet.h"

#include <initializer_list>
#include <set>

#include "features/discovery/application/discovery_providers.h"
#include "ui/support/accessible.h"
#include "ui/support/ui_providers.h"
#include "ui/theme/app_icons.h"

namespace pelora {
namespace {

// The list scrolls beyond this height.
constexpr int kMaxListHeight = 320;
// Dragging the handle down by this much closes the sheet.
constexpr double kCloseDragDistance = 48;

}  // namespace

// watch_ is the last member of the class, so it is destroyed before the widgets its callback
// writes to; keep it last when adding members.
ReceiverSelectorSheet::ReceiverSelectorSheet(Registry& registry, Close close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
      registry_(registry),
      close_(std::move(close)),
      watch_(
          registry,
          [](Registry& r) {
              return selectorSheetModel(r.read(discoveryProvider)->state(), textsOf(r));
          },
          [this](const SelectorSheetModel& model) { showModel(model); }) {
    get_style_context()->add_class("receiver-selector");

    handle_.get_style_context()->add_class("drag-handle");
    handle_.set_halign(Gtk::ALIGN_CENTER);
    handleArea_.add(handle_);
    handleArea_.get_style_context()->add_class("drag-handle-area");
    // A widget does not keep its gesture alive, so handleDrag_ holds the reference.
    handleDrag_ = Gtk::GestureDrag::create(handleArea_);
    handleDrag_->signal_drag_end().connect([this](double, double offsetY) {
        // The offset counts from where the drag began, downwards positive: 48 closes, 47 does not,
        // and an upward drag is negative.
        if (offsetY >= kCloseDragDistance) {
            close_(std::nullopt);
        }
    });
    pack_start(handleArea_, Gtk::PACK_SHRINK);

    title_.set_xalign(0);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.get_style_context()->add_class("sheet-title");
    header_.pack_start(title_, Gtk::PACK_EXPAND_WIDGET);

    rescanIcon_.set_from_icon_name(std::string(AppIcons::refresh), Gtk::ICON_SIZE_BUTTON);
    rescanContent_.pack_start(rescanIcon_, Gtk::PACK_SHRINK);
    rescanContent_.pack_start(rescanSpinner_, Gtk::PACK_SHRINK);
    rescan_.add(rescanContent_);
    rescan_.set_relief(Gtk::RELIEF_NONE);
    rescan_.set_valign(Gtk::ALIGN_CENTER);
    rescan_.get_style_context()->add_class("icon-button");
    setAccessibleId(rescan_, "receivers.rescan");
    rescan_.signal_clicked().connect(
        [this] { registry_.read(discoveryProvider)->refreshScan().detach(); });
    header_.pack_start(rescan_, Gtk::PACK_SHRINK);

    enterIpIcon_.set_from_icon_name(std::string(AppIcons::link), Gtk::ICON_SIZE_BUTTON);
    enterIpLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
    enterIpContent_.pack_start(enterIpIcon_, Gtk::PACK_SHRINK);
    enterIpContent_.pack_start(enterIpLabel_, Gtk::PACK_SHRINK);
    enterIp_.add(enterIpContent_);
    enterIp_.set_relief(Gtk::RELIEF_NONE);
    enterIp_.set_valign(Gtk::ALIGN_CENTER);
    enterIp_.get_style_context()->add_class("accent");
    setAccessibleId(enterIp_, "receivers.enter-ip");
    enterIp_.signal_clicked().connect([this] { close_(SelectorSheetAction{.addManual = true}); });
    header_.pack_start(enterIp_, Gtk::PACK_SHRINK);
    pack_start(header_, Gtk::PACK_SHRINK);

    for (Gtk::Label* label : {&emptyLine_, &emptyHint_}) {
        label->set_line_wrap(true);
        label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
        label->set_justify(Gtk::JUSTIFY_CENTER);
        label->set_max_width_chars(40);
        emptyBox_.pack_start(*label, Gtk::PACK_SHRINK);
    }
    emptyHint_.get_style_context()->add_class("caption");
    emptyBox_.get_style_context()->add_class("card");
    emptyBox_.get_style_context()->add_class("receiver-empty");
    setAccessibleId(emptyLine_, "receivers.empty");
    pack_start(emptyBox_, Gtk::PACK_SHRINK);

    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_max_content_height(kMaxListHeight);
    // The scroller takes the height of its rows up to the maximum: 200 px of rows get 200, while
    // 390 px get 320 and scroll.
    scroller_.set_propagate_natural_height(true);
    scroller_.add(rowsBox_);
    pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);

    // The order matters: show_all skips a widget marked no_show_all together with its children, so
    // the marks come after it. From then on a show_all from outside cannot bring back what
    // showModel has hidden.
    show_all();
    for (Gtk::Widget* toggled : std::initializer_list<Gtk::Widget*>{&rescanIcon_, &rescanSpinner_,
                                                                    &emptyBox_, &scroller_}) {
        toggled->set_no_show_all(true);
    }
    watch_.on(discoveryProvider).on(localizationsProvider).start();
}

// The pointer is good only while the id stays listed, since showRows destroys the rows of ids that
// have gone.
ReceiverRow* ReceiverSelectorSheet::row(const std::string& id) {
    auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second.get();
}

void ReceiverSelectorSheet::showModel(const SelectorSheetModel& model) {
    title_.set_text(model.title);
    setIconButtonText(rescan_, model.scanAgainText);
    // While a scan runs the button cannot start another one.
    rescan_.set_sensitive(!model.scanning);
    rescanIcon_.set_visible(!model.scanning);
    rescanSpinner_.set_visible(model.scanning);
    if (model.scanning) {
        rescanSpinner_.start();
    } else {
        rescanSpinner_.stop();
    }
    enterIpLabel_.set_text(model.enterIpText);
    setAccessibleName(enterIp_, model.enterIpText);

    emptyBox_.set_visible(model.emptyBox.has_value());
    if (model.emptyBox) {
        emptyLine_.set_text(model.emptyBox->line);
        emptyHint_.set_text(model.emptyBox->hint);
    }
    scroller_.set_visible(!model.rows.empty());
    showRows(model);
}

// Brings the rows in line with the model in two steps: rows whose id has gone are destroyed, then
// the rest are created or updated and moved into place. With A, B, C shown and C, A, D wanted, B
// goes, C moves to 0, A to 1, and D is created and placed at 2.
void ReceiverSelectorSheet::showRows(const SelectorSheetModel& model) {
    std::set<std::string> listed;
    for (const SelectorRowModel& row : model.rows) {
        listed.insert(row.id);
    }
    for (auto it = rows_.begin(); it != rows_.end();) {
        // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
        it = listed.contains(it->first) ? std::next(it) : rows_.erase(it);
    }
    int position = 0;
    for (const SelectorRowModel& rowModel : model.rows) {
        // For a new id the lookup itself inserts an empty pointer, which is filled just below.
        auto& row = rows_[rowModel.id];
        if (!row) {
            row = std::make_unique<ReceiverRow>([this](const std::string& id) { select(id); },
                                                [this](const std::string& id) { remove(id); });
            rowsBox_.pack_start(*row, Gtk::PACK_SHRINK);
        }
        row->showModel(rowModel);
        rowsBox_.reorder_child(*row, position++);
    }
}

// The choice is made before closing, so nothing here needs the sheet once close_ has been called.
void ReceiverSelectorSheet::select(const std::string& id) {
    registry_.read(discoveryProvider)->selectReceiver(id);
    close_(std::nullopt);
}

// Looks the id up in the current state and hands over the whole receiver, as the caller needs more
// than the id. If the id is no longer there, nothing happens and the sheet stays open.
void ReceiverSelectorSheet::remove(const std::string& id) {
    for (const TvReceiver& receiver : registry_.read(discoveryProvider)->state().receivers) {
        if (receiver.id == id) {
            close_(SelectorSheetAction{.receiverToRemove = receiver});
            return;
        }
    }
}

}  // namespace pelora
