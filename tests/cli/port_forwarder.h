/*
 * Relays TCP connections between two loopback ports on the GLib main loop. Each accepted
 * connection gets a Link, which travels through the callbacks: accept, connect to the target,
 * splice the two streams, then finish. A counter of live links joins these chains to the
 * destructor, which cancels them and turns the loop until they have ended. Nothing is accepted or
 * relayed unless the loop runs.
 */
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>

#include "core/async/main_loop.h"

namespace pelora::testing {

// Accepts connections on 127.0.0.1:listenPort and relays each, both ways, to
// 127.0.0.1:targetPort. A receiver typed by address is reached on its family's default
// port; this puts a stand-in listening on another port behind that port. Its sockets
// belong to the network namespace the thread is in.
class PortForwarder {
  public:
    // A port that cannot be bound records a test failure without throwing, and the object is still
    // built, so the destructor has the same work in either case.
    PortForwarder(int listenPort, int targetPort)
        : service_(g_socket_service_new()), cancellable_(g_cancellable_new()), target_(targetPort) {
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        GSocketAddress* address =
            g_inet_socket_address_new(loopback, static_cast<guint16>(listenPort));
        GError* error = nullptr;
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address,
                                           G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                           nullptr, &error)) {
            ADD_FAILURE() << "cannot listen on " << listenPort << ": " << error->message;
            g_error_free(error);
        }
        g_object_unref(address);
        g_object_unref(loopback);
        g_signal_connect(service_, "incoming", G_CALLBACK(&PortForwarder::onIncoming), this);
        g_socket_service_start(service_);
    }
    // The order matters: new connections are stopped first, then the handler holding `this` is
    // detached, then the running operations are cancelled. Cancelled operations still call back
    // through the loop, and their Link points at this object, so the destructor waits for the
    // count to reach 0.
    ~PortForwarder() {
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_signal_handlers_disconnect_by_data(service_, this);
        g_cancellable_cancel(cancellable_);
        runUntil([this] { return inFlight_ == 0; }, std::chrono::seconds(5));
        g_object_unref(service_);
        g_object_unref(cancellable_);
        drainPendingEvents();
    }
    PortForwarder(const PortForwarder&) = delete;
    PortForwarder& operator=(const PortForwarder&) = delete;

    int connections() const { return connections_; }

  private:
    struct Link {
        PortForwarder* owner;
        GSocketConnection* downstream;
        GSocketConnection* upstream = nullptr;
    };

    static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                               gpointer data) {
        auto* self = static_cast<PortForwarder*>(data);
        ++self->connections_;
        ++self->inFlight_;
        // The signal only lends the connection; the reference taken here keeps it open after the
        // handler returns, and finish() releases it.
        auto* link = new Link{self, G_SOCKET_CONNECTION(g_object_ref(connection))};
        GSocketClient* client = g_socket_client_new();
        g_socket_client_connect_to_host_async(
            client, "127.0.0.1", static_cast<guint16>(self->target_), self->cancellable_,
            &PortForwarder::onConnected, link);
        // The pending connect holds its own reference to the client.
        g_object_unref(client);
        return TRUE;
    }

    static void onConnected(GObject* client, GAsyncResult* result, gpointer data) {
        auto* link = static_cast<Link*>(data);
        link->upstream =
            g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(client), result, nullptr);
        // The target refused or the connect was cancelled; the accepted side is then closed, so
        // the peer sees its connection end.
        if (link->upstream == nullptr) {
            finish(link);
            return;
        }
        // Copies in both directions at once and closes both streams at the end. Without the
        // wait-for-both flag, the end of one direction ends the whole relay.
        g_io_stream_splice_async(
            G_IO_STREAM(link->downstream), G_IO_STREAM(link->upstream),
            static_cast<GIOStreamSpliceFlags>(G_IO_STREAM_SPLICE_CLOSE_STREAM1 |
                                              G_IO_STREAM_SPLICE_CLOSE_STREAM2),
            G_PRIORITY_DEFAULT, link->owner->cancellable_, &PortForwarder::onSpliced, link);
    }

    static void onSpliced(GObject*, GAsyncResult* result, gpointer data) {
        g_io_stream_splice_finish(result, nullptr);
        finish(static_cast<Link*>(data));
    }

    // The single exit of a Link, reached after a failed connect or after the splice. The closes
    // take no cancellable, so they also run during destruction; closing a stream twice is harmless
    // in GIO. The count is lowered before the delete because the owner is reached through the
    // Link.
    static void finish(Link* link) {
        g_io_stream_close(G_IO_STREAM(link->downstream), nullptr, nullptr);
        g_object_unref(link->downstream);
        if (link->upstream != nullptr) {
            g_io_stream_close(G_IO_STREAM(link->upstream), nullptr, nullptr);
            g_object_unref(link->upstream);
        }
        --link->owner->inFlight_;
        delete link;
    }

    GSocketService* service_;
    GCancellable* cancellable_;
    int target_;
    // Counts accepted connections, including those whose connect to the target then fails; it is
    // not lowered when they end.
    int connections_ = 0;
    int inFlight_ = 0;
};

}  // namespace pelora::testing
