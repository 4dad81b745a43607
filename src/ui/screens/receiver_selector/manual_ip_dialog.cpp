/*
 * Builds a modal form of three labelled fields and two response buttons, and reads the fields back
 * on demand. The combo box keeps each family under its toString() text as row id, so the
 * constructor that fills it and protocol() that reads it have to use the same conversion. The
 * dialog does not check its input: Add answers RESPONSE_OK even with an empty address, and
 * showManualIpDialog() then waits for another response.
 */
#include "ui/screens/receiver_selector/manual_ip_dialog.h"

#include "core/utils/ascii_whitespace.h"
#include "ui/support/accessible.h"

namespace pelora {
namespace {

// The field width asked for; the dialog still fits a narrow window.
constexpr int kContentWidth = 360;

// With no default case, a compiler can point out a new family that lacks a label. The empty string
// is returned only for a value outside the three cases.
std::string familyLabel(CastProtocolType protocol, const AppLocalizations& texts) {
    switch (protocol) {
        case CastProtocolType::googleCast:
            return texts.tvTypeGoogleCast();
        case CastProtocolType::airPlay:
            return texts.tvTypeAirPlay();
        case CastProtocolType::dlna:
            return texts.tvTypeDlna();
    }
    return {};
}

void labelField(Gtk::Label& label, Gtk::Widget& field, const std::string& text) {
    label.set_text(text);
    label.set_xalign(0);
    label.set_line_wrap(true);
    label.set_mnemonic_widget(field);
    label.get_style_context()->add_class("caption");
    setAccessibleName(field, text);
}

}  // namespace

ManualIpDialog::ManualIpDialog(const AppLocalizations& texts, Gtk::Window* parent) {
    set_modal(true);
    set_title(texts.addTvManually());
    set_resizable(false);
    if (parent != nullptr) {
        set_transient_for(*parent);
    }
    titleBar_.set_title(texts.addTvManually());
    titleBar_.set_show_close_button(true);
    titleBar_.show();
    set_titlebar(titleBar_);
    get_style_context()->add_class("manual-ip-dialog");
    setAccessibleId(*this, "receivers.manual-dialog");

    labelField(ipLabel_, ip_, texts.tvIpLabel());
    // This is a hint for on-screen keyboards and does not filter what is typed, so ip() may also
    // return letters.
    ip_.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
    // Enter in this field or in the name field triggers the default response set below, the same
    // as pressing Add.
    ip_.set_activates_default(true);
    setAccessibleId(ip_, "receivers.manual.ip");

    labelField(protocolLabel_, protocol_, texts.tvTypeLabel());
    for (const CastProtocolType protocol : kAllCastProtocolTypes) {
        protocol_.append(std::string(toString(protocol)), familyLabel(protocol, texts));
    }
    // The row has to exist before it can be made active by its id, so this follows the loop.
    protocol_.set_active_id(std::string(toString(CastProtocolType::googleCast)));
    setAccessibleId(protocol_, "receivers.manual.protocol");

    labelField(nameLabel_, name_, texts.tvNameLabel());
    name_.set_activates_default(true);
    setAccessibleId(name_, "receivers.manual.name");

    fields_.pack_start(ipLabel_, Gtk::PACK_SHRINK);
    fields_.pack_start(ip_, Gtk::PACK_SHRINK);
    fields_.pack_start(protocolLabel_, Gtk::PACK_SHRINK);
    fields_.pack_start(protocol_, Gtk::PACK_SHRINK);
    fields_.pack_start(nameLabel_, Gtk::PACK_SHRINK);
    fields_.pack_start(name_, Gtk::PACK_SHRINK);
    protocolLabel_.set_margin_top(8);
    nameLabel_.set_margin_top(8);
    fields_.set_margin_start(16);
    fields_.set_margin_end(16);
    fields_.set_margin_top(12);
    fields_.set_margin_bottom(12);
    // The form never scrolls sideways. It asks for the full height of its fields and scrolls
    // vertically only when it gets less.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_propagate_natural_height(true);
    scroller_.set_size_request(kContentWidth, -1);
    scroller_.add(fields_);
    get_content_area()->pack_start(scroller_, Gtk::PACK_EXPAND_WIDGET);
    scroller_.show_all();

    cancel_ = add_button(texts.cancel(), Gtk::RESPONSE_CANCEL);
    add_ = add_button(texts.add(), Gtk::RESPONSE_OK);
    add_->get_style_context()->add_class("filled");
    setAccessibleId(*cancel_, "receivers.manual.cancel");
    setAccessibleId(*add_, "receivers.manual.add");
    set_default_response(Gtk::RESPONSE_OK);
    signal_show().connect([this] { ip_.grab_focus(); });
}

std::string ManualIpDialog::ip() const {
    return std::string(trimAsciiWhitespace(ip_.get_text().raw()));
}

std::string ManualIpDialog::name() const {
    return std::string(trimAsciiWhitespace(name_.get_text().raw()));
}

CastProtocolType ManualIpDialog::protocol() const {
    const std::string chosen = protocol_.get_active_id();
    for (const CastProtocolType protocol : kAllCastProtocolTypes) {
        if (chosen == toString(protocol)) {
            return protocol;
        }
    }
    // Reached when the active id matches no family, for instance with no row active; the result is
    // the family the constructor preselects.
    return CastProtocolType::googleCast;
}

}  // namespace pelora
