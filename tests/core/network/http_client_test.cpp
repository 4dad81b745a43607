/*
 * Exercises HttpClient over real loopback connections, checking what it returns on success and
 * which exception type it throws for each kind of failure. One server picks its behaviour from the
 * request path, from a plain reply to silence; another answers with bytes that are not HTTP. Tests
 * start a request as a task and hand it to runUntilComplete, which turns the main loop until the
 * task yields a response or throws. Nothing moves between those calls, so timers and cancellation
 * also take effect while the loop turns. Pending events are drained after each test, while its
 * server and client still exist.
 */
#include "core/network/http_client.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <string>

#include "core/async/errors.h"
#include "core/async/main_loop.h"
#include "core/async/timer.h"
#include "support/loopback_soup_server.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;

// A real HTTP server on a loopback port, standing in for a receiver.
class FakeDevice {
  public:
    FakeDevice() : server_("FakeDevice", &FakeDevice::handle, this) {}
    std::string url(const std::string& path) const { return server_.url(path); }

  private:
    // Static because libsoup takes a plain C callback; the path alone decides the answer, so no
    // state carries over between requests.
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                       gpointer) {
        const std::string p = path;
        auto* responseHeaders = soup_server_message_get_response_headers(msg);
        if (p == "/small") {
            soup_message_headers_append(responseHeaders, "X-Device", "tv");
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "hello", 5);
        } else if (p == "/echo") {
            auto* body = soup_server_message_get_request_body(msg);
            // A header the request lacks comes back as null, which is turned into "" below because
            // a std::string cannot be built from null.
            const char* action = soup_message_headers_get_one(
                soup_server_message_get_request_headers(msg), "SOAPACTION");
            const char* agent = soup_message_headers_get_one(
                soup_server_message_get_request_headers(msg), "User-Agent");
            // Returns the type without its parameters, so a charset sent by the client does not
            // appear in the echo.
            const char* type = soup_message_headers_get_content_type(
                soup_server_message_get_request_headers(msg), nullptr);
            // The order is agent, method, action, type, body, separated by "|". The body is taken
            // by length, since it need not end in a zero byte.
            std::string echo = std::string(agent ? agent : "") + "|" +
                               soup_server_message_get_method(msg) + "|" + (action ? action : "") +
                               "|" + (type ? type : "") + "|" +
                               std::string(body->data ? body->data : "", body->length);
            soup_server_message_set_status(msg, 200, nullptr);
            // The copy mode matters here: `echo` is gone when the handler returns, before the
            // reply has been sent.
            soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, echo.data(),
                                             echo.size());
        } else if (p == "/big") {
            std::string big(2 * 1024 * 1024, 'x');
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, big.data(),
                                             big.size());
        } else if (p == "/slow") {
            // The connection stays open without a reply, so the request ends only when the client
            // gives up.
            soup_server_message_pause(msg);  // never answers
        } else {
            soup_server_message_set_status(msg, 404, nullptr);
        }
    }

    testing::LoopbackSoupServer server_;
};

// Answers every connection with bytes that are not HTTP.
class GarbageServer {
  public:
    GarbageServer() : service_(g_socket_service_new()) {
        port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
        // The signal is delivered by the main loop, so the garbage goes out while a test waits for
        // its request. The write and close are synchronous, and returning TRUE stops further
        // handlers.
        g_signal_connect(service_, "incoming",
                         G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*,
                                        gpointer) -> gboolean {
                             const char garbage[] = "SSH-2.0-nonsense\r\n\r\n";
                             GOutputStream* out =
                                 g_io_stream_get_output_stream(G_IO_STREAM(connection));
                             // The size leaves out the terminating zero of the array.
                             g_output_stream_write_all(out, garbage, sizeof garbage - 1, nullptr,
                                                       nullptr, nullptr);
                             g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
                             return TRUE;
                         }),
                         nullptr);
        g_socket_service_start(service_);
    }
    // Stopping the service only ends accepting; closing the listener is what releases the port.
    ~GarbageServer() {
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_object_unref(service_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    GSocketService* service_;
    guint16 port_ = 0;
};

class HttpClientTest : public ::testing::Test {
  protected:
    void TearDown() override { drainPendingEvents(); }
    FakeDevice device;
    HttpClient client;
};

TEST_F(HttpClientTest, ReturnsStatusHeadersAndBody) {
    HttpResponse response = runUntilComplete(client.get(device.url("/small"), 2s));
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.isSuccess());
    EXPECT_EQ(response.body, "hello");
    // The server sent "X-Device": the lookup ignores case, and an absent header gives nullopt, not
    // an empty string.
    EXPECT_EQ(response.header("x-device"), "tv");
    EXPECT_EQ(response.header("X-Missing"), std::nullopt);

    // An error status is an ordinary response; exceptions are kept for requests that got no usable
    // one.
    HttpResponse missing = runUntilComplete(client.get(device.url("/nothing"), 2s));
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(missing.isSuccess());
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBody) {
    HttpRequest request;
    request.method = "POST";
    request.url = device.url("/echo");
    request.headers = {{"SOAPACTION", "\"urn:schemas-upnp-org:service:AVTransport:1#Play\""}};
    request.body = "<xml/>";
    request.contentType = "text/xml; charset=\"utf-8\"";
    HttpResponse response = runUntilComplete(client.send(request));
    // With no User-Agent in the request, the client's default "Pelora" is sent. The quotes around
    // the action are part of the header value and must arrive unchanged.
    EXPECT_EQ(response.body,
              "Pelora|POST|\"urn:schemas-upnp-org:service:AVTransport:1#Play\"|text/xml|<xml/>");

    // A request's own User-Agent wins over the client's.
    request.headers.emplace_back("User-Agent", "MediaControl/1.0");
    EXPECT_TRUE(runUntilComplete(client.send(request)).body.starts_with("MediaControl/1.0|POST|"));
}

TEST_F(HttpClientTest, ABodyOverTheCapIsAFormatError) {
    EXPECT_THROW(runUntilComplete(client.get(device.url("/big"), 5s)), FormatError);
    // The same 2 MiB body passes under a 4 MiB cap, which shows that the cap caused the failure
    // above and not the transfer.
    HttpClient roomy(HttpClient::Options{4 * 1024 * 1024, "test"});
    EXPECT_EQ(runUntilComplete(roomy.get(device.url("/big"), 5s)).body.size(), 2u * 1024 * 1024);
}

TEST_F(HttpClientTest, ASilentDeviceIsATimeout) {
    EXPECT_THROW(runUntilComplete(client.get(device.url("/slow"), 50ms)), TimeoutError);
    // The device stays usable afterwards.
    EXPECT_EQ(runUntilComplete(client.get(device.url("/small"), 2s)).body, "hello");
}

TEST_F(HttpClientTest, CallerCancellationIsNotATimeout) {
    HttpRequest request;
    request.url = device.url("/slow");
    request.timeout = 10s;
    request.cancellable = Cancellable();
    // Cancels after 20 ms, long before the 10 s timeout, so the two causes cannot be confused. The
    // callback holds its own copy of the cancellable, which still reaches the request.
    Timer canceller = Timer::oneShot(20ms, [c = *request.cancellable] { c.cancel(); });
    EXPECT_THROW(runUntilComplete(client.send(request)), CancelledError);
}

TEST_F(HttpClientTest, TransportFailuresKeepTheirCategories) {
    GarbageServer garbage;
    EXPECT_THROW(runUntilComplete(client.get(garbage.url(), 2s)), HttpProtocolError);
    // A port nobody listens on (the garbage server's, once closed, is not reused at once).
    EXPECT_THROW(runUntilComplete(client.get("http://127.0.0.1:1/", 2s)), SocketError);
    EXPECT_THROW(runUntilComplete(client.get("not a url", 2s)), HttpProtocolError);
}

// libsoup answers such URLs with a critical warning (an abort where criticals are fatal).
TEST_F(HttpClientTest, AUrlWithoutAnHttpHostIsRefusedBeforeLibsoupSeesIt) {
    int criticals = 0;
    // Counts critical messages of the libsoup log domain in a local variable, so the handler has
    // to be removed before the test returns.
    const guint handler = g_log_set_handler(
        "libsoup", G_LOG_LEVEL_CRITICAL,
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) {
            ++*static_cast<int*>(count);
        },
        &criticals);
    // Two URLs have the right scheme but no host, two have another scheme. The exception alone
    // would not show who refused them; the count of 0 does.
    for (const char* url : {"http:///x", "file:///etc/passwd", "ftp://127.0.0.1/x", "http://"}) {
        EXPECT_THROW(runUntilComplete(client.get(url, 2s)), HttpProtocolError) << url;
    }
    g_log_remove_handler("libsoup", handler);
    EXPECT_EQ(criticals, 0);
}

TEST_F(HttpClientTest, ARequestOutlivesItsClient) {
    auto shortLived = std::make_unique<HttpClient>();
    Task<HttpResponse> pending = shortLived->get(device.url("/small"), 2s);
    // The loop has not turned since the request was made, so the reply can arrive only after the
    // client is gone. The task must therefore keep alive whatever it still needs.
    shortLived.reset();
    EXPECT_EQ(runUntilComplete(std::move(pending)).body, "hello");
}

}  // namespace
}  // namespace pelora
