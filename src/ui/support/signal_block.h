#pragma once

#include <sigc++/connection.h>

#include <initializer_list>
#include <vector>

namespace pelora {

// Blocks a widget's own change handlers while show() applies a state to it, so that
// showing a state never comes back as a user action (a slider set to the position does
// not seek). Unblocks when it goes out of scope.
class SignalBlock {
  public:
    SignalBlock(std::initializer_list<sigc::connection*> connections) : connections_(connections) {
        for (auto* connection : connections_) {
            connection->block();
        }
    }
    ~SignalBlock() {
        for (auto* connection : connections_) {
            connection->unblock();
        }
    }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

  private:
    std::vector<sigc::connection*> connections_;
};

}  // namespace pelora
