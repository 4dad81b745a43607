#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/registry/registry.h"
#include "ui/components/track_picker/track_picker_model.h"
#include "ui/support/model_watch.h"

namespace pelora {

// The content of the bottom sheet where one playlist item's audio track, subtitle track
// and subtitle burn-in are chosen and a subtitle file is attached. It keeps only the
// item's id and redraws from the playlist, so a probe or a choice shows at once; when
// the item is removed it shows nothing.
class TrackPickerSheet : public Gtk::Box {
  public:
    // close: closes the sheet holding this content.
    TrackPickerSheet(Registry& registry, std::string itemId, std::function<void()> close);

    const std::string& itemId() const { return itemId_; }
    const std::optional<TrackPickerModel>& shown() const { return watch_.shown(); }

    // The subtitle file dialog of the "Add file" button; completes when its choice,
    // if any, has been attached.
    Task<void> pickExternalSubtitle();

  private:
    struct Chip {
        Gtk::ToggleButton* button = nullptr;  // owned by the flow box
        TrackChip track;
        sigc::connection clicked;
    };

    void show(const TrackPickerModel& model);
    void showChips(Gtk::FlowBox& box, std::vector<Chip>& chips,
                   const std::vector<TrackChip>& wanted, bool audio);
    // A chip pressed again stays selected: the choice comes back through the playlist.
    void restoreChipStates();
    void onChipChosen(bool audio, const std::optional<std::string>& trackId);

    Registry& registry_;
    std::string itemId_;
    std::function<void()> close_;

    Gtk::ScrolledWindow scroller_;
    Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 8};
    Gtk::Box titleRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Image titleIcon_;
    Gtk::Label heading_;
    Gtk::Button closeButton_;
    Gtk::Image closeIcon_;
    Gtk::Label itemTitle_;
    Gtk::Separator divider_;
    Gtk::Label audioHeading_;
    Gtk::Label noAudio_;
    Gtk::FlowBox audioChips_;
    Gtk::Box subtitlesRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label subtitlesHeading_;
    Gtk::Button addFile_;
    Gtk::Box addFileBox_{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Image addFileIcon_;
    Gtk::Label addFileLabel_;
    Gtk::FlowBox subtitleChips_;
    Gtk::Box burnInRow_{Gtk::ORIENTATION_HORIZONTAL, 12};
    Gtk::Box burnInTexts_{Gtk::ORIENTATION_VERTICAL, 2};
    Gtk::Label burnInTitle_;
    Gtk::Label burnInSubtitle_;
    Gtk::Switch burnIn_;
    sigc::connection burnInChanged_;

    std::vector<Chip> audio_;
    std::vector<Chip> subtitles_;
    ModelWatch<TrackPickerModel> watch_;
};

}  // namespace pelora
