/*
 * Serves HTTP on a loopback port, keeps a copy of each request it handles and answers through a
 * function supplied by the test. The server calls handle, which passes the message to record;
 * record copies the request, consults the responder and then answers at once, leaves the client
 * waiting, or parks the answer until a timer fires. Parked answers stay in pending_ until the
 * device is destroyed, even after they have been sent, because their timers and signal handlers
 * point into them.
 */
#pragma once

#include <glib-object.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/main_loop.h"
#include "core/async/timer.h"
#include "core/network/http_client.h"
#include "core/utils/ascii_case.h"
#include "support/loopback_soup_server.h"

namespace pelora::testing {

// One request as the device received it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;  // without the "?"; empty when there is none
    HttpHeaders headers;
    std::string body;

    // Compares names without regard to ASCII case, as HTTP header names require, and returns the
    // first match when a header is repeated. An absent header gives nullopt, so it differs from
    // one sent with an empty value.
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (equalsIgnoringAsciiCase(key, name)) {
                return value;
            }
        }
        return std::nullopt;
    }
    // Path "/a" with query "x=1" gives "/a?x=1"; with an empty query it gives just "/a".
    std::string target() const { return query.empty() ? path : path + "?" + query; }
};

// How the device answers one request.
struct DeviceAnswer {
    DeviceAnswer() = default;
    // Not explicit, so a responder can simply return a status such as 500 and get an empty body
    // with the default content type.
    DeviceAnswer(int status, std::string body = {}) : status(status), body(std::move(body)) {}
    static DeviceAnswer hanging() {
        DeviceAnswer answer;
        answer.hang = true;
        return answer;
    }
    // Changes a copy, so one prepared answer can be reused with several delays. A hanging answer
    // keeps hanging, because record tests hang before delay.
    DeviceAnswer after(std::chrono::milliseconds wait) const {
        DeviceAnswer answer = *this;
        answer.delay = wait;
        return answer;
    }

    int status = 200;
    std::string body;
    std::string contentType = "text/xml";
    std::chrono::milliseconds delay{0};  // answer only after this long
    bool hang = false;                   // never answer
};

// A receiver standing in for a real one: an HTTP server on a loopback port that
// records every request and answers what the test's responder says.
class RecordingHttpDevice {
  public:
    using Responder = std::function<DeviceAnswer(const RecordedRequest&)>;

    RecordingHttpDevice() : server_("StandInDevice", &RecordingHttpDevice::handle, this) {}
    // Runs before the members are destroyed, so timers are cancelled and message references
    // dropped while the server still exists.
    ~RecordingHttpDevice() {
        for (auto& pending : pending_) {
            pending->release();
        }
        pending_.clear();
    }
    RecordingHttpDevice(const RecordingHttpDevice&) = delete;
    RecordingHttpDevice& operator=(const RecordingHttpDevice&) = delete;

    void setResponder(Responder responder) { responder_ = std::move(responder); }
    int port() const { return server_.port(); }
    std::string url(std::string_view path) const { return server_.url(path); }
    const std::vector<RecordedRequest>& requests() const { return requests_; }
    std::vector<RecordedRequest> requestsTo(std::string_view path) const {
        std::vector<RecordedRequest> matching;
        for (const auto& request : requests_) {
            if (request.path == path) {
                matching.push_back(request);
            }
        }
        return matching;
    }

  private:
    // A delayed answer; the client may give up and close the connection before it is due.
    struct Pending {
        SoupServerMessage* message = nullptr;
        DeviceAnswer answer;
        Timer timer;
        gulong finishedHandler = 0;
        gulong disconnectedHandler = 0;
        bool gone = false;

        // May run twice, from the device's destructor and again from ~Pending: the message is null
        // after the first pass. The handlers must be disconnected because they carry a raw pointer
        // to this entry, and the message may outlive it.
        void release() {
            timer.cancel();
            if (message != nullptr) {
                g_signal_handler_disconnect(message, finishedHandler);
                g_signal_handler_disconnect(message, disconnectedHandler);
                g_object_unref(std::exchange(message, nullptr));
            }
        }
        ~Pending() { release(); }
    };

    static void respond(SoupServerMessage* message, const DeviceAnswer& answer) {
        soup_server_message_set_status(message, static_cast<guint>(answer.status), nullptr);
        // SOUP_MEMORY_COPY makes libsoup take its own copy of the body, so the answer may be
        // destroyed right after this call.
        soup_server_message_set_response(message, answer.contentType.c_str(), SOUP_MEMORY_COPY,
                                         answer.body.data(), answer.body.size());
    }

    static void handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                       gpointer self) {
        static_cast<RecordingHttpDevice*>(self)->record(message);
    }

    void record(SoupServerMessage* message) {
        RecordedRequest request;
        request.method = soup_server_message_get_method(message);
        GUri* uri = soup_server_message_get_uri(message);
        request.path = g_uri_get_path(uri);
        // GLib returns null for a URI without a query, and a std::string must not be assigned from
        // null.
        request.query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            request.headers.emplace_back(name, value);
        }
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        // A request without a body may have null data. The explicit length keeps zero bytes inside
        // a body.
        if (body->data != nullptr) {
            request.body.assign(body->data, static_cast<std::size_t>(body->length));
        }
        // Stored before the responder runs, so a responder that looks at requests() already finds
        // the current one there.
        requests_.push_back(request);

        const DeviceAnswer answer = responder_ ? responder_(request) : DeviceAnswer{};
        if (answer.hang) {
            // Never unpaused, so the client gets no answer and has to run into its own timeout.
            soup_server_message_pause(message);
            return;
        }
        if (answer.delay.count() <= 0) {
            respond(message, answer);
            return;
        }
        // Without the pause libsoup would send the response as soon as this handler returns,
        // before the timer has filled it in.
        soup_server_message_pause(message);
        auto pending = std::make_unique<Pending>();
        // The entry is on the heap, so this pointer stays valid when ownership moves into
        // pending_.
        Pending* raw = pending.get();
        // The extra reference keeps the message alive until release, even if the client hangs up
        // before the answer is due.
        raw->message = static_cast<SoupServerMessage*>(g_object_ref(message));
        raw->answer = answer;
        auto markGone =
            +[](SoupServerMessage*, gpointer data) { static_cast<Pending*>(data)->gone = true; };
        raw->finishedHandler = g_signal_connect(message, "finished", G_CALLBACK(markGone), raw);
        raw->disconnectedHandler =
            g_signal_connect(message, "disconnected", G_CALLBACK(markGone), raw);
        raw->timer = Timer::oneShot(answer.delay, [raw] {
            if (!raw->gone) {
                respond(raw->message, raw->answer);
                soup_server_message_unpause(raw->message);
            }
        });
        pending_.push_back(std::move(pending));
    }

    Responder responder_;
    std::vector<RecordedRequest> requests_;
    std::list<std::unique_ptr<Pending>> pending_;
    // Last, so it goes first: no request reaches a half-destroyed device.
    LoopbackSoupServer server_;
};

}  // namespace pelora::testing
