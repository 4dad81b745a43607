/*
 * Draws a palette button whose dot is painted by hand with Cairo. showLook stores whether the chip
 * is selected and asks for a redraw; drawDot later reads that flag and the palette to choose what
 * to paint.
 */
#include "ui/screens/settings/accent_chip.h"

#include <cmath>

#include "ui/support/accessible.h"

namespace pelora {

namespace {

constexpr int kDotSize = 16;

// Splits a colour of 8 bits each for alpha, red, green and blue, alpha highest, into Cairo's 0 to
// 1 range: 0xFF336699 gives red 0.2, green 0.4, blue 0.6 and alpha 1.
void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour) {
    cr->set_source_rgba(((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                        (colour & 0xFF) / 255.0, ((colour >> 24) & 0xFF) / 255.0);
}

}  // namespace

AccentChip::AccentChip(AppAccentPalette palette) : palette_(palette) {
    get_style_context()->add_class("chip");
    get_style_context()->add_class("accent-chip");
    setAccessibleId(*this, "settings.accent." + std::string(paletteId(palette)));
    dot_.set_size_request(kDotSize, kDotSize);
    dot_.set_valign(Gtk::ALIGN_CENTER);
    dot_.signal_draw().connect(sigc::mem_fun(*this, &AccentChip::drawDot), false);
    label_.set_ellipsize(Pango::ELLIPSIZE_END);
    content_.pack_start(dot_, Gtk::PACK_SHRINK);
    content_.pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
    add(content_);
    content_.show_all();
}

void AccentChip::showLook(const std::string& label, bool selected) {
    label_.set_text(label);
    setAccessibleName(*this, label);
    selected_ = selected;
    if (selected) {
        get_style_context()->add_class("selected");
    } else {
        get_style_context()->remove_class("selected");
    }
    // The check mark depends on selected_, which GTK does not know about, so the dot must be told
    // to repaint.
    dot_.queue_draw();
}

bool AccentChip::drawDot(const Cairo::RefPtr<Cairo::Context>& cr) {
    // Taking the shorter side keeps the dot round and within its area.
    const double size = std::min(dot_.get_allocated_width(), dot_.get_allocated_height());
    const double centre = size / 2;
    setSource(cr, paletteAccent(palette_));
    cr->arc(centre, centre, centre, 0, 2 * M_PI);
    cr->fill();
    if (selected_) {
        setSource(cr, paletteOnAccent(palette_));
        cr->set_line_width(2);
        cr->set_line_cap(Cairo::LINE_CAP_ROUND);
        cr->set_line_join(Cairo::LINE_JOIN_ROUND);
        // The points are shares of the size: at 16 px the mark runs from (4.48, 8.32) down to
        // (7.04, 10.88) and up to (11.52, 5.76).
        cr->move_to(size * 0.28, size * 0.52);
        cr->line_to(size * 0.44, size * 0.68);
        cr->line_to(size * 0.72, size * 0.36);
        cr->stroke();
    }
    return true;
}

}  // namespace pelora
