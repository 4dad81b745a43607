/*
 * Plays a Cast device inside the test process: a GIO socket service accepts connections on the
 * loopback address, wraps each in TLS and hands it to a coroutine. serve() reads bytes,
 * reassembles and decodes frames, records them and calls the test's script, while flush() writes
 * whatever sendRaw() has queued. Both run on the test's main loop and share a Peer, so no locking
 * is involved, but the loop must run for anything to happen. running_ counts these coroutines, and
 * the destructor waits for it to reach zero because they hold a plain pointer to the device.
 */
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/async/gio_awaiter.h"
#include "core/async/gobject_ptr.h"
#include "core/async/main_loop.h"
#include "core/async/task.h"
#include "core/async/timer.h"
#include "features/cast_protocols/data/google_cast/cast_frame_assembler.h"
#include "features/cast_protocols/data/google_cast/cast_message.h"
#include "support/scratch_dir.h"

namespace pelora::testing {

// A self-signed certificate made with the openssl program once per test binary, like
// the ones Cast devices present.
inline GTlsCertificate* deviceCertificate() {
    // Declared before the certificate because the initializer below writes its files into this
    // directory.
    static ScratchDir dir;
    // A function-local static runs its initializer once, so later devices reuse the same
    // certificate, or the same null pointer after a failure. The reference stays with this static;
    // callers must not release it.
    static GTlsCertificate* certificate = [] {
        const std::string key = dir.join("key.pem");
        const std::string cert = dir.join("cert.pem");
        // The option "-nodes" leaves the key unencrypted, so it can be loaded without a
        // passphrase. The closing nullptr is the end marker g_spawn_sync needs.
        const char* argv[] = {"openssl",
                              "req",
                              "-x509",
                              "-newkey",
                              "ec",
                              "-pkeyopt",
                              "ec_paramgen_curve:prime256v1",
                              "-nodes",
                              "-keyout",
                              key.c_str(),
                              "-out",
                              cert.c_str(),
                              "-days",
                              "2",
                              "-subj",
                              "/CN=Salon",
                              nullptr};
        gint status = 0;
        GError* error = nullptr;
        g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, nullptr, nullptr, &status, &error);
        if (error) {
            ADD_FAILURE() << "openssl: " << error->message;
            g_error_free(error);
            // The cast gives both return statements the same type; a bare nullptr would break the
            // deduction of the lambda's return type.
            return static_cast<GTlsCertificate*>(nullptr);
        }
        GTlsCertificate* loaded =
            g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
        if (error) {
            ADD_FAILURE() << "certificate: " << error->message;
            g_error_free(error);
        }
        return loaded;
    }();
    return certificate;
}

// A Cast device on a loopback port: a TLS server that decodes what it receives, lets a
// test script replies and sends raw bytes, and can drop the connection.
class FakeCastDevice {
  public:
    using Script = std::function<void(FakeCastDevice&, const CastMessage&)>;

    FakeCastDevice() : service_(GObjectPtr<GSocketService>::adopt(g_socket_service_new())) {
        // Port 0 lets the system choose a free port, so several devices can exist side by side.
        // The port actually bound comes back through the effective address, which the caller owns
        // and has to release.
        auto address = GObjectPtr<GSocketAddress>::adopt(
            g_inet_socket_address_new_from_string("127.0.0.1", 0));
        GSocketAddress* effective = nullptr;
        GError* error = nullptr;
        g_socket_listener_add_address(G_SOCKET_LISTENER(service_.get()), address.get(),
                                      G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                      &effective, &error);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            // The failure is already recorded; port_ stays 0 and the service is not started.
            return;
        }
        port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
        g_object_unref(effective);
        // Connected before the service starts, so that no connection can arrive without a handler.
        g_signal_connect(service_.get(), "incoming", G_CALLBACK(&FakeCastDevice::onIncoming), this);
        g_socket_service_start(service_.get());
    }

    ~FakeCastDevice() {
        // Teardown order matters: first no new connections, then no handler that could use this
        // object, then every peer is cancelled so that its pending reads and writes end.
        g_socket_service_stop(service_.get());
        g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
        g_signal_handlers_disconnect_by_data(service_.get(), this);
        for (auto& peer : peers_) {
            peer->cancellable.cancel();
        }
        // The coroutines finish only while the loop runs. Each lowers running_ as its last step,
        // so zero means that none of them will touch this object again.
        runUntil([this] { return running_ == 0; }, std::chrono::seconds(5));
        drainPendingEvents();
    }

    int port() const { return port_; }
    // Counts every connection taken on since the start, closed ones included, and counts it before
    // its TLS handshake has finished.
    int connectionCount() const { return static_cast<int>(peers_.size()); }
    // Decoded messages from every connection, in arrival order.
    const std::vector<CastMessage>& received() const { return received_; }
    // The bytes the latest connection received, undecoded.
    std::string rawReceived() const { return peers_.empty() ? "" : peers_.back()->raw; }
    // The latest connection's peer closed it.
    bool peerClosed() const { return !peers_.empty() && peers_.back()->ended; }
    // The device has finished closing its latest connection.
    bool closedByDevice() const { return !peers_.empty() && peers_.back()->closed; }

    // The count is a total over all connections since the start, not a number of further messages.
    bool waitForMessages(std::size_t count) {
        return runUntil([&] { return received_.size() >= count; }, std::chrono::seconds(5));
    }
    // Messages received on one namespace, in order.
    std::vector<CastMessage> receivedOn(const std::string& namespace_) const {
        std::vector<CastMessage> result;
        for (const auto& message : received_) {
            if (message.namespace_ == namespace_) {
                result.push_back(message);
            }
        }
        return result;
    }

    void setScript(Script script) { script_ = std::move(script); }

    // Writes bytes to the latest connection, as one TLS record.
    void sendRaw(std::string bytes) {
        if (peers_.empty()) {
            ADD_FAILURE() << "no connection";
            return;
        }
        auto& peer = peers_.back();
        // Bytes join a queue because an output stream takes one write at a time. If a flush is
        // already running it picks them up; otherwise one is started. Both writing and running_
        // are set before it starts, since flush() resets them when it ends.
        peer->outgoing.push_back(std::move(bytes));
        if (!peer->writing) {
            peer->writing = true;
            ++running_;
            flush(peer, this).detach();
        }
    }
    static std::string frame(const CastMessage& message) {
        const std::string encoded = message.encode();
        return CastFrameAssembler::lengthPrefix(encoded.size()) + encoded;
    }
    static CastMessage message(const std::string& namespace_, const nlohmann::ordered_json& payload,
                               const std::string& sourceId = "receiver-0") {
        // The default ids make this a message from the platform receiver to the client. A test
        // passes another source id to speak for a launched application.
        CastMessage m;
        m.sourceId = sourceId;
        m.destinationId = "sender-0";
        m.namespace_ = namespace_;
        m.payloadUtf8 = payload.dump();
        return m;
    }
    void send(const std::string& namespace_, const nlohmann::ordered_json& payload,
              const std::string& sourceId = "receiver-0") {
        sendRaw(frame(message(namespace_, payload, sourceId)));
    }

    // Closes the latest connection from the device's side.
    void dropConnection() {
        if (!peers_.empty()) {
            // Only asks for the close: serve() performs it once the loop runs, and queued bytes
            // that were not yet written are discarded. The peer stays in the list, so its raw
            // bytes and flags can still be read.
            peers_.back()->cancellable.cancel();
        }
    }

  private:
    // State of one connection, shared by the device's list and the coroutines working on it, so it
    // lives until the last of them lets go. One cancellable covers the handshake, the reads and
    // the writes.
    struct Peer {
        GObjectPtr<GIOStream> tls;
        Cancellable cancellable;
        std::string raw;
        CastFrameAssembler frames;
        std::vector<std::string> outgoing;
        bool writing = false;
        // Set when the client ended the connection, whereas closed is set once the device has
        // closed its own side.
        bool ended = false;
        bool closed = false;
    };

    static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                               gpointer self) {
        auto* device = static_cast<FakeCastDevice*>(self);
        GError* error = nullptr;
        GIOStream* tls =
            g_tls_server_connection_new(G_IO_STREAM(connection), deviceCertificate(), &error);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            // TRUE tells GIO that the connection was dealt with, here by giving it up.
            return TRUE;
        }
        g_tls_connection_set_database(G_TLS_CONNECTION(tls), nullptr);
        auto peer = std::make_shared<Peer>();
        peer->tls = GObjectPtr<GIOStream>::adopt(tls);
        device->peers_.push_back(peer);
        // Raised before serve() starts and lowered at its end, so the destructor cannot miss a
        // connection in progress.
        ++device->running_;
        serve(peer, device).detach();
        return TRUE;
    }

    // The peer is taken by value: the coroutine frame keeps it alive across every suspension.
    static Task<void> serve(std::shared_ptr<Peer> peer, FakeCastDevice* device) {
        auto handshake = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
            g_tls_connection_handshake_async(G_TLS_CONNECTION(peer->tls.get()), G_PRIORITY_DEFAULT,
                                             peer->cancellable.get(), cb, data);
        });
        GError* error = nullptr;
        bool ok = g_tls_connection_handshake_finish(G_TLS_CONNECTION(peer->tls.get()),
                                                    handshake.get(), &error);
        if (error) {
            // A failed handshake also leaves ok false, so the loop is skipped and the freed error
            // pointer is not used again. It is not reported as a test failure.
            g_error_free(error);
        }
        GInputStream* input = g_io_stream_get_input_stream(peer->tls.get());
        while (ok) {
            auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
                g_input_stream_read_bytes_async(input, 65536, G_PRIORITY_DEFAULT,
                                                peer->cancellable.get(), cb, data);
            });
            GBytes* bytes = g_input_stream_read_bytes_finish(input, result.get(), &error);
            if (error) {
                // A client that skips the TLS close_notify has closed all the same.
                peer->ended = !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                g_error_free(error);
                // GIO expects a null error pointer at the start of a call.
                error = nullptr;
                break;
            }
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            // An empty GBytes may give a null pointer, which must not reach the string
            // constructor.
            const std::string chunk(data ? data : "", size);
            g_bytes_unref(bytes);
            // A read of zero bytes is the regular end of the stream.
            if (size == 0) {
                peer->ended = true;
                break;
            }
            peer->raw += chunk;
            // One chunk may complete no frame, one or several; the assembler keeps the unfinished
            // rest for the next chunk.
            for (const std::string& frame : peer->frames.append(chunk).frames) {
                try {
                    CastMessage message = CastMessage::decode(frame);
                    // Recorded before the script runs, so a script that looks at received()
                    // already finds this message there.
                    device->received_.push_back(message);
                    if (device->script_) {
                        device->script_(*device, message);
                    }
                } catch (const std::exception& failure) {
                    // Exceptions thrown by the script land here too, so they fail the test without
                    // ending the read loop.
                    ADD_FAILURE() << "device got a bad frame: " << failure.what();
                }
            }
        }
        // The stream must not be closed under a write in progress. Giving up the turn lets flush()
        // finish and clear the flag.
        while (peer->writing) {
            co_await nextTurn();
        }
        g_io_stream_close(peer->tls.get(), nullptr, nullptr);
        peer->closed = true;
        // Must stay the last use of the device, since its destructor may go on as soon as the
        // count is zero.
        --device->running_;
    }

    static Task<void> flush(std::shared_ptr<Peer> peer, FakeCastDevice* device) {
        GOutputStream* output = g_io_stream_get_output_stream(peer->tls.get());
        while (!peer->outgoing.empty() && !peer->cancellable.isCancelled()) {
            const std::string bytes = peer->outgoing.front();
            // The entry is copied and removed before the write starts: sendRaw() may grow the
            // vector during the wait, and the bytes have to stay in place until the write is done.
            peer->outgoing.erase(peer->outgoing.begin());
            auto result = co_await gioAsync([&](GAsyncReadyCallback cb, gpointer data) {
                g_output_stream_write_all_async(output, bytes.data(), bytes.size(),
                                                G_PRIORITY_DEFAULT, peer->cancellable.get(), cb,
                                                data);
            });
            GError* error = nullptr;
            g_output_stream_write_all_finish(output, result.get(), nullptr, &error);
            if (error) {
                g_error_free(error);
                break;
            }
        }
        // After a cancellation or a failed write the remaining entries are thrown away. Only then
        // is writing cleared, which lets serve() close the stream.
        peer->outgoing.clear();
        peer->writing = false;
        --device->running_;
    }

    GObjectPtr<GSocketService> service_;
    int port_ = 0;
    // In order of arrival and never shortened; the last entry is the connection that sendRaw() and
    // dropConnection() act on.
    std::vector<std::shared_ptr<Peer>> peers_;
    std::vector<CastMessage> received_;
    Script script_;
    int running_ = 0;
};

// Runs the loop for a while, for things that must not happen.
inline void runFor(std::chrono::milliseconds duration) {
    bool done = false;
    Timer timer = Timer::oneShot(duration, [&done] { done = true; });
    // The bound is only a fallback for a timer that does not fire: runFor(50ms) normally ends
    // after 50 ms and not after 200.
    runUntil([&done] { return done; }, duration * 4);
}

}  // namespace pelora::testing
