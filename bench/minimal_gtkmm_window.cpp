// The reference for the window benchmarks: the smallest gtkmm program with one window of
// the main window's size, started the same way as pelora. It writes "first frame" on
// standard error when its window has drawn for the first time.
#include <gtkmm.h>

#include <cstdio>

int main(int argc, char** argv) {
    // Not unique: a run that starts while the previous one still leaves the bus must not
    // become a remote of it.
    auto application = Gtk::Application::create(argc, argv, "net.quenlo.pelora.reference",
                                                Gio::APPLICATION_NON_UNIQUE);
    Gtk::ApplicationWindow window;
    window.set_default_size(780, 620);
    window.set_title("Reference");
    bool drawn = false;
    window.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            if (!drawn) {
                drawn = true;
                std::fprintf(stderr, "first frame\n");
            }
            return false;
        },
        false);
    return application->run(window);
}
