/*
 * Tests the fake HTTP server from both sides: a RawClient sends exact bytes and reads what comes
 * back, and the service's recorded requests show how those bytes were understood. A test first
 * scripts routes with a Reply or a handler, then sends, and looks at the records after a reply has
 * been read or wait_for_requests() has returned, because the service works alongside the test
 * thread. Short client timeouts turn a server that goes quiet into a result that can be checked.
 */
#include "fake_service/fake_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_service_tests/raw_client.h"
#include "support/patience.h"

namespace vellorand::fake_service {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;

TEST(FakeService, AnswersAScriptedRouteAndRecordsTheRequest) {
  FakeService service;
  service.route("POST", "/actions/text",
                Reply::json({{"result", "ok"}}, 201).with_header("x-request-id", "req-7"));

  RawClient client(service.port());
  const std::string body = R"({"text":"hi"})";
  // Mixes header spellings, a duplicate name, inner and trailing blanks and encoded query values,
  // so that the raw and the decoded views of the record can be told apart.
  client.send(
      "POST /actions/text?channel=stable&locale=fr+BE&empty=&x=%C3%A9 HTTP/1.1\r\n"
      "Zeta: last-letter\r\n"
      "host: 127.0.0.1\r\n"
      "X-Mixed-Case: Value With  Spaces \r\n"
      "alpha: first\r\n"
      "alpha: second\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  const auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_THAT(*reply, StartsWith("HTTP/1.1 201 Created\r\n"));
  EXPECT_THAT(*reply, HasSubstr("\r\nx-request-id: req-7\r\n"));
  EXPECT_EQ(RawClient::body_of(*reply), R"({"result":"ok"})");

  ASSERT_EQ(service.request_count(), 1u);
  const RecordedRequest r = service.last_request();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/actions/text");
  // The query is kept as sent, next to its decoded pairs: "fr+BE" stays here and becomes "fr BE"
  // there.
  EXPECT_EQ(r.query, "channel=stable&locale=fr+BE&empty=&x=%C3%A9");
  EXPECT_THAT(r.query_pairs, ElementsAre(Pair("channel", "stable"), Pair("locale", "fr BE"),
                                         Pair("empty", ""), Pair("x", "\xC3\xA9")));
  // Arrival order and spelling are kept, duplicates too; values lose only their surrounding blanks.
  ASSERT_EQ(r.headers.size(), 6u);
  EXPECT_EQ(r.headers[0], (Header{"Zeta", "last-letter"}));
  EXPECT_EQ(r.headers[2], (Header{"X-Mixed-Case", "Value With  Spaces"}));
  // Names are lower-cased in this view, but keep arrival order and duplicates.
  EXPECT_THAT(r.header_names(),
              ElementsAre("zeta", "host", "x-mixed-case", "alpha", "alpha", "content-length"));
  // The lookup ignores case and gives the first of two headers with the same name.
  EXPECT_EQ(r.header("ALPHA"), "first");
  EXPECT_EQ(r.body, body);
  EXPECT_EQ(r.json()->at("text"), "hi");
}

// A path can match several routes: /items/7 fits the wildcard and both exact routes, and the one
// added last answers. The "*" stands for one path segment that is not empty, so /items/ and
// /items/7/more find no route.
TEST(FakeService, RoutesByMethodAndPathWithWildcardsAndTheLatestRouteWins) {
  FakeService service;
  service.route("GET", "/items/*", Reply::text("any item"));
  service.route("GET", "/items/7", Reply::text("old seven"));
  service.route("GET", "/items/7", Reply::text("new seven"));
  // What a handler throws becomes a 500 with the exception's text as detail, and does not end the
  // service.
  service.route("GET", "/boom",
                [](const RecordedRequest&) -> Reply { throw std::runtime_error("handler broke"); });

  struct Case {
    std::string request_line;
    std::string status_line;
    std::string body;
  };
  const Case cases[] = {
      {"GET /items/7", "HTTP/1.1 200 OK", "new seven"},
      {"GET /items/8?x=1", "HTTP/1.1 200 OK", "any item"},
      {"GET /items/", "HTTP/1.1 404 Not Found", R"({"detail":"Not Found"})"},
      {"GET /items/7/more", "HTTP/1.1 404 Not Found", R"({"detail":"Not Found"})"},
      {"POST /items/7", "HTTP/1.1 404 Not Found", R"({"detail":"Not Found"})"},
      {"GET /boom", "HTTP/1.1 500 Internal Server Error", R"({"detail":"handler broke"})"},
  };
  // One connection serves all six cases, which also shows that a 404 or a 500 leaves it open.
  RawClient client(service.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_line);
    client.send(c.request_line + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_THAT(*reply, StartsWith(c.status_line + "\r\n"));
    EXPECT_EQ(RawClient::body_of(*reply), c.body);
  }
  // Requests without a route and the one whose handler threw are recorded like the others.
  EXPECT_EQ(service.request_count(), std::size(cases));
}

TEST(FakeService, KeepsConnectionsAliveUntilTheClientAsksToClose) {
  FakeService service;
  service.route("GET", "/health", Reply::json({{"status", "ok"}}));

  RawClient first(service.port());
  first.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(first.read_reply());
  first.send("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto closing = first.read_reply();
  ASSERT_TRUE(closing);
  EXPECT_THAT(*closing, HasSubstr("\r\nConnection: close\r\n"));
  EXPECT_TRUE(first.read_until_close());

  RawClient second(service.port());
  second.send("GET /health HTTP/1.0\r\n\r\n");  // HTTP/1.0 without keep-alive closes too
  ASSERT_TRUE(second.read_reply());
  EXPECT_TRUE(second.read_until_close());

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The id tells which requests shared a connection: the first client's two requests have the same
  // one, the second client's has another.
  EXPECT_EQ(requests[0].connection_id, requests[1].connection_id);
  EXPECT_NE(requests[1].connection_id, requests[2].connection_id);
  EXPECT_EQ(service.connections_accepted(), 2u);
}

TEST(FakeService, ReadsChunkedBodiesAndAnswersExpectContinue) {
  FakeService service;
  service.route("PUT", "/upload", Reply::empty(204));

  RawClient client(service.port());
  // Sends the head alone. The interim reply has to come before any of the body, or a client that
  // waits for it would never go on.
  client.send(
      "PUT /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
  // The interim status line and its blank line are exactly 25 bytes.
  EXPECT_EQ(client.read_at_least(25), "HTTP/1.1 100 Continue\r\n\r\n");
  // Chunk sizes are hexadecimal, so "A" announces the 10 bytes of ", chunked!". The extension
  // after the semicolon and the trailer after the last chunk are read but do not end up in the
  // body.
  client.send("5\r\nhello\r\nA;ext=1\r\n, chunked!\r\n0\r\nTrailer: x\r\n\r\n");
  const auto reply = client.read_reply();  // the interim reply is still buffered before it
  ASSERT_TRUE(reply);
  EXPECT_THAT(*reply, StartsWith("HTTP/1.1 100 Continue"));
  const auto final_reply = client.read_reply();
  ASSERT_TRUE(final_reply);
  EXPECT_THAT(*final_reply, StartsWith("HTTP/1.1 204 No Content\r\n"));
  EXPECT_EQ(service.last_request().body, "hello, chunked!");
}

TEST(FakeService, ParsesMultipartParts) {
  FakeService service;
  service.route("POST", "/transcriptions", Reply::json({{"text", "x"}}));
  // The closing literal needs its s suffix: the file part contains a zero byte, at which a plain C
  // string would be cut. In the file name the escaped quote and backslash are undone, while %0D%0A
  // stays as written.
  const std::string body =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a\\\"b\\\\c%0D%0A.ogg\"\r\n"
      "Content-Type: audio/ogg\r\n\r\n"
      "OggS\x00\x01\r\n--not-the-boundary\r\n"
      "\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"profile_id\"\r\n\r\n"
      "42\r\n--XyZ--\r\n"s;
  RawClient client(service.port());
  client.send(
      "POST /transcriptions HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=\"XyZ\"\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(client.read_reply());

  const RecordedRequest r = service.last_request();
  ASSERT_EQ(r.parts.size(), 2u);
  EXPECT_EQ(r.parts[0].name, "file");
  EXPECT_EQ(r.parts[0].filename, "a\"b\\c%0D%0A.ogg");
  EXPECT_EQ(r.parts[0].content_type, "audio/ogg");
  // A line that starts with dashes but not with the boundary is data. Of the two CRLFs before the
  // next "--XyZ", the first belongs to the file and the second to the delimiter.
  EXPECT_EQ(r.parts[0].body, "OggS\x00\x01\r\n--not-the-boundary\r\n"s);
  EXPECT_EQ(r.part("profile_id")->body, "42");
  // A missing file name is told apart from an empty one, which is how a plain field differs from a
  // file.
  EXPECT_FALSE(r.part("profile_id")->filename);
  EXPECT_FALSE(r.part("profile_id")->content_type);
  EXPECT_EQ(r.part("missing"), nullptr);
}

// A recording-sized upload arrives over many reads; the request pipelined behind it on the same
// connection must still be read as a request of its own, and the file part must come out whole even
// though it is full of CR LF pairs and dashes.
TEST(FakeService, ReadsALargeUploadAndTheRequestPipelinedBehindIt) {
  FakeService service;
  service.route("POST", "/transcriptions", Reply::json({{"text", "x"}}));
  service.route("GET", "/health", Reply::json({{"status", "ok"}}));
  // Every seventh step adds the delimiter without its last letter, and the single bytes in between
  // run through the byte values with "Z" changed to "z". A "Z" right after such a near match would
  // otherwise complete the real delimiter inside the file.
  std::string file;
  for (std::size_t i = 0; file.size() < 300 * 1024; ++i)
    file += i % 7 == 0 ? "\r\n--Xy"s : std::string(1, char(i) == 'Z' ? 'z' : char(i));
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r.ogg\"\r\n\r\n" + file +
      "\r\n--XyZ--\r\n";
  const std::string upload =
      "POST /transcriptions HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  RawClient client(service.port());
  // The head and the start of the body first, the rest together with the next request.
  client.send(std::string_view(upload).substr(0, 1000));
  // The end of the body and the next request go out in one send, so the reader has to stop at
  // Content-Length and keep the rest for the next request.
  client.send(upload.substr(1000) + "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"s);
  ASSERT_TRUE(client.read_reply());
  ASSERT_TRUE(client.read_reply());

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, body);
  ASSERT_EQ(requests[0].parts.size(), 1u);
  EXPECT_TRUE(requests[0].parts[0].body == file);
  EXPECT_EQ(requests[1].path, "/health");
}

TEST(FakeService, InjectsFaultsAsAClientSeesThem) {
  // The half is rounded up: (21 + 1) / 2 = 11. The text must also survive being parsed and written
  // out again by Reply::json unchanged.
  const std::string body = R"({"text":"0123456789"})";  // 21 bytes: the first half is 11
  // The client's whole buffer is compared with this text, so a further default header, or another
  // order, would fail the cases that send a head.
  const std::string head_prefix =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 21\r\n\r\n";
  struct Case {
    const char* name;
    Fault fault;
    std::string seen;  // every byte the client gets before the connection ends or goes quiet
    bool closed;       // the server closed the connection by itself
  };
  const Case cases[] = {
      {"close before reply", Fault::close_before_reply, "", true},
      {"stall after headers", Fault::stall_after_headers, head_prefix, false},
      {"stall mid body", Fault::stall_mid_body, head_prefix + body.substr(0, 11), false},
      {"close mid body", Fault::close_mid_body, head_prefix + body.substr(0, 11), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case, so the request count of 1 is this case's own.
    FakeService service;
    service.route("GET", "/t", Reply::json(nlohmann::json::parse(body)).with_fault(c.fault));
    // The timeout ends the wait in the two stall cases: read_until_close() then gives false, where
    // a connection closed by the server gives true.
    RawClient client(service.port(), 100ms);
    client.send("GET /t HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.read_until_close(), c.closed);
    EXPECT_EQ(client.buffered(), c.seen);
    EXPECT_EQ(service.request_count(), 1u);  // recorded even though the reply never completed
  }
}

TEST(FakeService, AStallThatEndsBecomesASlowReply) {
  FakeService service;
  // With a duration, the stall ends after 30 ms and the second half of the body follows.
  service.route("GET", "/slow", Reply::text("abcdef").with_fault(Fault::stall_mid_body, 30ms));
  RawClient client(service.port());
  const auto start = std::chrono::steady_clock::now();
  client.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(RawClient::body_of(*reply), "abcdef");
  // Just a lower bound, as a loaded machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(FakeService, DelaysTheReplyAndMalformedJsonDoesNotParse) {
  FakeService service;
  service.route("GET", "/late", Reply::malformed_json().after(40ms));
  // Shorter than the 40 ms delay, so the first read gives up before the reply is sent. The
  // connection stays usable and the second read, with more time, gets that same reply.
  RawClient client(service.port(), 20ms);
  client.send("GET /late HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_FALSE(client.read_reply());  // nothing within 20 ms
  client.set_read_timeout(5s);
  const auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_THAT(*reply, HasSubstr("Content-Type: application/json"));
  // With exceptions turned off, a failed parse gives a discarded value instead of throwing.
  EXPECT_TRUE(nlohmann::json::parse(RawClient::body_of(*reply), nullptr, false).is_discarded());
}

TEST(FakeService, StopWakesStalledRepliesAndDelaysAtOnce) {
  FakeService service;
  service.route("GET", "/stall", Reply::text("x").with_fault(Fault::stall_after_headers));
  service.route("GET", "/delay", Reply::text("x").after(10min));
  RawClient stalled(service.port());
  RawClient delayed(service.port());
  stalled.send("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
  delayed.send("GET /delay HTTP/1.1\r\nHost: x\r\n\r\n");
  // Both requests must have been received before stop() is called; otherwise it could end
  // connections that had not yet reached a stall or a delay.
  ASSERT_TRUE(service.wait_for_requests(2, vellorand::testing::kPatience));
  const auto start = std::chrono::steady_clock::now();
  service.stop();
  // The delay is ten minutes and the stall has no duration, so a stop that waited for them would
  // not return within this time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, vellorand::testing::kPatience);
  EXPECT_TRUE(stalled.read_until_close());
  EXPECT_TRUE(delayed.read_until_close());
  // The delayed reply is dropped when the service stops, not sent early.
  EXPECT_EQ(delayed.buffered(), "");
}

TEST(FakeService, RejectsAMalformedRequestWith400AndCloses) {
  FakeService service;
  RawClient client(service.port());
  client.send("NONSENSE\r\n\r\n");
  const auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_THAT(*reply, StartsWith("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_TRUE(client.read_until_close());
  // Without a valid request line there is nothing to record.
  EXPECT_EQ(service.request_count(), 0u);
}

TEST(FakeService, WaitForRequestsAndClear) {
  FakeService service;
  EXPECT_FALSE(service.wait_for_requests(1, 10ms));
  EXPECT_THROW(service.last_request(), std::logic_error);
  // Sends from another thread so that the wait below can begin before the request arrives.
  std::thread sender([&] {
    RawClient client(service.port());
    client.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    client.read_reply();
  });
  EXPECT_TRUE(service.wait_for_requests(1, vellorand::testing::kPatience));
  // Joined before the records are cleared, so the sender is finished with the service by then.
  sender.join();
  service.clear_requests();
  EXPECT_EQ(service.request_count(), 0u);
}

TEST(FakeService, ListensOnTheLoopbackOnAnEphemeralPortAndRefusesATakenOne) {
  FakeService service;
  EXPECT_NE(service.port(), 0);
  EXPECT_EQ(service.base_url(), "http://127.0.0.1:" + std::to_string(service.port()));
  // The first service still holds the port, so the constructor of the second must throw.
  EXPECT_THROW(FakeService{service.port()}, std::runtime_error);
}

}  // namespace
}  // namespace vellorand::fake_service
