#pragma once

#include <array>
#include <string_view>

namespace pelora {

// The symbolic icons the program ships in its own resources, registered with the icon
// theme by ScreenTheme. Each is GNOME's standard name, or a descriptive one where none
// fits, behind a "pelora-" prefix: an icon theme's own icon always wins over one from
// a resource path, so only a name no theme has keeps the window the same on every
// desktop.
struct AppIcons {
    AppIcons() = delete;

    static constexpr std::string_view play = "pelora-media-playback-start-symbolic";
    static constexpr std::string_view pause = "pelora-media-playback-pause-symbolic";
    static constexpr std::string_view stop = "pelora-media-playback-stop-symbolic";
    static constexpr std::string_view skipForward = "pelora-media-skip-forward-symbolic";
    static constexpr std::string_view skipBackward = "pelora-media-skip-backward-symbolic";
    static constexpr std::string_view volumeMuted = "pelora-audio-volume-muted-symbolic";
    static constexpr std::string_view volumeLow = "pelora-audio-volume-low-symbolic";
    static constexpr std::string_view volumeHigh = "pelora-audio-volume-high-symbolic";
    static constexpr std::string_view add = "pelora-list-add-symbolic";
    static constexpr std::string_view remove = "pelora-list-remove-symbolic";
    static constexpr std::string_view close = "pelora-window-close-symbolic";
    static constexpr std::string_view trash = "pelora-user-trash-symbolic";
    static constexpr std::string_view settings = "pelora-emblem-system-symbolic";
    static constexpr std::string_view compact = "pelora-picture-in-picture-symbolic";
    static constexpr std::string_view expand = "pelora-view-fullscreen-symbolic";
    static constexpr std::string_view cast = "pelora-cast-symbolic";
    static constexpr std::string_view refresh = "pelora-view-refresh-symbolic";
    static constexpr std::string_view subtitles = "pelora-media-view-subtitles-symbolic";
    static constexpr std::string_view dragHandle = "pelora-list-drag-handle-symbolic";
    static constexpr std::string_view tv = "pelora-video-display-symbolic";
    static constexpr std::string_view folder = "pelora-folder-open-symbolic";
    static constexpr std::string_view videoFile = "pelora-video-x-generic-symbolic";
    static constexpr std::string_view repeat = "pelora-media-playlist-repeat-symbolic";
    static constexpr std::string_view information = "pelora-dialog-information-symbolic";
    static constexpr std::string_view back = "pelora-go-previous-symbolic";
    static constexpr std::string_view link = "pelora-insert-link-symbolic";
    static constexpr std::string_view globe = "pelora-preferences-desktop-locale-symbolic";
    static constexpr std::string_view magicWand = "pelora-magic-wand-symbolic";
    static constexpr std::string_view equalizer = "pelora-equalizer-symbolic";
    static constexpr std::string_view tune = "pelora-tune-symbolic";
    static constexpr std::string_view externalLink = "pelora-external-link-symbolic";

    static constexpr std::array all = {
        play,       pause,  stop,        skipForward, skipBackward, volumeMuted, volumeLow,
        volumeHigh, add,    remove,      close,       trash,        settings,    compact,
        expand,     cast,   refresh,     subtitles,   dragHandle,   tv,          folder,
        videoFile,  repeat, information, back,        link,         globe,       magicWand,
        equalizer,  tune,   externalLink};
};

}  // namespace pelora
