/*
 * Drives the dev routes through real sockets, then runs the built program as a child process. A
 * fixture test gets a fresh FakeService with install_dev_routes applied, sends hand-written HTTP
 * text to its port, and checks the reply as exchange() splits it, or as raw bytes where the body
 * is not JSON or the connection becomes a WebSocket. Request ids, devices, context sessions and
 * tickets live in the service for the length of one test, so a check often depends on the requests
 * sent before it and on their order.
 */
#include "fake_service/dev_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/time_util.h"
#include "fake_service_tests/raw_client.h"

namespace vellorand::fake_service {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A reply taken apart for the checks. The head keeps its status line but not the blank line after
// it, so the last header has no CRLF behind it: header checks therefore match on the CRLF in
// front.
struct Exchange {
  int status = 0;
  std::string head;
  nlohmann::json body;
};

// Opens a connection of its own for one request and drops it on return, so nothing carries over
// between calls except what the service itself keeps. The body must be JSON: the parse throws
// otherwise, which is why pages and images are read with RawClient directly.
Exchange exchange(std::uint16_t port, const std::string& request) {
  RawClient client(port);
  client.send(request);
  const auto reply = client.read_reply();
  // An ASSERT macro returns without a value and cannot be used in a function that returns one; the
  // exception fails the calling test instead.
  if (!reply) throw std::runtime_error("no reply");
  Exchange out;
  // "HTTP/1.1 " takes nine characters, so the three digits of the status start at offset 9.
  out.status = std::stoi(reply->substr(9, 3));
  out.head = reply->substr(0, reply->find("\r\n\r\n"));
  out.body = nlohmann::json::parse(RawClient::body_of(*reply));
  return out;
}

// Adds the workflow id wf-1 to each request it builds; the transcription test expects it back and
// the UTF-8 test swaps it for other values. The length is counted in bytes, so a body with
// multi-byte or invalid characters is still framed correctly.
std::string post(const std::string& path, const std::string& content_type, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nx-workflow-id: wf-1\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// GoogleTest builds a new fixture for each test, so the service, its port and whatever its routes
// store are never shared between two tests.
class DevService : public ::testing::Test {
 protected:
  // The service already listens once it is constructed; the routes are added before the test body
  // can send its first request. A route that a test adds later takes precedence over these.
  void SetUp() override { install_dev_routes(service_); }
  FakeService service_;
};

// The ids count the requests of this service from 1, so the /health and /version calls must stay
// the first two of the test.
TEST_F(DevService, ReadOnlyEndpointsAnswerWithRequestIds) {
  const auto health = exchange(service_.port(), get("/health"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body["status"], "ok");
  EXPECT_THAT(health.head, HasSubstr("\r\nx-request-id: dev-1"));
  const auto second = exchange(service_.port(), get("/version"));
  EXPECT_THAT(second.head, HasSubstr("\r\nx-request-id: dev-2"));
  EXPECT_TRUE(second.body["version"].is_string());

  const auto profiles = exchange(service_.port(), get("/profiles"));
  ASSERT_TRUE(profiles.body.is_array());
  ASSERT_FALSE(profiles.body.empty());
  // Collected first and compared as a set, so the order of the profiles is free and further modes
  // may be added. The at() calls throw on a missing key, which fails the test at that profile.
  std::vector<std::string> modes;
  for (const auto& profile : profiles.body) {
    const auto& settings = profile.at("settings");
    modes.push_back(settings.at("mode").get<std::string>());
    EXPECT_TRUE(settings.at("domain").is_string());
    EXPECT_TRUE(settings.at("macros").is_array());
    EXPECT_TRUE(settings.at("custom_vocabulary").is_array());
  }
  EXPECT_THAT(modes,
              ::testing::IsSupersetOf({"stt", "dual_asr_reconcile", "text_action", "medical_dictation"}));
  const auto medical = std::find_if(profiles.body.begin(), profiles.body.end(), [](const auto& p) {
    return p["settings"]["mode"] == "medical_dictation";
  });
  // Must stop the test here: the lines below dereference the iterator.
  ASSERT_NE(medical, profiles.body.end());
  EXPECT_EQ((*medical)["settings"]["macros"].size(), 2u);
  EXPECT_FALSE((*medical)["settings"]["custom_vocabulary"].empty());

  // Active, so that a first start maps the Ctrl double tap to it.
  const auto fallback = exchange(service_.port(), get("/profiles/default"));
  EXPECT_EQ(fallback.body["status"], "active");
  // The default profile is the first of the list, equal in all its fields, not a separate
  // definition.
  EXPECT_EQ(fallback.body["profile"], profiles.body[0]);
}

// A development run's page takes its instance list from the dev service (across origins, from the
// program's own), then asks each instance's version: the list names the service by the address the
// client reached it at.
TEST_F(DevService, TheInstanceListNamesTheServiceItself) {
  const std::string host = "127.0.0.1:" + std::to_string(service_.port());
  const auto list = exchange(
      service_.port(), "GET /vellorand/backend-instances.json?ts=1 HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  EXPECT_EQ(list.status, 200);
  EXPECT_THAT(list.head, HasSubstr("\r\nAccess-Control-Allow-Origin: *"));
  ASSERT_EQ(list.body.at("instances").size(), 1u);
  const auto& instance = list.body["instances"][0];
  EXPECT_EQ(instance.at("id"), "dev1");
  EXPECT_EQ(instance.at("display_name"), "Dev service");
  EXPECT_EQ(instance.at("address"), "http://" + host);
  EXPECT_EQ(instance.at("tags"), nlohmann::json::array({"local"}));
  EXPECT_TRUE(list.body.at("updated_at").is_string());

  // Notes in another language, or of the service, are missing in a way the page can read.
  for (const char* path :
       {"/vellorand/release-notes/index.de.json", "/vellorand/backend-release-notes/index.fr.json"}) {
    // Read as raw text because exchange() would insist on a JSON body, while only the status and
    // the cross-origin header matter here.
    RawClient client(service_.port());
    client.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply) << path;
    EXPECT_THAT(*reply, AllOf(StartsWith("HTTP/1.1 404"), HasSubstr("\r\nAccess-Control-Allow-Origin: *")))
        << path;
  }
  const auto notes = exchange(service_.port(), get("/vellorand/release-notes/index.fr.json"));
  EXPECT_EQ(notes.status, 200);
  EXPECT_EQ(notes.body.at(0).at("version"), "0.2.68");
}

// The CRLF in front of a "--b" line belongs to the delimiter and not to the part, so the file is
// exactly "OggS-audio", the 10 bytes that the answer reports.
TEST_F(DevService, TranscribesAMultipartUpload) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"recording.ogg\"\r\n"
      "Content-Type: audio/ogg\r\n\r\nOggS-audio\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"profile_id\"\r\n\r\n7\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"audio_input_device\"\r\n\r\nUSB Mic\r\n--b--\r\n";
  const auto reply =
      exchange(service_.port(), post("/transcriptions", "multipart/form-data; boundary=b", body));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["success"], true);
  EXPECT_EQ(reply.body["text"], "Dev service transcription of recording.ogg (10 bytes).");
  EXPECT_EQ(reply.body["final_text"], reply.body["text"]);
  // The form field arrives as the text "7" and comes back as a JSON number.
  EXPECT_EQ(reply.body["profile_id"], 7);
  EXPECT_EQ(reply.body["workflow_id"], "wf-1");
  EXPECT_EQ(reply.body["audio_input_device"], "USB Mic");
  // An optional field that was not sent is left out of the reply, rather than given as null or
  // zero.
  EXPECT_FALSE(reply.body.contains("duration_seconds"));
}

// An empty file name still makes the part a file. The name is put into the sentence as it is,
// which leaves two spaces between "of" and "(4 bytes)".
TEST_F(DevService, EchoesTheDurationOfAFileTranscription) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n"
      "Content-Type: audio/wav\r\n\r\nRIFF\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"duration_seconds\"\r\n\r\n12.5\r\n--b--\r\n";
  const auto reply =
      exchange(service_.port(), post("/transcriptions", "multipart/form-data; boundary=b", body));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["text"], "Dev service transcription of  (4 bytes).");
  EXPECT_EQ(reply.body["duration_seconds"], 12.5);
}

// Each request is well-formed HTTP but has content the route cannot use, so the expected answer is
// 422 with a text in "detail", not the 400 given for text that is not UTF-8.
TEST_F(DevService, RejectsUploadsAndTextActionsItCannotUse) {
  const std::string no_file =
      "--b\r\nContent-Disposition: form-data; name=\"profile_id\"\r\n\r\n7\r\n--b--\r\n";
  const std::string bad_profile =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r.ogg\"\r\n\r\nx\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"profile_id\"\r\n\r\n-1\r\n--b--\r\n";
  // The duration "1e3" would be a number to many parsers; the exponent form is refused, while
  // plain decimals such as 12.5 pass in the test above.
  const std::string bad_duration =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r.wav\"\r\n\r\nx\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"duration_seconds\"\r\n\r\n1e3\r\n--b--\r\n";
  const std::string cases[] = {
      post("/transcriptions", "application/json", "{}"),
      post("/transcriptions", "multipart/form-data; boundary=b", no_file),
      post("/transcriptions", "multipart/form-data; boundary=b", bad_profile),
      post("/transcriptions", "multipart/form-data; boundary=b", bad_duration),
      post("/actions/text", "application/json", "not json"),
      post("/actions/text", "application/json", R"({"profile_id": -3, "text": "x"})"),
      post("/actions/text", "application/json", R"({"profile_id": 3})"),
  };
  for (const std::string& request : cases) {
    // Prints the whole request when a check in this round fails, since the cases have no names.
    SCOPED_TRACE(request);
    const auto reply = exchange(service_.port(), request);
    EXPECT_EQ(reply.status, 422);
    EXPECT_TRUE(reply.body["detail"].is_string());
  }
}

TEST_F(DevService, RewritesTextForTheTextAction) {
  const auto reply = exchange(service_.port(), post("/actions/text", "application/json",
                                                    R"({"profile_id": 3, "text": "  hello   world "})"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body["profile_id"], 3);
  EXPECT_EQ(reply.body["result"], "Hello world.");

  // Runs of blanks, tabs and line breaks become one space and the ends are trimmed. A first ASCII
  // letter is raised, and a full stop is added after a final letter or digit: "a\n\tb 2" gives "A
  // b 2.", while "done?" keeps its own mark. Text that starts and ends with non-ASCII bytes comes
  // back unchanged, and blank text gives an empty result.
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"", ""}, Case{"   ", ""}, Case{"done?", "Done?"},
                        Case{"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, Case{"a\n\tb 2", "A b 2."}}) {
    EXPECT_EQ(dev_rewrite(c.in), c.out) << c.in;
  }
}

// The help centre's dev feed: a help article and a highlighted news item a day old, each item and
// its image reachable through the asset access the item names.
TEST_F(DevService, ServesAHelpArticleAndADayOldHighlightedNewsItem) {
  const auto feed = exchange(service_.port(), get("/content/feed?channel=stable&locale=fr"));
  ASSERT_EQ(feed.status, 200);
  ASSERT_EQ(feed.body["items"].size(), 2u);
  EXPECT_EQ(feed.body["items"][0]["kind"], "help");
  const auto& news = feed.body["items"][1];
  EXPECT_EQ(news["kind"], "news");
  // Compares the whole object, so an extra key in "documentation" fails as well as a wrong value.
  EXPECT_EQ(news["documentation"], (nlohmann::json{{"action", "settings"}, {"highlight", true}}));
  const auto published = time_util::parse_rfc3339(news["publish_at"].get<std::string>());
  ASSERT_TRUE(published);
  // The service took its time before this clock reading, so an item dated exactly one day back is
  // at least 24 hours old here. The hour above that leaves room for a slow run.
  const auto age = std::chrono::system_clock::now() - *published;
  EXPECT_GE(age, std::chrono::hours(24));
  EXPECT_LT(age, std::chrono::hours(25));

  std::vector<std::string> assets;
  for (const auto& item : feed.body["items"]) {
    // Follows the path a client takes: the slug from the feed leads to the item, the item names an
    // asset, a POST for access gives the asset's URL, and the file is then fetched from the
    // service.
    const auto full = exchange(service_.port(), get("/content/items/" + item["slug"].get<std::string>() +
                                                    "?channel=stable&locale=fr"));
    ASSERT_EQ(full.status, 200);
    const std::string id = full.body["assets"][0]["id"];
    // The markdown has to refer to the asset by the same id that the item lists, or the image
    // could not be resolved.
    EXPECT_THAT(full.body["body_markdown"].get<std::string>(), HasSubstr("asset:" + id));
    const auto access =
        exchange(service_.port(), post("/content/assets/" + id + "/access?channel=stable", "", ""));
    ASSERT_EQ(access.status, 200);
    EXPECT_THAT(access.body["url"].get<std::string>(), HasSubstr("/content/assets/" + id + "/file"));
    // The image is SVG, which exchange() would fail to parse as JSON.
    RawClient client(service_.port());
    client.send(get("/content/assets/" + id + "/file"));
    const auto image = client.read_reply();
    ASSERT_TRUE(image);
    EXPECT_THAT(*image, HasSubstr("<svg"));
    assets.push_back(id);
  }
  // Both entries exist: the feed was asserted to hold two items and each round that completes adds
  // one id.
  EXPECT_NE(assets[0], assets[1]);
  EXPECT_EQ(exchange(service_.port(), get("/content/items/no-such-item")).status, 404);
}

// Relies on the latest route winning for the same method and path, so a test can replace one dev
// answer and keep the others.
TEST_F(DevService, ScriptedRoutesOverrideTheDevRoutes) {
  service_.route("GET", "/health", Reply::json({{"status", "degraded"}}, 503));
  const auto reply = exchange(service_.port(), get("/health"));
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body["status"], "degraded");
}

// A text the service keeps or echoes (a device's header, a workflow's, a multipart field, a file name, a
// query value) that is not UTF-8 is refused with a 400 before anything is kept: the device list, the pull
// of every device and the context sessions keep answering.
TEST_F(DevService, RefusesTextsThatAreNotUtf8AndKeepsNothing) {
  // Puts headers straight after the request line, whose end is the first CRLF. The headers must
  // bring their own closing CRLF, or the last one would run into the line after it. The request is
  // taken by value, so shared texts such as push stay unchanged for the next case.
  const auto with_device = [](std::string request, const std::string& headers) {
    return request.insert(request.find("\r\n") + 2, headers);
  };
  // Replaces the first "wf-1", which in the requests of post() is in the header, ahead of any
  // body. A request without it makes replace() throw, as find() then gives npos.
  const auto with_workflow = [](std::string request, const std::string& workflow) {
    return request.replace(request.find("wf-1"), 4, workflow);
  };
  const std::string context_begin =
      post("/transcriptions/context/begin", "application/json", R"({"recording_mode":"voice"})");
  const std::string session_read =
      "GET /transcriptions/context/session HTTP/1.1\r\nHost: x\r\nx-workflow-id: wf-1\r\n\r\n";
  const std::string push_body = R"({"id":"item-1","retention_days":30,"content":{"text":"x"}})";
  const std::string push = post("/sync/push", "application/json", push_body);
  const auto upload = [](const std::string& body) {
    return post("/transcriptions", "multipart/form-data; boundary=b", body);
  };
  // A whole file part without the closing "--b--", so a case can append one more part and then
  // close the body. Its 0xff byte is file content and not the cause of a refusal, as the accepted
  // upload at the end of the test shows.
  const std::string audio =
      "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r.ogg\"\r\n\r\nOggS\xff\r\n";
  struct Case {
    const char* name;
    std::string request;
  };
  // The bytes cover different ways of not being UTF-8: 0xff never occurs in it, 0xe9 before a "t"
  // and 0xc3 at the end of a text lack their continuation bytes, and ed a0 80 encodes a surrogate.
  // The last case is plain ASCII on the wire and becomes invalid when %FF is decoded.
  const std::vector<Case> refused = {
      {"label on a push", with_device(push, "x-device-id: phone\r\nx-device-label: Bureau \xe9t\xe9\r\n")},
      {"label on a device list",
       with_device(get("/sync/devices"), "x-device-id: phone\r\nx-device-label: \xff\r\n")},
      {"id on a pull", with_device(get("/sync/list"), "x-device-id: \xc3\r\n")},
      {"platform on a purge", with_device("DELETE /sync HTTP/1.1\r\nHost: x\r\n\r\n",
                                          "x-device-id: phone\r\nx-device-platform: \xed\xa0\x80\r\n")},
      {"workflow id on a context begin", with_workflow(context_begin, "wf-\xff")},
      {"workflow id on a session read", with_workflow(session_read, "wf-\xc3")},
      {"device id on a context begin", with_device(context_begin, "x-device-id: \xe9\r\n")},
      {"file name of an upload", upload("--b\r\nContent-Disposition: form-data; name=\"file\"; "
                                        "filename=\"r\xe9.ogg\"\r\n\r\nOggS\r\n--b--\r\n")},
      {"microphone of an upload", upload(audio + "--b\r\nContent-Disposition: form-data; "
                                                 "name=\"audio_input_device\"\r\n\r\nMic \xff\r\n--b--\r\n")},
      {"field name of an upload",
       upload(audio + "--b\r\nContent-Disposition: form-data; name=\"n\xc3\"\r\n\r\n1\r\n--b--\r\n")},
      {"title of a bug report",
       post("/bug-reports", "multipart/form-data; boundary=b",
            "--b\r\nContent-Disposition: form-data; name=\"bundle_zip\"; filename=\"r.zip\"\r\n\r\nPK\r\n"
            "--b\r\nContent-Disposition: form-data; name=\"report_id\"\r\n\r\nr-1\r\n"
            "--b\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n\xe9t\xe9\r\n--b--\r\n")},
      {"query value of a pull", with_device(get("/sync/list?since=%FF"), "x-device-id: phone\r\n")},
  };
  for (const auto& c : refused) {
    const auto reply = exchange(service_.port(), c.request);
    EXPECT_EQ(reply.status, 400) << c.name;
    // The shared wording shows that the text check refused the request, and not some other check
    // that also answers 400.
    EXPECT_THAT(reply.body["detail"].get<std::string>(), HasSubstr("must be UTF-8 text")) << c.name;
  }

  // Same header names as in the refused cases, now with valid UTF-8 and a device id that none of
  // them used.
  const std::string desk = "x-device-id: desk\r\nx-device-label: Bureau \xc3\xa9t\xc3\xa9\r\n";
  const auto devices = exchange(service_.port(), with_device(get("/sync/devices"), desk));
  ASSERT_EQ(devices.status, 200);
  // Just the asking device: had a refused request been stored before its check, "phone" would be
  // listed here too.
  ASSERT_EQ(devices.body.size(), 1u);
  EXPECT_EQ(devices.body[0]["device_id"], "desk");
  EXPECT_EQ(devices.body[0]["device_label"], "Bureau \xc3\xa9t\xc3\xa9");
  const auto list = exchange(service_.port(), with_device(get("/sync/list"), desk));
  ASSERT_EQ(list.status, 200);
  // The refused push carried a valid item in its body, so an empty list shows that the item was
  // not stored either.
  EXPECT_EQ(list.body, nlohmann::json::array());
  // A multi-byte workflow id is accepted as such, and the session is found again under the same
  // bytes.
  EXPECT_EQ(exchange(service_.port(), with_workflow(context_begin, "wf-\xc3\xa9")).status, 200);
  const auto kept = exchange(service_.port(), with_workflow(session_read, "wf-\xc3\xa9"));
  ASSERT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body["workflow_id"], "wf-\xc3\xa9");
  // A file's own bytes are data: an upload whose audio is not UTF-8 is transcribed, its microphone named.
  const auto accepted = exchange(
      service_.port(), upload(audio + "--b\r\nContent-Disposition: form-data; "
                                      "name=\"audio_input_device\"\r\n\r\nMic \xc3\xa9\r\n--b--\r\n"));
  ASSERT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body["audio_input_device"], "Mic \xc3\xa9");
  // A JSON body that is not UTF-8 does not parse: a client error too, never a 500.
  EXPECT_EQ(exchange(service_.port(),
                     post("/actions/text", "application/json", "{\"profile_id\":1,\"text\":\"\xff\"}"))
                    .status /
                100,
            4);
}

// The program: started with --port 0, it prints its port, serves the dev routes, and stops on SIGTERM.
// A client's frame of the listener's WebSocket: text, masked as clients must.
std::string masked_frame(unsigned char opcode, const std::string& payload) {
  const std::string mask = "\x12\x34\x56\x78";
  // The first byte marks a final frame and carries the opcode; the second has the mask bit and the
  // length in its low seven bits. A payload must stay below 126 bytes, as 126 and 127 announce a
  // longer length field. The 40-byte presence message gives 0x81 and 0xA8.
  std::string out{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size())};
  out += mask;
  // Payload bytes are XORed with the four mask bytes in turn, starting again at the first mask
  // byte for each frame.
  for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
  return out;
}

// The query is appended as given, so it has to bring its own "?". The fixed key makes the accept
// value in the reply predictable.
std::string listen_request(const std::string& query) {
  return "GET /remote-dictations/listen" + query +
         " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// The default run's mobile dictation card connects to the dev service itself, and the phone page's text
// reaches it as a "final_text_ready" frame.
TEST_F(DevService, ServesTheMobileDictationListenerAndAPhonePage) {
  const std::string ticket =
      exchange(service_.port(), post("/remote-dictations/listener-ticket", "application/json", "{}"))
          .body.at("ticket");
  struct Refusal {
    std::string query;
    std::string status;
  };
  // The first case has the real ticket but no device id. Its refusal must not use the ticket up,
  // because the listener below connects with the same one.
  for (const auto& [query, status] : {Refusal{"?ticket=" + ticket, "HTTP/1.1 400"},
                                      Refusal{"?ticket=forged&device_id=desk", "HTTP/1.1 401"}}) {
    // Twelve bytes are enough to hold "HTTP/1.1 400", the part that is compared.
    RawClient refused(service_.port());
    refused.send(listen_request(query));
    EXPECT_THAT(refused.read_at_least(12), StartsWith(status)) << query;
  }

  RawClient listener(service_.port());
  listener.send(listen_request("?ticket=" + ticket + "&device_id=desk"));
  // Asks for one byte more than is buffered until the blank line is there. A read that adds
  // nothing ends the loop, so a silent server fails the assertion below instead of looping
  // forever.
  while (listener.buffered().find("\r\n\r\n") == std::string::npos) {
    const std::size_t had = listener.buffered().size();
    if (listener.read_at_least(had + 1).size() == had) break;  // ended or timed out
  }
  ASSERT_THAT(listener.buffered(), StartsWith("HTTP/1.1 101"));
  // The accept key of the protocol's own example.
  EXPECT_THAT(listener.buffered(), HasSubstr("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
  listener.send(masked_frame(0x1, R"({"type":"presence","status":"listening"})"));

  RawClient page_client(service_.port());
  page_client.send(get("/remote-dictations/phone"));
  EXPECT_THAT(page_client.read_reply().value_or(""),
              AllOf(StartsWith("HTTP/1.1 200"), HasSubstr("text/html")));

  const auto sent = exchange(service_.port(), post("/remote-dictations/phone/send", "application/json",
                                                   R"({"text":"Bonjour depuis le t\u00e9l\u00e9phone"})"));
  EXPECT_EQ(sent.body, nlohmann::json({{"sent", 1}}));
  // Part of the frame may already be buffered, so the frames are located from the end of the head
  // and not from the current size of the buffer.
  const std::string before = listener.buffered();
  const std::size_t head_end = before.find("\r\n\r\n") + 4;
  // Four bytes cover the short header of two bytes as well as the one with a two-byte length, so
  // the form can be decided without another read.
  const std::string frames = listener.read_at_least(head_end + 4).substr(head_end);
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(static_cast<unsigned char>(frames[0]), 0x81) << "one whole text frame";
  // A length below 126 is in the second byte; up to 65535, in the two bytes after a 126.
  const bool extended = static_cast<unsigned char>(frames[1]) == 126;
  // The long form has its high byte first: 0x01 0x2C would be 1 * 256 + 44 = 300.
  const std::size_t length =
      extended ? static_cast<unsigned char>(frames[2]) * 256u + static_cast<unsigned char>(frames[3])
               : static_cast<unsigned char>(frames[1]);
  // A server's frame has no mask, so the payload follows the length directly, four or two bytes
  // after the start of the frame.
  const std::size_t payload_at = head_end + (extended ? 4 : 2);
  const auto frame =
      nlohmann::json::parse(listener.read_at_least(payload_at + length).substr(payload_at, length));
  EXPECT_EQ(frame.at("type"), "final_text_ready");
  EXPECT_EQ(frame.at("text"), "Bonjour depuis le t\u00e9l\u00e9phone");
  EXPECT_THAT(frame.at("remote_dictation_id").get<std::string>(), StartsWith("dev-"));

  // A text of blanks counts as empty and is refused, even with a listener connected.
  const auto empty =
      exchange(service_.port(), post("/remote-dictations/phone/send", "application/json", R"({"text":" "})"));
  EXPECT_EQ(empty.status, 422);
  // A ticket is good for one connection.
  RawClient again(service_.port());
  // The same request that was answered with 101 above; the difference is that its ticket has been
  // used.
  again.send(listen_request("?ticket=" + ticket + "&device_id=desk"));
  EXPECT_THAT(again.read_at_least(12), StartsWith("HTTP/1.1 401"));

  // A close is answered with a close, then the connection ends.
  const std::size_t seen = listener.buffered().size();
  // The payload is the close status 1000, high byte first: 3 * 256 + 232.
  listener.send(masked_frame(0x8, "\x03\xe8"));
  EXPECT_TRUE(listener.read_until_close());
  ASSERT_GT(listener.buffered().size(), seen);
  // Looks at the first byte that arrived after the close was sent: a final frame with opcode 8.
  EXPECT_EQ(static_cast<unsigned char>(listener.buffered()[seen]), 0x88);
}

TEST(DevServiceProgram, PrintsItsPortServesAndStopsOnSigterm) {
  // Linux gives the path of the running test binary through this link; the program is expected in
  // the same directory.
  const auto program =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vellorand-dev-service";
  ASSERT_TRUE(std::filesystem::exists(program)) << "build the vellorand-dev-service target: " << program;

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child sends its standard output into the pipe and drops both original ends before it
  // becomes the program. If exec fails it leaves through _exit, so the test process's buffered
  // output and exit handlers do not run a second time in the child.
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(program.c_str(), program.c_str(), "--port", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has given up its write end by now. A program that dies before printing therefore
  // ends the read with EOF instead of blocking it.
  FILE* stream = ::fdopen(out[0], "r");
  char line[64] = {};
  const bool got_line = std::fgets(line, sizeof line, stream) != nullptr;
  std::fclose(stream);
  // Checks in this block use EXPECT so that a failed one still reaches the kill and waitpid below;
  // a failed ASSERT would return and leave the program running.
  if (got_line) {
    const int port = std::atoi(line);
    EXPECT_GT(port, 0);
    EXPECT_LT(port, 65536);
    const auto health = exchange(static_cast<std::uint16_t>(port), get("/health"));
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body["service"], "vellorand-dev-service");
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Asserted this late so that the child is already stopped and reaped when the test gives up.
  ASSERT_TRUE(got_line) << "the program printed no port";
  // True when the program handled SIGTERM and exited by itself; a process killed by the signal's
  // default action fails here.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DevServiceProgram, RejectsABadPort) {
  const auto program =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vellorand-dev-service";
  ASSERT_TRUE(std::filesystem::exists(program));
  // A port above 65535, an option without its value, and an unknown option.
  for (const char* args : {"--port 70000", "--port", "--bogus"}) {
    const int rc = std::system((program.string() + " " + args + " 2>/dev/null").c_str());
    // Exit code 2 is required exactly, so a shell that cannot run the program, which gives 126 or
    // 127, does not pass as a refusal.
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 2) << args;
  }
}

}  // namespace
}  // namespace vellorand::fake_service
