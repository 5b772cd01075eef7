// The service commands of the text action, profiles, health and version, through their frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "backend/command_frame.h"
#include "backend/service_fixture.h"
#include "backend/service_info.h"
#include "backend/text_action.h"

namespace vellorand::backend {
namespace {

using namespace std::chrono_literals;
using fake_service::Fault;
using fake_service::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Leaves the lock poisoned by letting an exception unwind through the live guard, as a task that
// fails in the middle of its work would.
void poison(Guarded<BackendClient>& backend) {
  try {
    auto guard = backend.lock();
    throw std::runtime_error("task failed while holding the backend lock");
  } catch (const std::runtime_error&) {
  }
  // Ends only this helper on failure; the calling test would carry on.
  ASSERT_TRUE(backend.is_poisoned());
}

// For BackendError JSON only: a plain text such as "lock" makes the parse throw, and a successful
// result has no error to read.
std::string error_type(const Result<json::Json>& result) {
  return json::Json::parse(result.error())["type"].get<std::string>();
}

// The stored client here has a device but no session, which decides the neighbours of the workflow
// id in the header order checked below.
class Commands : public ServiceTest {
 protected:
  Commands() : backend_(client("k").with_device("dev", "windows", "Desk"), "backend lock poisoned") {}

  ServiceCommandState state(bool mock = false) { return {backend_, mock}; }

  Guarded<BackendClient> backend_;
};

TEST_F(Commands, MockAnswersSendNothingAndIgnoreThePoisonedLock) {
  poison(backend_);
  const auto s = state(true);
  struct Case {
    const char* name;
    Result<json::Json> result;
    const char* text;
  };
  // All five commands run while this array is built, so the loop only looks at finished results,
  // and the request count after it covers every call.
  const Case cases[] = {
      {"text action", backend_run_text_action(s, 7, "some text"),
       R"({"mock":true,"profile_id":7,"result":"Mock text action","text":"some text"})"},
      {"profiles", backend_list_profiles(s),
       R"([{"id":1,"name":"Mock Profile A"},{"id":2,"name":"Mock Profile B"}])"},
      {"default profile", backend_get_default_dictation_profile(s), R"({"profile":null,"status":"unset"})"},
      {"health", backend_health_check(s), R"({"mock":true,"status":"ok"})"},
      {"version", backend_get_version(s), R"({"mock":true,"version":"mock-backend-v0.0.0"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.result.ok()) << c.result.error();
    EXPECT_EQ(json::to_text(c.result.value()), c.text);
  }
  EXPECT_EQ(service_.request_count(), 0u);
}

TEST_F(Commands, APoisonedLockFailsWithLockAndSendsNothing) {
  poison(backend_);
  const auto s = state();
  // The list holds five finished results: each command has already met the poisoned lock before
  // the first check runs.
  for (const auto& result :
       {backend_run_text_action(s, 1, "x"), backend_list_profiles(s),
        backend_get_default_dictation_profile(s), backend_health_check(s), backend_get_version(s)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "lock");
  }
  EXPECT_EQ(service_.request_count(), 0u);
  // Replacing the client needs the same lock, so a new client is no way out of the poisoned state.
  EXPECT_EQ(replace_backend_client(backend_, client()).error(), "lock");
}

TEST_F(Commands, TextActionSendsItsBodyWithAFreshWorkflowIdAndPassesTheReplyOn) {
  service_.route("POST", "/actions/text", Reply::json({{"output_text", "Rewritten."}, {"extra", {1, 2}}}));
  // Profile 0 and an empty text are sent as they are; the command does not reject them.
  const auto first = backend_run_text_action(state(), 0, "");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value(), (json::Json{{"output_text", "Rewritten."}, {"extra", {1, 2}}}));
  // The largest unsigned id must arrive as a plain integer, and the quotes must be escaped while
  // the accented letter stays raw UTF-8.
  ASSERT_TRUE(backend_run_text_action(state(), UINT64_MAX, "caf\xC3\xA9 \"quoted\"").ok());

  const auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"profile_id":0,"text":""})");
  EXPECT_EQ(requests[1].body,
            "{\"profile_id\":18446744073709551615,\"text\":\"caf\xC3\xA9 \\\"quoted\\\"\"}");
  // The 4 that opens the third group is the UUID version, and the 8, 9, a or b that opens the
  // fourth is the variant; a random-looking id without them fails.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // A missing header becomes an empty string, which then fails the pattern instead of ending the
  // test with an access to no value.
  const auto wf0 = requests[0].header("x-workflow-id").value_or("");
  const auto wf1 = requests[1].header("x-workflow-id").value_or("");
  EXPECT_TRUE(std::regex_match(wf0, uuid_v4)) << wf0;
  EXPECT_TRUE(std::regex_match(wf1, uuid_v4)) << wf1;
  // Each call needs an id of its own; one made once and kept with the client would fail here.
  EXPECT_NE(wf0, wf1);
  const auto names = requests[0].header_names();
  // Without session headers, the workflow id comes directly after x-device-label: with the label
  // at index 3, it must be at 4.
  EXPECT_EQ(std::find(names.begin(), names.end(), "x-workflow-id") - names.begin(),
            std::find(names.begin(), names.end(), "x-device-label") - names.begin() + 1);
  EXPECT_EQ(requests[0].header("x-device-label"), "Desk");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
}

TEST_F(Commands, TextActionFailures) {
  // The reply has no x-request-id header, hence the null request_id in the expected error.
  service_.route("POST", "/actions/text", Reply::json({{"detail", "Unknown profile"}}, 404));
  EXPECT_EQ(backend_run_text_action(state(), 9, "x").error(),
            R"({"message":"Unknown profile","request_id":null,"status":404,"type":"backend_response"})");
  // Takes the place of the 404 route above. The status is a success here, but the body cannot be
  // parsed, so the failure counts as a request error and not as a backend response.
  service_.route("POST", "/actions/text", Reply::malformed_json());
  EXPECT_EQ(error_type(backend_run_text_action(state(), 9, "x")), "request_error");

  // The text action's own time-out applies, and a time-out is a request_error here.
  service_.route("POST", "/actions/text", Reply::json("late").after(10min));
  auto timeouts = short_timeouts(5s);
  // Only this limit is cut to 80ms after the others were built from 5s, so the test waits briefly
  // only if the command uses text_action.
  timeouts.text_action = 80ms;
  ASSERT_TRUE(replace_backend_client(backend_, client().with_timeouts(timeouts)).ok());
  EXPECT_EQ(error_type(backend_run_text_action(state(), 9, "x")), "request_error");
}

// Reads the settings of freshly created clients; nothing is sent, so the host need not exist.
TEST_F(Commands, TextActionUsesThreeHundredSecondsByDefault) {
  EXPECT_EQ(BackendClient::create("h", "k").timeouts().text_action, 300s);
  EXPECT_EQ(BackendClient::create("h", "k").timeouts().standard, 60s);
}

TEST_F(Commands, ReadOnlyCommandsPassRepliesOnUnchanged) {
  // The bare string shows that the command wants an array but does not check its elements.
  const json::Json profiles = json::Json::array({{{"id", 3}, {"name", "Médical"}}, "odd but passed on"});
  service_.route("GET", "/profiles", Reply::json(profiles));
  // A JSON null is a valid answer and comes back as a null value; an empty body, tested further
  // down, is an error.
  service_.route("GET", "/profiles/default", Reply::json(nullptr));
  // Labelled text/plain and padded with spaces, yet read as JSON; written out again, the keys are
  // sorted and the padding is gone.
  service_.route("GET", "/health", Reply::text(R"(  {"status" : "ok", "b": 1}  )", 200, "text/plain"));
  service_.route("GET", "/version", Reply::json({{"version", "2.4.1"}}));

  EXPECT_EQ(backend_list_profiles(state()).value(), profiles);
  EXPECT_TRUE(backend_get_default_dictation_profile(state()).value().is_null());
  EXPECT_EQ(json::to_text(backend_health_check(state()).value()), R"({"b":1,"status":"ok"})");
  EXPECT_EQ(backend_get_version(state()).value(), (json::Json{{"version", "2.4.1"}}));
  // The same request without the command's state: it works on a copy of the client, so it needs
  // the lock just for the copying.
  EXPECT_EQ(get_backend_version(clone_backend_client(backend_).value()).value(),
            (json::Json{{"version", "2.4.1"}}));

  // Covers all five GETs above, the one through the copied client included. None of them may carry
  // a workflow id, which the text action does send.
  for (const auto& r : service_.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.query, "");
    EXPECT_EQ(r.header("x-api-key"), "k");
    EXPECT_EQ(r.header("x-device-id"), "dev");
    EXPECT_FALSE(r.header("x-workflow-id"));
  }
}

TEST_F(Commands, ProfilesMustBeAnArrayAndFailuresAreLogged) {
  // An object that wraps the array is refused; the command does not look inside it for the list.
  service_.route("GET", "/profiles", Reply::json({{"profiles", json::Json::array()}}));
  const auto object = backend_list_profiles(state());
  ASSERT_FALSE(object.ok());
  EXPECT_EQ(error_type(object), "request_error");
  EXPECT_THAT(json::Json::parse(object.error())["message"].get<std::string>(),
              HasSubstr("expected a sequence"));

  // An empty array is a valid list of profiles, not a failure.
  service_.route("GET", "/profiles", Reply::json(json::Json::array()));
  EXPECT_EQ(backend_list_profiles(state()).value(), json::Json::array());

  service_.route("GET", "/profiles", Reply::text("no such thing", 404));
  // Created after the earlier calls, so it holds only the lines of the 404 request, and
  // ElementsAre can demand the exact list and order.
  LogCapture log;
  const auto missing = backend_list_profiles(state());
  EXPECT_EQ(missing.error(),
            R"({"message":"no such thing","request_id":null,"status":404,"type":"backend_response"})");
  // body_len counts the bytes of "no such thing": 2 + 1 + 4 + 1 + 5 = 13. The missing request id
  // is logged as None.
  EXPECT_THAT(log.messages("app_lib::backend"),
              ElementsAre("[ERROR] Backend list_profiles failed status=404 Not Found body_len=13",
                          "[ERROR] Backend response error status=404 Not Found request_id=None "
                          "message=Some(\"no such thing\")"));
  EXPECT_THAT(log.messages("app_lib::commands"), ElementsAre("[DEBUG] backend_list_profiles requested"));
}

TEST_F(Commands, EmptySuccessfulBodiesAndStalledRepliesAreRequestErrors) {
  for (const char* path : {"/profiles", "/profiles/default", "/health", "/version"}) {
    // A 200 without a body is not taken as null: there is no JSON to parse, so it counts as a
    // request error.
    service_.route("GET", path, Reply::empty(200));
  }
  const auto s = state();
  for (const auto& result : {backend_list_profiles(s), backend_get_default_dictation_profile(s),
                             backend_health_check(s), backend_get_version(s)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(error_type(result), "request_error");
  }
  for (const char* path : {"/profiles", "/profiles/default", "/health", "/version"}) {
    // This reply starts but never completes, so only a time-out that also covers reading the body
    // can end the call.
    service_.route("GET", path, Reply::json("x").with_fault(Fault::stall_mid_body));
  }
  // Shortens the limits before the second round, so that each of the four stalled calls ends after
  // about 80ms.
  ASSERT_TRUE(replace_backend_client(backend_, client().with_timeouts(short_timeouts(80ms))).ok());
  for (const auto& result : {backend_list_profiles(s), backend_get_default_dictation_profile(s),
                             backend_health_check(s), backend_get_version(s)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(error_type(result), "request_error");
  }
}

TEST_F(Commands, DebugLinesComeBeforeTheMockTest) {
  LogCapture log;
  const auto s = state(true);
  (void)backend_list_profiles(s);
  (void)backend_get_default_dictation_profile(s);
  (void)backend_health_check(s);
  (void)backend_get_version(s);
  (void)backend_run_text_action(s, 1, "x");
  // Five calls but three lines: the default-profile and text-action commands write none to this
  // log target. The mock is on, so the three lines show that logging comes before the mock answer.
  EXPECT_THAT(log.messages("app_lib::commands"),
              ElementsAre("[DEBUG] backend_list_profiles requested", "[DEBUG] backend_health_check requested",
                          "[DEBUG] backend_get_version requested"));
}

TEST_F(Commands, ReplacingTheClientLeavesEarlierCopiesWorking) {
  service_.route("GET", "/version", Reply::json("v"));
  // This copy keeps the old address and key. The replacement below must not reach it, so work that
  // has already taken a client can finish with it.
  const auto before = clone_backend_client(backend_).value();
  ASSERT_TRUE(replace_backend_client(backend_, BackendClient::create("new.vellorand.example", "k2")).ok());
  EXPECT_EQ(clone_backend_client(backend_).value().base_url(), "https://new.vellorand.example");
  EXPECT_TRUE(get_backend_version(before).ok());
  // The last request came from the old copy, so it carries "k" and not the new client's "k2".
  EXPECT_EQ(service_.last_request().header("x-api-key"), "k");
}

TEST_F(Commands, VersionForUrlUsesItsOwnBareClient) {
  service_.route("GET", "/version", Reply::json({{"version", "9"}}));
  // Spaces, trailing slashes and the explicit scheme are handled by the usual normalisation.
  for (const std::string& url : {"  " + service_.base_url() + "//  ", service_.base_url()}) {
    SCOPED_TRACE(url);
    const auto result = backend_get_version_for_url(url);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), (json::Json{{"version", "9"}}));
    const auto r = service_.last_request();
    EXPECT_EQ(r.path, "/version");
    // None of the stored client's headers may appear: this command takes just an address and must
    // not send the key along to it.
    for (const auto& name : r.header_names())
      EXPECT_FALSE(name.starts_with("x-") || name == "authorization") << name;
  }
  // Its own client: its connection is not the stored client's.
  ASSERT_TRUE(get_backend_version(clone_backend_client(backend_).value()).ok());
  // One connection for each of the two calls above and one for the stored client make three; a
  // shared connection would give fewer.
  EXPECT_EQ(service_.connections_accepted(), 3u);
}

TEST_F(Commands, VersionForUrlFailures) {
  // Blank input is refused with a plain text before a client is used, hence the direct comparison
  // instead of error_type, which would throw on it.
  EXPECT_EQ(backend_get_version_for_url("   ").error(), "base_url is required");
  EXPECT_EQ(backend_get_version_for_url("").error(), "base_url is required");
  EXPECT_EQ(service_.request_count(), 0u);

  // "/" normalises to "https://" alone, which cannot be sent.
  EXPECT_EQ(error_type(backend_get_version_for_url("/")), "request_error");
  // A bare host gets https:// in front: the plain-HTTP fake service cannot answer a TLS hello.
  const std::string host_port = service_.base_url().substr(7);
  // The short limit keeps the test from hanging if the service just waits for more of what it
  // cannot read as HTTP.
  EXPECT_EQ(error_type(backend_get_version_for_url(host_port, 200ms)), "request_error");

  service_.route("GET", "/version", Reply::json("late").after(10min));
  // The optional second argument bounds the whole call: a reply due after ten minutes has to fail
  // at about 80ms.
  EXPECT_EQ(error_type(backend_get_version_for_url(service_.base_url(), 80ms)), "request_error");
  service_.route("GET", "/version", Reply::text("", 200));
  EXPECT_EQ(error_type(backend_get_version_for_url(service_.base_url())), "request_error");
  // An HTTP error keeps its status and message here as well, unlike the failures above, which are
  // all request errors.
  service_.route("GET", "/version", Reply::json({{"detail", "down"}}, 503));
  EXPECT_EQ(backend_get_version_for_url(service_.base_url()).error(),
            R"({"message":"down","request_id":null,"status":503,"type":"backend_response"})");
}

TEST_F(Commands, VersionForUrlSendsEvenWithTheMockBackEnd) {
  // It takes no state at all, so the mock flag cannot reach it; shown by a request that arrives.
  service_.route("GET", "/version", Reply::json("real"));
  // The stored client's lock is poisoned as well, so a success shows that the call does not touch
  // it.
  poison(backend_);
  EXPECT_EQ(backend_get_version_for_url(service_.base_url()).value(), "real");
  EXPECT_EQ(service_.request_count(), 1u);
}

}  // namespace
}  // namespace vellorand::backend
