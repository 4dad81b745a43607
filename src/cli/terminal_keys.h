#pragma once

#include <glib.h>
#include <termios.h>

#include <functional>
#include <optional>
#include <string>

namespace pelora::cli {

enum class Key {
    playPause,
    seekBack,
    seekForward,
    volumeUp,
    volumeDown,
    mute,
    next,
    previous,
    quit
};

// Turns the bytes a terminal sends for key presses into keys; escape sequences may
// arrive split over several reads.
class KeyDecoder {
  public:
    // Feeds bytes; calls onKey for every complete key press, in order.
    void feed(std::string_view bytes, const std::function<void(Key)>& onKey);

  private:
    std::string pending_;
};

// While it exists and standard input is the terminal of a foreground job: the terminal sends every
// key at once and does not echo it, and each key press reaches the handler on the main loop. The
// terminal's settings come back when the object goes away. Ctrl-C still raises SIGINT;
// Ctrl-Z does nothing meanwhile.
class TerminalKeys {
  public:
    explicit TerminalKeys(std::function<void(Key)> onKey);
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    bool active() const { return watch_ != 0; }

  private:
    static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);

    std::function<void(Key)> onKey_;
    KeyDecoder decoder_;
    std::optional<termios> saved_;
    guint watch_ = 0;
};

}  // namespace pelora::cli
