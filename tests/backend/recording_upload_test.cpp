#include "backend/recording_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/multipart.h"
#include "backend/service_fixture.h"
#include "fake_service/request_parser.h"
#include "support/patience.h"

namespace vellorand::backend {
namespace {

using namespace std::chrono_literals;
using fake_service::Fault;
using fake_service::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(TranscribeTimeout, FromTheEnvironmentText) {
  struct Case {
    std::optional<std::string> value;
    std::chrono::seconds expected;
  };
  const Case cases[] = {
      {std::nullopt, 30s}, {"", 30s},
      {"   ", 30s},        {"0", 30s},
      {"abc", 30s},        {"-5", 30s},
      {"+", 30s},          {"++20", 30s},
      {"1.5", 30s},        {"99999999999999999999", 30s},
      {" 45 ", 45s},       {"+20", 20s},
      {"60", 60s},         {"61", 60s},
      {"120", 60s},        {"1", 1s},
      {"007", 7s},         {"18446744073709551615", 60s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transcribe_timeout(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt),
              c.expected)
        << c.value.value_or("<unset>");
  }
  testing::ScopedEnv env("VELLORAND_TRANSCRIBE_TIMEOUT_SECS", " +12 ");
  EXPECT_EQ(transcribe_timeout_from_env(), 12s);
  env.set("VELLORAND_TRANSCRIBE_TIMEOUT_SECS", std::nullopt);
  EXPECT_EQ(transcribe_timeout_from_env(), 30s);
}

TEST(MimeTypes, ByExtensionWithoutRegardToCase) {
  struct Case {
    const char* filename;
    const char* type;
  };
  const Case cases[] = {
      {"recording.ogg", "audio/ogg"},
      {"recording.OGG", "audio/ogg"},
      {"x.oga", "audio/ogg"},
      {"x.opus", "audio/ogg"},
      {"recording.mp3", "audio/mpeg"},
      {"a.wav", "audio/wav"},
      {"a.WAVE", "audio/wav"},
      {"a.flac", "audio/flac"},
      {"a.m4a", "audio/m4a"},
      {"a.aac", "audio/aac"},
      {"a.weba", "audio/webm"},
      {"a.webm", "video/webm"},
      {"a.mp4", "video/mp4"},
      {"a.wma", "audio/x-ms-wma"},
      {"a.aif", "audio/x-aiff"},
      {"a.AIFF", "audio/x-aiff"},
      {"a.aifc", "audio/x-aiff"},
      {"a.mov", "video/quicktime"},
      {"a.3gp", "video/3gpp"},
      {"a.mkv", "video/x-matroska"},
      {"a.mka", "audio/x-matroska"},
      {"a.mpga", "audio/mpeg"},
      {"a.spx", "audio/ogg"},
      {"a.asf", "video/x-ms-asf"},
      {"a.bin", "application/octet-stream"},
      {"a.xyz", "application/octet-stream"},
      {"recording", "application/octet-stream"},
      {"archive.", "application/octet-stream"},
      {"dir.ogg/file", "application/octet-stream"},
      {"C:\\dir.v2\\take.mp3", "audio/mpeg"},
      {"/tmp/a.b/take.tar.ogg", "audio/ogg"},
  };
  for (const Case& c : cases) EXPECT_EQ(mime_type_for_filename(c.filename), c.type) << c.filename;
}

TEST(Multipart, EscapedNamesCannotForgePartsOrHeaders) {
  EXPECT_EQ(escape_disposition_value(R"(a"b\c)"), R"(a\"b\\c)");
  EXPECT_EQ(escape_disposition_value("x\r\ny"), "x%0D%0Ay");

  MultipartForm form;
  const std::string hostile = "evil\"; name=\"profile_id\r\nContent-Type: text/html\r\n\r\n--x\\";
  ASSERT_TRUE(form.add_file("file", hostile, "audio/ogg", "OGG").ok());
  form.add_text("note", "a\r\n--not-a-boundary\r\nb");
  const auto encoded = form.encode();
  const auto parts = fake_service::parse_multipart(encoded.content_type, encoded.body);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "file");
  EXPECT_EQ((*parts)[0].filename, "evil\"; name=\"profile_id%0D%0AContent-Type: text/html%0D%0A%0D%0A--x\\");
  EXPECT_EQ((*parts)[0].content_type, "audio/ogg");
  EXPECT_EQ((*parts)[0].headers.size(), 2u);
  EXPECT_EQ((*parts)[1].body, "a\r\n--not-a-boundary\r\nb");

  for (const char* bad : {"audio/ogg\r\nX-Evil: 1", "noslash", "/ogg", "audio/"}) {
    EXPECT_FALSE(MultipartForm().add_file("file", "f", bad, "").ok()) << bad;
  }
}

TEST(Multipart, BoundaryNeverOccursInAPart) {
  MultipartForm first;
  first.add_text("a", "x");
  const auto once = first.encode();
  const std::string boundary = once.content_type.substr(once.content_type.find('=') + 1);
  EXPECT_TRUE(boundary.starts_with("vellorand-"));
  EXPECT_NE(first.encode().content_type, once.content_type);  // random per body
  EXPECT_TRUE(once.body.ends_with("--" + boundary + "--\r\n"));
}

class Upload : public ServiceTest {
 protected:
  void SetUp() override {
    service_.route("POST", "/transcriptions", [](const fake_service::RecordedRequest&) {
      return Reply::json({{"success", true}, {"text", "hello"}});
    });
  }
};

TEST_F(Upload, SendsTheRecordingAsMultipartWithItsParts) {
  const auto c = client("vello_t").with_device("dev", "windows", "L").with_session("s", "1.0");
  const auto result =
      transcribe_file(c, bytes(std::string("OggS\0\x01\xFF", 7)), "recording.ogg", 42, "wf-7", "  USB Mic  ");
  ASSERT_TRUE(result.ok()) << result.failure().text();
  EXPECT_EQ(result.value(), (json::Json{{"success", true}, {"text", "hello"}}));

  const auto r = service_.last_request();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/transcriptions");
  EXPECT_THAT(r.header("content-type").value_or(""), ::testing::StartsWith("multipart/form-data; boundary="));
  ASSERT_EQ(r.parts.size(), 3u);
  EXPECT_EQ(r.parts[0].name, "file");
  EXPECT_EQ(r.parts[0].filename, "recording.ogg");
  EXPECT_EQ(r.parts[0].content_type, "audio/ogg");
  EXPECT_EQ(r.parts[0].body, std::string("OggS\0\x01\xFF", 7));
  EXPECT_EQ(r.parts[1].name, "profile_id");
  EXPECT_EQ(r.parts[1].body, "42");
  EXPECT_FALSE(r.parts[1].content_type);
  EXPECT_EQ(r.parts[2].name, "audio_input_device");
  EXPECT_EQ(r.parts[2].body, "USB Mic");
  // The program's headers in their order, the workflow id last of them.
  std::vector<std::string> ours;
  for (const auto& name : r.header_names()) {
    if (name.starts_with("x-") || name == "authorization") ours.push_back(name);
  }
  EXPECT_THAT(ours, ElementsAre("authorization", "x-device-id", "x-device-platform", "x-device-label",
                                "x-session-id", "x-app-version", "x-workflow-id"));
  EXPECT_EQ(r.header("x-workflow-id"), "wf-7");
}

TEST_F(Upload, OptionalPartsFollowTheirRules) {
  struct Case {
    const char* name;
    std::string filename;
    std::optional<std::uint64_t> profile;
    std::optional<std::string> device;
    std::optional<std::string> workflow;
    std::vector<std::pair<std::string, std::string>> parts;  // text parts after "file"
    const char* file_type;
  };
  const Case cases[] = {
      {"nothing optional", "recording.mp3", std::nullopt, std::nullopt, std::nullopt, {}, "audio/mpeg"},
      {"profile 0 is one digit",
       "recording.ogg",
       0,
       std::nullopt,
       std::nullopt,
       {{"profile_id", "0"}},
       "audio/ogg"},
      {"largest profile",
       "recording.ogg",
       UINT64_MAX,
       std::nullopt,
       std::nullopt,
       {{"profile_id", "18446744073709551615"}},
       "audio/ogg"},
      {"blank device left out", "take.OGG", std::nullopt, "   ", std::nullopt, {}, "audio/ogg"},
      {"no extension",
       "recording",
       std::nullopt,
       "Mic",
       std::nullopt,
       {{"audio_input_device", "Mic"}},
       "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(transcribe_file(client(), bytes("audio"), c.filename, c.profile, c.workflow, c.device).ok());
    const auto r = service_.last_request();
    ASSERT_EQ(r.parts.size(), 1 + c.parts.size());
    EXPECT_EQ(r.parts[0].filename, c.filename);
    EXPECT_EQ(r.parts[0].content_type, c.file_type);
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(r.parts[i + 1].name, c.parts[i].first);
      EXPECT_EQ(r.parts[i + 1].body, c.parts[i].second);
    }
    EXPECT_FALSE(r.header("x-workflow-id"));
  }
}

TEST_F(Upload, AHostileFileNameStaysInsideItsPart) {
  ASSERT_TRUE(
      transcribe_file(client(), bytes("x"), "a\"\r\n\r\n--b\\.ogg", 5, std::nullopt, std::nullopt).ok());
  const auto r = service_.last_request();
  ASSERT_EQ(r.parts.size(), 2u);
  EXPECT_EQ(r.parts[0].filename, "a\"%0D%0A%0D%0A--b\\.ogg");
  EXPECT_EQ(r.parts[0].content_type, "audio/ogg");
  EXPECT_EQ(r.parts[1].body, "5");
}

TEST_F(Upload, TimeOutsAreToldApartFromOtherFailures) {
  // Each case is a base URL whose path prefix selects the scripted fault: <prefix>/transcriptions.
  service_.route("POST", "/late/transcriptions", Reply::json("late").after(10min));
  service_.route("POST", "/half/transcriptions",
                 Reply::json({{"text", "a long enough reply"}}).with_fault(Fault::stall_mid_body));
  service_.route("POST", "/head/transcriptions", Reply::json("x").with_fault(Fault::stall_after_headers));
  service_.route("POST", "/garbled/transcriptions", Reply::malformed_json());
  service_.route("POST", "/cut/transcriptions",
                 Reply::json("cut off here").with_fault(Fault::close_mid_body));
  service_.route("POST", "/hangup/transcriptions", Reply::closed_connection());

  struct Case {
    const char* name;
    std::string base_url;
    const char* type;
  };
  const Case cases[] = {
      {"no reply in time", service_.base_url() + "/late", "timeout"},
      {"body stalls midway", service_.base_url() + "/half", "timeout"},
      {"body never starts", service_.base_url() + "/head", "timeout"},
      {"body is not JSON", service_.base_url() + "/garbled", "request_error"},
      {"connection closed in the body", service_.base_url() + "/cut", "request_error"},
      {"connection closed before the reply", service_.base_url() + "/hangup", "request_error"},
      {"connection refused", refused_url(), "request_error"},
  };
  LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fault that is not a stall must never be read as one, even when a loaded machine answers slowly.
    const bool stalls = std::string_view(c.type) == "timeout";
    const auto quick = BackendClient::create(c.base_url, "k")
                           .with_timeouts(short_timeouts(stalls ? 80ms : testing::kPatience));
    const auto start = std::chrono::steady_clock::now();
    const auto result = transcribe_file(quick, bytes("audio"), "recording.ogg", 1, "wf", std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, testing::kPatience / 2);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure().kind, RequestFailure::Kind::transport);
    const auto error = json::Json::parse(result.failure().text());
    EXPECT_EQ(error["type"], c.type);
    EXPECT_FALSE(error["message"].get<std::string>().empty());
    EXPECT_TRUE(error["status"].is_null());
    EXPECT_TRUE(error["request_id"].is_null());
  }
  const auto lines = log.messages("app_lib::backend");
  ASSERT_EQ(lines.size(), std::size(cases));
  EXPECT_THAT(lines[0], ::testing::StartsWith("[ERROR] Backend request timed out: "));
  EXPECT_THAT(lines[3],
              ::testing::StartsWith("[ERROR] Backend request error: error decoding response body: "));
}

TEST_F(Upload, RepliesArePassedOnOrTurnedIntoResponseErrors) {
  service_.route("POST", "/transcriptions", Reply::json("just a string"));
  const auto text =
      transcribe_file(client(), bytes("a"), "recording.ogg", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "just a string");

  service_.route("POST", "/transcriptions",
                 Reply::json({{"detail", "Audio too short"}}, 422).with_header("x-request-id", "up-1"));
  LogCapture log;
  const auto rejected =
      transcribe_file(client(), bytes("a"), "recording.ogg", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.failure().text(),
            R"({"message":"Audio too short","request_id":"up-1","status":422,"type":"backend_response"})");
  EXPECT_EQ(log.messages("app_lib::backend").size(), 1u);  // the mapper's line only
}

TEST(UploadTimeout, InjectedOrReadFromTheEnvironmentAtEachUpload) {
  testing::ScopedEnv env("VELLORAND_TRANSCRIBE_TIMEOUT_SECS", "45");
  const auto plain = BackendClient::create("h", "k");
  EXPECT_EQ(upload_timeout(plain), 45s);
  env.set("VELLORAND_TRANSCRIBE_TIMEOUT_SECS", "500");
  EXPECT_EQ(upload_timeout(plain), 60s);
  RequestTimeouts injected;
  injected.upload = 80ms;
  EXPECT_EQ(upload_timeout(plain.with_timeouts(injected)), 80ms);
}

}  // namespace
}  // namespace vellorand::backend
