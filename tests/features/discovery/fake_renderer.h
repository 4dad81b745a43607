/*
 * Plays a UPnP renderer on real sockets: a UDP socket records searches and sends the configured
 * answers back, and a small HTTP service returns the configured pages. A test usually calls
 * setPage() first, then builds an answer from url() and answerWithLocation() and passes it to
 * setAnswers(), because the HTTP port is known only after construction. All the work happens in
 * callbacks on the default main context, so nothing is answered while that context is not being
 * iterated. The recorded searches and the request count let a test check what a client really
 * sent.
 */
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/async/main_loop.h"

namespace pelora::testing {

// A stand-in media renderer: answers every M-SEARCH datagram with the configured
// answers (sent back to the searcher) and serves device descriptions over HTTP.
// Its sockets belong to the network namespace the thread is in when it is created.
class FakeRenderer {
  public:
    // Callers fill this by position, as in {200, "text/xml", body, false}, so the order of the
    // members matters.
    struct Page {
        int status = 200;
        std::string contentType = "text/xml; charset=\"utf-8\"";
        std::string body;
        bool silent = false;         // never answers
        std::string extraHeaders{};  // header lines, each ended by "\r\n"
    };

    // `httpAddress` is where descriptions are served; the search socket binds
    // `searchAddress`:`searchPort` (port 0: any free port) and, when `group` is given,
    // joins that multicast group.
    explicit FakeRenderer(const std::string& httpAddress = "127.0.0.1",
                          const std::string& searchAddress = "127.0.0.1", guint16 searchPort = 0,
                          const std::string& group = "")
        : httpAddress_(httpAddress) {
        GError* error = nullptr;
        service_ = g_socket_service_new();
        GInetAddress* inet = g_inet_address_new_from_string(httpAddress.c_str());
        // Port 0 lets the system choose a free port; the effective address returned below tells
        // which one, and url() depends on it.
        GSocketAddress* listenAddress = g_inet_socket_address_new(inet, 0);
        GSocketAddress* effective = nullptr;
        g_socket_listener_add_address(G_SOCKET_LISTENER(service_), listenAddress,
                                      G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                      &effective, &error);
        g_object_unref(listenAddress);
        g_object_unref(inet);
        expectNoError(error);
        if (effective != nullptr) {
            httpPort_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
            g_object_unref(effective);
        }
        // The raw this pointer is the handler's data, and the destructor uses the same pointer to
        // disconnect it.
        g_signal_connect(service_, "incoming", G_CALLBACK(&FakeRenderer::onIncoming), this);
        g_socket_service_start(service_);

        socket_ = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP,
                               &error);
        expectNoError(error);
        // A wakeup without a readable datagram must not block the main loop inside onDatagram().
        g_socket_set_blocking(socket_, FALSE);
        GInetAddress* bindInet = g_inet_address_new_from_string(searchAddress.c_str());
        GSocketAddress* bindAddress = g_inet_socket_address_new(bindInet, searchPort);
        g_socket_bind(socket_, bindAddress, TRUE, &error);
        g_object_unref(bindAddress);
        g_object_unref(bindInet);
        expectNoError(error);
        if (!group.empty()) {
            GInetAddress* groupInet = g_inet_address_new_from_string(group.c_str());
            // No interface is named, so the system picks one from its routes: the current
            // namespace needs a route that covers the group.
            g_socket_join_multicast_group(socket_, groupInet, FALSE, nullptr, &error);
            g_object_unref(groupInet);
            expectNoError(error);
        }
        // Read back from the socket, since a requested port of 0 is replaced by a real one at bind
        // time.
        GSocketAddress* bound = g_socket_get_local_address(socket_, nullptr);
        searchPort_ = bound ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)) : 0;
        if (bound) {
            g_object_unref(bound);
        }
        watch_ = g_socket_create_source(socket_, G_IO_IN, nullptr);
        g_source_set_callback(watch_, G_SOURCE_FUNC(&FakeRenderer::onDatagram), this, nullptr);
        // A null context means the global default one, whichever thread constructs the object.
        g_source_attach(watch_, nullptr);
    }

    // Event sources go first, so that no new search or connection arrives while the rest is taken
    // down. The wait below runs the main loop, which would otherwise still dispatch them.
    ~FakeRenderer() {
        g_source_destroy(watch_);
        g_source_unref(watch_);
        g_socket_close(socket_, nullptr);
        g_object_unref(socket_);
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_signal_handlers_disconnect_by_data(service_, this);
        g_object_unref(service_);
        // A cancelled read still ends in onRead(), which uses both the Connection and this object.
        // The connections are therefore freed only after the wait for the reads in flight, which
        // lasts two seconds at most.
        g_cancellable_cancel(cancellable_);
        runUntil([this] { return readsInFlight_ == 0; }, std::chrono::seconds(2));
        // What is left here are connections that got no response: silent pages, and clients that
        // closed or failed before sending a whole request.
        for (Connection* connection : connections_) {
            g_io_stream_close(G_IO_STREAM(connection->stream), nullptr, nullptr);
            g_object_unref(connection->stream);
            delete connection;
        }
        g_object_unref(cancellable_);
        drainPendingEvents();
    }

    FakeRenderer(const FakeRenderer&) = delete;
    FakeRenderer& operator=(const FakeRenderer&) = delete;

    // Setting a path again replaces its page, and requests that arrive later get the new one.
    void setPage(const std::string& path, Page page) { pages_[path] = std::move(page); }
    // Datagrams sent back to whoever searches, once per search received.
    void setAnswers(std::vector<std::string> answers) { answers_ = std::move(answers); }

    std::string url(const std::string& path) const {
        return "http://" + httpAddress_ + ":" + std::to_string(httpPort_) + path;
    }
    // The ST header is the same whatever the search asked for; only the location varies.
    std::string answerWithLocation(const std::string& location) const {
        return "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + location +
               "\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n";
    }
    guint16 searchPort() const { return searchPort_; }
    int httpPort() const { return httpPort_; }
    const std::vector<std::string>& searches() const { return searches_; }
    int descriptionRequests() const { return descriptionRequests_; }

  private:
    // One accepted HTTP connection: one request, one response, then closed.
    struct Connection {
        FakeRenderer* owner;
        GSocketConnection* stream;
        std::string request;
        // An asynchronous read writes here after readMore() has returned, so the buffer lives in
        // the heap object and not on the stack.
        char chunk[4096];
        bool done = false;
    };

    // Takes ownership of the error. The failure it records is not fatal, so the caller carries on.
    static void expectNoError(GError* error) {
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }

    // Handles one datagram per call; if more are queued, the source fires again. The content is
    // recorded but not examined: with two answers configured, three searches produce six
    // datagrams.
    static gboolean onDatagram(GSocket* socket, GIOCondition, gpointer data) {
        auto* self = static_cast<FakeRenderer*>(data);
        char buffer[8192];
        GSocketAddress* from = nullptr;
        const gssize size =
            g_socket_receive_from(socket, &from, buffer, sizeof buffer, nullptr, nullptr);
        if (size > 0 && from != nullptr) {
            self->searches_.emplace_back(buffer, static_cast<size_t>(size));
            for (const auto& answer : self->answers_) {
                g_socket_send_to(socket, from, answer.data(), answer.size(), nullptr, nullptr);
            }
        }
        if (from) {
            g_object_unref(from);
        }
        // Keeps the source attached, so later searches are answered too.
        return G_SOURCE_CONTINUE;
    }

    static gboolean onIncoming(GSocketService*, GSocketConnection* stream, GObject*,
                               gpointer data) {
        auto* self = static_cast<FakeRenderer*>(data);
        // The service drops its own reference after the signal, so one is taken here. respond()
        // releases it once answered, the destructor otherwise.
        auto* connection = new Connection{self, G_SOCKET_CONNECTION(g_object_ref(stream)), {}, {}};
        self->connections_.push_back(connection);
        self->readMore(connection);
        return TRUE;
    }

    void readMore(Connection* connection) {
        // Each read started is matched by one decrement in onRead(), cancelled or not; the
        // destructor relies on this balance.
        ++readsInFlight_;
        g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(connection->stream)),
                                  connection->chunk, sizeof connection->chunk, G_PRIORITY_DEFAULT,
                                  cancellable_, &FakeRenderer::onRead, connection);
    }

    static void onRead(GObject* input, GAsyncResult* result, gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        FakeRenderer* self = connection->owner;
        // Decremented before any return, so that a failed or closed connection does not hold up
        // the destructor.
        --self->readsInFlight_;
        const gssize size = g_input_stream_read_finish(G_INPUT_STREAM(input), result, nullptr);
        // Zero means the client closed its side, a negative size an error or a cancellation. The
        // connection stays listed for the destructor to free.
        if (size <= 0 || connection->done) {
            return;
        }
        connection->request.append(connection->chunk, static_cast<size_t>(size));
        // The whole text received so far is searched, so an end of headers split between two reads
        // is still found. A request body is not waited for.
        if (connection->request.find("\r\n\r\n") == std::string::npos) {
            self->readMore(connection);
            return;
        }
        connection->done = true;
        self->respond(connection);
    }

    void respond(Connection* connection) {
        // Counts every complete request, including those for unknown paths and silent pages.
        ++descriptionRequests_;
        const std::string& request = connection->request;
        // For "GET /dd.xml HTTP/1.1" the first space is at 3, so start is 4; the next space is at
        // 11, which gives the 7 characters "/dd.xml".
        const size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        const auto found = pages_.find(path);
        if (found != pages_.end() && found->second.silent) {
            return;  // the connection stays open, unanswered
        }
        // An unknown path gets a 404 with an empty body.
        const Page page =
            found != pages_.end() ? found->second : Page{404, "text/plain", "", false};
        // Content-Length is the body's size in bytes, as HTTP requires, so accented names in a
        // description count correctly.
        const std::string response = "HTTP/1.1 " + std::to_string(page.status) +
                                     " Status\r\nContent-Type: " + page.contentType +
                                     "\r\nContent-Length: " + std::to_string(page.body.size()) +
                                     "\r\n" + page.extraHeaders + "Connection: close\r\n\r\n" +
                                     page.body;
        g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection->stream)),
                                  response.data(), response.size(), nullptr, nullptr, nullptr);
        g_io_stream_close(G_IO_STREAM(connection->stream), nullptr, nullptr);
        // Answered connections go at once, so a long run does not pile them up.
        std::erase(connections_, connection);
        g_object_unref(connection->stream);
        delete connection;
    }

    std::string httpAddress_;
    GSocketService* service_ = nullptr;
    int httpPort_ = 0;
    // Shared by all reads, so a single cancel in the destructor ends them together.
    GCancellable* cancellable_ = g_cancellable_new();
    std::vector<Connection*> connections_;
    int readsInFlight_ = 0;
    GSocket* socket_ = nullptr;
    GSource* watch_ = nullptr;
    guint16 searchPort_ = 0;
    std::map<std::string, Page> pages_;
    std::vector<std::string> answers_;
    std::vector<std::string> searches_;
    int descriptionRequests_ = 0;
};

// A minimal renderer description with the given friendly name and AVTransport path.
inline std::string rendererDescription(const std::string& name,
                                       const std::string& avTransport = "/upnp/control/AVT") {
    // Both arguments are inserted unescaped, so they must already be valid XML text. The default
    // control URL is a path without a host, which the client has to resolve against the address of
    // the description.
    return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
           "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
           "<friendlyName>" +
           name +
           "</friendlyName><serviceList><service>"
           "<serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
           "<controlURL>" +
           avTransport + "</controlURL></service></serviceList></device></root>";
}

}  // namespace pelora::testing
