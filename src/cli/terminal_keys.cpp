/*
 * Reads single key presses from the terminal and turns their bytes into keys. The constructor
 * saves the terminal settings, changes them and adds a main-loop watch. From then on onReadable
 * reads what has arrived and passes it to the decoder, which calls the key handler. The destructor
 * removes the watch, then restores the saved settings.
 */
#include "cli/terminal_keys.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>

namespace pelora::cli {

// Decodes from the front of pending_ and erases what was consumed, so only an unfinished escape
// sequence stays. After "ESC [" alone, i remains 0 and both bytes wait; a "C" in the next call
// completes seekForward and moves i to 3.
void KeyDecoder::feed(std::string_view bytes, const std::function<void(Key)>& onKey) {
    pending_.append(bytes);
    std::size_t i = 0;
    while (i < pending_.size()) {
        const char c = pending_[i];
        if (c != '\x1b') {
            switch (c) {
                case ' ':
                    onKey(Key::playPause);
                    break;
                case 'm':
                case 'M':
                    onKey(Key::mute);
                    break;
                case 'n':
                case 'N':
                    onKey(Key::next);
                    break;
                case 'p':
                case 'P':
                    onKey(Key::previous);
                    break;
                case 'q':
                case 'Q':
                    onKey(Key::quit);
                    break;
                default:
                    break;
            }
            ++i;
            continue;
        }
        // ESC [ X or ESC O X: the arrow keys in normal and application cursor mode.
        if (i + 1 >= pending_.size()) {
            break;
        }
        const char introducer = pending_[i + 1];
        // Only the ESC is dropped here, so the byte after it is decoded on its own: ESC then q
        // still gives quit.
        if (introducer != '[' && introducer != 'O') {
            ++i;
            continue;
        }
        if (i + 2 >= pending_.size()) {
            break;
        }
        switch (pending_[i + 2]) {
            case 'A':
                onKey(Key::volumeUp);
                break;
            case 'B':
                onKey(Key::volumeDown);
                break;
            case 'C':
                onKey(Key::seekForward);
                break;
            case 'D':
                onKey(Key::seekBack);
                break;
            default:
                break;
        }
        // An unknown third byte is consumed too. For "ESC [ 5 ~" this skips the 5, and the "~" is
        // then ignored as an ordinary character.
        i += 3;
    }
    pending_.erase(0, i);
}

TerminalKeys::TerminalKeys(std::function<void(Key)> onKey) : onKey_(std::move(onKey)) {
    if (!isatty(STDIN_FILENO)) {
        return;
    }
    // A background job leaves its controlling terminal alone: changing it would stop the
    // job. (A terminal that is not the controlling one knows no foreground group.)
    const pid_t foreground = tcgetpgrp(STDIN_FILENO);
    if (foreground != -1 && foreground != getpgrp()) {
        return;
    }
    termios settings{};
    if (tcgetattr(STDIN_FILENO, &settings) != 0) {
        return;
    }
    // Kept before the change: a filled saved_ tells the destructor that there is something to
    // restore.
    saved_ = settings;
    // Without ICANON, bytes can be read before Enter is pressed. ISIG is left alone, so Ctrl-C
    // keeps its effect.
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    // A job stopped by Ctrl-Z would leave the shell a terminal without echo.
    settings.c_cc[VSUSP] = _POSIX_VDISABLE;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &settings) != 0) {
        // Nothing was applied, so the destructor must not restore anything.
        saved_.reset();
        return;
    }
    watch_ = g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                           &TerminalKeys::onReadable, this);
}

TerminalKeys::~TerminalKeys() {
    if (watch_ != 0) {
        g_source_remove(watch_);
    }
    if (saved_) {
        tcsetattr(STDIN_FILENO, TCSANOW, &*saved_);
    }
}

gboolean TerminalKeys::onReadable(gint fd, GIOCondition condition, gpointer data) {
    auto* self = static_cast<TerminalKeys*>(data);
    char buffer[64];
    // A hang-up or error without input counts as size 0 and ends the watch; with input present,
    // the remaining bytes are read first.
    const ssize_t size = (condition & G_IO_IN) ? read(fd, buffer, sizeof buffer) : 0;
    if (size < 0 && (errno == EINTR || errno == EAGAIN)) {
        return G_SOURCE_CONTINUE;
    }
    if (size <= 0) {
        // The terminal is gone: no more keys.
        self->watch_ = 0;
        // GLib destroys the source on this return. The id was cleared so that the destructor does
        // not remove it a second time.
        return G_SOURCE_REMOVE;
    }
    self->decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(size)), self->onKey_);
    return G_SOURCE_CONTINUE;
}

}  // namespace pelora::cli
