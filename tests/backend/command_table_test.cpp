// Every service command of the instruction, macro, content, feedback, account and bug-report
// families run against the fake service from one table: the request as it reaches the service, the
// reply as the command shapes it, a reply outside 2xx, a request that cannot be sent, the mock
// answer and the poisoned lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "backend/account.h"
#include "backend/bug_report_upload.h"
#include "backend/command_fixture.h"
#include "backend/content.h"
#include "backend/dictation_macros.h"
#include "backend/feedback.h"
#include "backend/instruction_settings.h"
#include "backend/instruction_templates.h"
#include "base/clock.h"
#include "base/time_util.h"
#include "support/temp_dir.h"

namespace vellorand::backend {
namespace {

using fake_service::RecordedRequest;
using fake_service::Reply;

// The fixture writes the zip under this name and the upload row expects it as the part's filename,
// so both must use the same constant.
constexpr const char* kBundleName = "vellorand-bug-report-2b7e1516-28ae-4d2a-abf7-158809cf4f3c.zip";

// What a row's call and setup receive. The store and clock are references into the running test
// fixture, so a Context must not outlive its test.
struct Context {
  ServiceCommandState state;
  MemoryStore& store;
  std::string zip_path;
  // A copy, used by the login-code row, which takes an address instead of the stored client. The
  // test of unsendable requests overwrites it.
  std::string base_url;
  Clock& clock;
};

// One reply to install on the fake service before the command runs.
struct Route {
  std::string method;
  std::string pattern;
  Reply reply;
};

// One request as the service should have recorded it; expect_requests compares these with the
// recorded ones by position.
struct ExpectedRequest {
  std::string method;
  std::string path;
  std::string query;                // raw, as sent
  // An empty string is not the same as no value: it demands an empty body and no content-type
  // header, while no value skips both comparisons.
  std::optional<std::string> body;  // exact text; none: checked by the row's `check`
  // Checked in both directions for rows with the program's headers: false means that x-workflow-id
  // must be absent.
  bool workflow_id = false;
};

enum class MockKind {
  answers,  // the mock answer `mock`, nothing sent
  sends,    // no mock answer: the request goes out as without the mock back-end
  fails,    // the mock answer is the error `mock`, nothing sent
};

enum class Headers {
  program,  // the credential and the device and session headers of the stored client
  none,     // none of the program's headers (a public endpoint on a client of its own)
};

// One row of the table, used by each parameterised test below. Rows are written with designated
// initialisers, which must follow the order of these fields; the defaults let a row leave out what
// does not concern it.
struct CommandCase {
  std::string name{};
  // Returns the command's result as text, or its error unchanged.
  std::function<Result<std::string>(Context&)> call{};
  std::vector<Route> routes{};
  // In the order sent. The last entry is also the request that the error test makes fail, so the
  // list must not be empty.
  std::vector<ExpectedRequest> requests{};
  std::string result{};
  // Tells the mock test how to read `mock`; for `sends` that field is not used.
  MockKind mock_kind = MockKind::answers;
  std::string mock{};
  Headers headers = Headers::program;
  // When false, the command must succeed despite a poisoned lock, and its send failures are
  // expected as plain text instead of JSON.
  bool state_bound = true;  // uses the `backend` lock
  std::string failure{};    // the error for the 409 reply below; empty: the usual BackendError JSON
  // Run by context() before the call, in each test of the row and not just in the mock one.
  std::function<void(Context&)> setup{};
  // Gets the last recorded request, for what the exact-text comparisons cannot cover, such as
  // multipart parts.
  std::function<void(const RecordedRequest&)> check{};
};

// Test names and failure messages show the command, not the row's bytes.
void PrintTo(const CommandCase& row, std::ostream* out) {
  *out << row.name;
}

// What conflict() must turn into: the message comes from the body's `detail`, the request id from
// the x-request-id header and the status from the reply. Keys are in alphabetical order, as the
// JSON library writes them.
const char* const kConflictError =
    R"({"message":"Conflict here","request_id":"req-9","status":409,"type":"backend_response"})";

// Carries a request id so that the error test also proves that the header reaches the error text.
Reply conflict() {
  return Reply::json({{"detail", "Conflict here"}}, 409).with_header("x-request-id", "req-9");
}

// Builds the whole table. The expected bodies and most results list their keys alphabetically
// because JSON objects are stored sorted; results made from a command's own struct keep that
// struct's order, as in the first row.
std::vector<CommandCase> cases() {
  std::vector<CommandCase> out;
  // The asset row's lambda captures this by value, since the rows run after this function has
  // returned.
  const std::string asset(64, 'a');

  // --- instruction settings and templates ---
  out.push_back({
      .name = "get_instruction_settings",
      .call = [](Context& c) { return as_text(get_instruction_settings(c.state, c.store)); },
      .routes = {{"GET", "/me/instruction-templates", Reply::json({{{"id", 3}}, {{"id", 7}}})},
                 {"GET", "/me/instruction-settings",
                  Reply::json(
                      {{"active_template_ids", {7, 3}}, {"apply_instructions", true}, {"extra", 1}})}},
      .requests = {{"GET", "/me/instruction-templates", "", ""}, {"GET", "/me/instruction-settings", "", ""}},
      .result = R"({"apply_instructions":true,"active_template_ids":[7,3]})",
      // The mock back-end reads the local keys, uncleaned.
      .mock = R"({"apply_instructions":true,"active_template_ids":[9,9]})",
      .setup =
          [](Context& c) {
            // With this key set, the row expects just the two GETs and no request that would carry
            // local values to the service.
            c.store.put(kInstructionSettingsMigratedKey, true);
            c.store.put(kInstructionApplyKey, true);
            // The duplicate 9 must survive in the mock answer. Without the mock, the same stored
            // values are present but the result is the service's [7,3], so local values must not
            // leak into it.
            c.store.put(kInstructionActiveTemplateIdsKey, {9, 9});
          },
  });
  // The ids go out exactly as given, with the duplicate 7 and the 99. The result then follows the
  // reply, [7], while the mock answer returns the input unchanged.
  out.push_back({
      .name = "set_instruction_settings",
      .call =
          [](Context& c) {
            return as_text(
                set_instruction_settings(c.state, c.store, InstructionSettings{false, {7, 7, 99}}));
          },
      .routes = {{"PUT", "/me/instruction-settings",
                  Reply::json({{"active_template_ids", {7}}, {"apply_instructions", false}})}},
      .requests = {{"PUT", "/me/instruction-settings", "",
                    R"({"active_template_ids":[7,7,99],"apply_instructions":false})"}},
      .result = R"({"apply_instructions":false,"active_template_ids":[7]})",
      .mock = R"({"apply_instructions":false,"active_template_ids":[7,7,99]})",
  });
  // The bare string "odd" in the reply shows that list elements are passed on without a check of
  // their shape.
  out.push_back({
      .name = "backend_list_instruction_templates",
      .call = [](Context& c) { return as_text(backend_list_instruction_templates(c.state)); },
      .routes = {{"GET", "/me/instruction-templates", Reply::json({{{"id", 2}, {"name", "B"}}, "odd"})}},
      .requests = {{"GET", "/me/instruction-templates", "", ""}},
      .result = R"([{"id":2,"name":"B"},"odd"])",
      .mock = "[]",
  });
  // An empty name is sent as it is, not rejected or replaced, and a 201 reply counts as success
  // like a 200.
  out.push_back({
      .name = "backend_create_instruction_template",
      .call =
          [](Context& c) {
            return as_text(backend_create_instruction_template(c.state, "", "personal", "Sois bref."));
          },
      .routes = {{"POST", "/me/instruction-templates", Reply::json({{"id", 12}, {"name", ""}}, 201)}},
      .requests = {{"POST", "/me/instruction-templates", "",
                    R"({"content":"Sois bref.","name":"","scope":"personal"})"}},
      .result = R"({"id":12,"name":""})",
      .mock = R"({"id":1,"mock":true})",
  });
  // Fields without a value are sent as explicit nulls. The macro update below differs: it leaves
  // such fields out of the body.
  out.push_back({
      .name = "backend_update_instruction_template",
      .call =
          [](Context& c) {
            return as_text(
                backend_update_instruction_template(c.state, 42, "Nom", std::nullopt, std::nullopt));
          },
      .routes = {{"PUT", "/me/instruction-templates/42", Reply::json({{"id", 42}})}},
      .requests = {{"PUT", "/me/instruction-templates/42", "",
                    R"({"content":null,"name":"Nom","scope":null})"}},
      .result = R"({"id":42})",
      .mock = R"({"id":42,"mock":true})",
  });
  // The largest 64-bit id must appear digit for digit in the path and in the mock answer; a detour
  // through a signed or floating-point number would change 18446744073709551615.
  out.push_back({
      .name = "backend_delete_instruction_template",
      .call = [](Context& c) { return as_text(backend_delete_instruction_template(c.state, UINT64_MAX)); },
      .routes = {{"DELETE", "/me/instruction-templates/18446744073709551615",
                  Reply::json({{"status", "inactive"}})}},
      .requests = {{"DELETE", "/me/instruction-templates/18446744073709551615", "", ""}},
      .result = R"({"status":"inactive"})",
      .mock = R"({"id":18446744073709551615,"mock":true,"status":"inactive"})",
  });

  // --- dictation macros ---
  out.push_back({
      .name = "backend_list_dictation_macros",
      .call = [](Context& c) { return as_text(backend_list_dictation_macros(c.state)); },
      .routes = {{"GET", "/me/macros", Reply::json({{{"id", 1}, {"enabled", true}}})}},
      .requests = {{"GET", "/me/macros", "", ""}},
      .result = R"([{"enabled":true,"id":1}])",
      .mock = "[]",
  });
  // The last argument has no value, yet the body says "enabled":true, so the command fills in that
  // default itself.
  out.push_back({
      .name = "backend_create_dictation_macro",
      .call =
          [](Context& c) {
            return as_text(backend_create_dictation_macro(c.state, "Sig", {"ma signature", "sig"},
                                                          "Cordialement", std::nullopt));
          },
      .routes = {{"POST", "/me/macros", Reply::json({{"id", 5}}, 201)}},
      .requests =
          {{"POST", "/me/macros", "",
            R"({"content":"Cordialement","enabled":true,"name":"Sig","triggers":["ma signature","sig"]})"}},
      .result = R"({"id":5})",
      .mock = R"({"id":1,"mock":true})",
  });
  // Three cases in one row: a negative id goes into the path as -7, arguments without a value are
  // left out of the body, and an empty trigger list is still sent as []. An empty list is
  // therefore a change, not an omission.
  out.push_back({
      .name = "backend_update_dictation_macro",
      .call =
          [](Context& c) {
            return as_text(backend_update_dictation_macro(c.state, -7, std::nullopt,
                                                          std::vector<std::string>{}, std::nullopt, false));
          },
      .routes = {{"PUT", "/me/macros/-7", Reply::json({{"id", -7}})}},
      .requests = {{"PUT", "/me/macros/-7", "", R"({"enabled":false,"triggers":[]})"}},
      .result = R"({"id":-7})",
      .mock = R"({"id":-7,"mock":true})",
  });
  // The mock answer repeats the id it was given, while the real answer is the service's reply
  // alone.
  out.push_back({
      .name = "backend_delete_dictation_macro",
      .call = [](Context& c) { return as_text(backend_delete_dictation_macro(c.state, 42)); },
      .routes = {{"DELETE", "/me/macros/42", Reply::json({{"status", "deleted"}})}},
      .requests = {{"DELETE", "/me/macros/42", "", ""}},
      .result = R"({"status":"deleted"})",
      .mock = R"({"id":42,"mock":true,"status":"deleted"})",
  });
  // The mock answer returns the text as `content` and lists no variables even though the text
  // holds {nom}. The accented letters are spelled as UTF-8 bytes, so the comparison does not
  // depend on the source file's encoding.
  out.push_back({
      .name = "backend_suggest_dictation_macro",
      .call = [](Context& c) { return as_text(backend_suggest_dictation_macro(c.state, "Bonjour {nom}")); },
      .routes = {{"POST", "/me/macros/suggest", Reply::json({{"name", "Salut"}})}},
      .requests = {{"POST", "/me/macros/suggest", "", R"({"text":"Bonjour {nom}"})"}},
      .result = R"({"name":"Salut"})",
      .mock = "{\"content\":\"Bonjour {nom}\",\"name\":\"Mod\xC3\xA8le\",\"source\":\"fallback\","
              "\"triggers\":[\"mod\xC3\xA8le\"],\"variables\":[]}",
  });

  // --- content ---
  out.push_back({
      .name = "backend_content_feed",
      .call = [](Context& c) { return as_text(backend_content_feed(c.state, "desk top", "fr&x=1")); },
      .routes = {{"GET", "/content/feed", Reply::json({{"items", json::Json::array()}})}},
      .requests = {{"GET", "/content/feed", "channel=desk+top&locale=fr%26x%3D1", ""}},
      .result = R"({"items":[]})",
      .mock = R"({"channel":"desk top","count":0,"items":[]})",
  });
  // An empty locale still goes out as `locale=`; the parameter is not dropped.
  out.push_back({
      .name = "backend_content_item",
      .call =
          [](Context& c) {
            return as_text(backend_content_item(c.state, "getting-started-2", "desktop", ""));
          },
      .routes = {{"GET", "/content/items/getting-started-2", Reply::json({{"slug", "getting-started-2"}})}},
      .requests = {{"GET", "/content/items/getting-started-2", "channel=desktop&locale=", ""}},
      .result = R"({"slug":"getting-started-2"})",
      .mock =
          R"({"asset_ids":[],"assets":[],"body_markdown":"# Mock help","channel":"desktop","expires_at":null,)"
          R"("kind":"help","locale":"","priority":"info","publish_at":"2026-01-01T00:00:00Z","revision_id":1,)"
          R"("revision_number":1,"slug":"getting-started-2","summary":"","title":"Mock help"})",
  });
  // A POST whose parameter travels in the query and whose body is empty, so no content-type is
  // expected either. The mock back-end answers this one with a plain-text error instead of a
  // value.
  out.push_back({
      .name = "backend_content_asset_access",
      .call =
          [asset](Context& c) { return as_text(backend_content_asset_access(c.state, asset, "desktop")); },
      .routes = {{"POST", "/content/assets/" + asset + "/access", Reply::json({{"url", "https://cdn/x"}})}},
      .requests = {{"POST", "/content/assets/" + asset + "/access", "channel=desktop", ""}},
      .result = R"({"url":"https://cdn/x"})",
      .mock_kind = MockKind::fails,
      .mock = "Mock content assets are unavailable",
  });

  // --- feedback ---
  out.push_back({
      .name = "backend_generate_feedback_instruction",
      .call =
          [](Context& c) {
            // A missing snippet becomes null while an empty comment stays "". This is the one row
            // that expects a workflow id.
            return as_text(backend_generate_feedback_instruction(c.state, std::nullopt, "Dupont", ""));
          },
      .routes = {{"POST", "/actions/feedback/generate-instruction",
                  Reply::json(
                      {{"suggested_instruction_title", "T"}, {"suggested_instruction_content", "C"}})}},
      .requests =
          {{"POST", "/actions/feedback/generate-instruction", "",
            R"({"corrected_text":"Dupont","original_text_snippet":null,"user_correction_comment":""})",
            true}},
      .result = R"({"suggested_instruction_content":"C","suggested_instruction_title":"T"})",
      .mock =
          R"({"mock":true,"suggested_instruction_content":"Toujours orthographier les noms propres comme )"
          R"(l'utilisateur l'indique.","suggested_instruction_title":"Orthographe noms propres"})",
  });

  // --- account and device ---
  out.push_back({
      .name = "request_account_login_code",
      .call =
          [](Context& c) {
            // Each argument shows one rule: the extra slash on the base URL does not double the
            // one in the path, the outer spaces of the e-mail and the device label are trimmed,
            // and a platform of spaces alone becomes null.
            return as_text(
                request_account_login_code(c.base_url + "/", "  ana@example.org ", " Desk ", "   "));
          },
      .routes = {{"POST", "/public/account-login-requests", Reply::json({{"status", "sent"}})}},
      .requests = {{"POST", "/public/account-login-requests", "",
                    R"({"device_label":"Desk","email":"ana@example.org","platform":null})"}},
      .result = R"({"status":"sent"})",
      .mock_kind = MockKind::sends,
      .headers = Headers::none,
      .state_bound = false,
      .failure = "Conflict here",
  });
  // The reply is labelled text/plain and padded with spaces, yet must be read as JSON. Writing it
  // out again drops the padding and puts "b" before "status".
  out.push_back({
      .name = "revoke_current_device_token",
      .call = [](Context& c) { return as_text(revoke_current_device_token(c.state)); },
      .routes = {{"DELETE", "/me/device-token",
                  Reply::text(R"( {"status":"revoked","b":[1]} )", 200, "text/plain")}},
      .requests = {{"DELETE", "/me/device-token", "", ""}},
      .result = R"({"b":[1],"status":"revoked"})",
      .mock = R"({"mock":true,"status":"revoked"})",
  });
  // The result is the ticket string alone: its inner spaces are kept and `ttl` is dropped.
  out.push_back({
      .name = "create_remote_dictation_listener_ticket",
      .call = [](Context& c) { return as_text(create_remote_dictation_listener_ticket(c.state)); },
      .routes = {{"POST", "/remote-dictations/listener-ticket",
                  Reply::json({{"ticket", " tk-1 "}, {"ttl", 60}})}},
      .requests = {{"POST", "/remote-dictations/listener-ticket", "", ""}},
      .result = R"(" tk-1 ")",
      .mock_kind = MockKind::sends,
  });

  // --- bug-report upload ---
  out.push_back({
      .name = "backend_upload_bug_report",
      .call =
          [](Context& c) {
            // The report id keeps its spaces in the form and in the result, while the title is
            // trimmed to "Plantage". The directory passed is the one that holds the zip, and the
            // clock supplies the receipt time of the mock answer.
            return as_text(backend_upload_bug_report(c.state, c.zip_path, " r-1 ", "  Plantage  ",
                                                     std::filesystem::path(c.zip_path).parent_path(),
                                                     c.clock));
          },
      .routes = {{"POST", "/bug-reports",
                  Reply::json(
                      {{"report_id", " r-1 "}, {"status", "stored"}, {"received_at", "2026-02-03T10:00:00Z"}},
                      201)}},
      .requests = {{"POST", "/bug-reports", "", std::nullopt}},
      .result = R"({"reportId":" r-1 ","status":"stored","receivedAt":"2026-02-03T10:00:00Z"})",
      .mock = R"({"reportId":" r-1 ","status":"received","receivedAt":"2026-02-03T04:05:06.250+00:00"})",
      .check =
          [](const RecordedRequest& r) {
            // Must be an ASSERT: the lines below index three parts and would read past the end if
            // fewer had arrived.
            ASSERT_EQ(r.parts.size(), 3u);
            EXPECT_EQ(r.parts[0].name, "bundle_zip");
            EXPECT_EQ(r.parts[0].filename, kBundleName);
            EXPECT_EQ(r.parts[0].content_type, "application/zip");
            // The explicit length keeps the bytes after the embedded NUL: 4 for the signature, 3
            // for "zip", 1 for the NUL and 5 for "bytes" make 13. Without it, the string would
            // stop after 7.
            EXPECT_EQ(r.parts[0].body, std::string("PK\x03\x04zip\0bytes", 13));
            EXPECT_EQ(r.parts[1].name, "report_id");
            EXPECT_EQ(r.parts[1].body, " r-1 ");
            EXPECT_EQ(r.parts[2].name, "title");
            EXPECT_EQ(r.parts[2].body, "Plantage");
          },
  });
  return out;
}

// Runs every TEST_P below once for each row. CommandTest supplies the service, the stored client
// and the store; this class adds the clock and the zip file and compares the recorded requests.
class CommandTable : public CommandTest, public ::testing::WithParamInterface<CommandCase> {
 protected:
  // The clock starts at a fixed instant, which the upload row's mock answer repeats as
  // 04:05:06.250. The zip gets the same 13 bytes that the row's check expects.
  CommandTable()
      : clock_(false, time_util::parse_rfc3339("2026-02-03T04:05:06.250Z").value()),
        zip_(dir_.write(kBundleName, std::string("PK\x03\x04zip\0bytes", 13))) {}

  // Also runs the row's setup, so a test calls it once, before the command.
  Context context(bool mock = false) {
    // Positional initialisation: the values must keep the order of Context's fields.
    Context c{state(mock), store_, zip_.string(), service_.base_url(), clock_};
    if (GetParam().setup) GetParam().setup(c);
    return c;
  }

  void install_routes() {
    for (const Route& r : GetParam().routes) service_.route(r.method, r.pattern, r.reply);
  }

  // Demands the same number of requests in the same order, so an extra request fails the row as
  // surely as a missing one.
  void expect_requests(const std::vector<RecordedRequest>& requests) {
    const CommandCase& row = GetParam();
    // Must stop here on a mismatch, since the loop indexes the row's list with the position of the
    // recorded request.
    ASSERT_EQ(requests.size(), row.requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE("request " + std::to_string(i));
      const RecordedRequest& got = requests[i];
      const ExpectedRequest& want = row.requests[i];
      EXPECT_EQ(got.method, want.method);
      EXPECT_EQ(got.path, want.path);
      // Compares the query still encoded. The feed row relies on this: "fr&x=1" has to arrive as
      // fr%26x%3D1, or the text after the ampersand would become a parameter of its own.
      EXPECT_EQ(got.query, want.query);
      if (want.body) {
        EXPECT_EQ(got.body, *want.body);
        // A request without a body must carry no content-type at all, rather than an empty one.
        EXPECT_EQ(got.header("content-type"),
                  want.body->empty() ? std::nullopt : std::optional<std::string>("application/json"));
      }
      const auto names = got.header_names();
      if (row.headers == Headers::none) {
        for (const auto& name : names)
          EXPECT_FALSE(name.starts_with("x-") || name == "authorization") << name;
        // Skips the checks for the stored client's headers, including the one for the workflow id.
        continue;
      }
      // These values are the ones CommandTest's constructor gives to the stored client; change
      // both together.
      EXPECT_EQ(got.header("x-api-key"), "k");
      EXPECT_EQ(got.header("x-device-id"), "dev");
      EXPECT_EQ(got.header("x-device-platform"), "windows");
      EXPECT_EQ(got.header("x-device-label"), "Desk");
      EXPECT_EQ(got.header("x-session-id"), "sess");
      EXPECT_EQ(got.header("x-app-version"), "1.2.3");
      const auto workflow = got.header("x-workflow-id");
      EXPECT_EQ(workflow.has_value(), want.workflow_id);
      if (workflow) {
        // The length of a UUID in text form: 32 hex digits and 4 hyphens.
        EXPECT_EQ(workflow->size(), 36u);
        // Fixes the header order: the workflow id comes directly after x-app-version, so if that
        // is at index 5, this must be at 6.
        EXPECT_EQ(std::find(names.begin(), names.end(), "x-workflow-id") - names.begin(),
                  std::find(names.begin(), names.end(), "x-app-version") - names.begin() + 1);
      }
    }
  }

  // Declared before zip_, whose initialiser writes into this directory; members are initialised in
  // the order of declaration.
  testing::TempDir dir_;
  FakeClock clock_;
  std::filesystem::path zip_;
};

TEST_P(CommandTable, SendsItsRequestAndShapesTheReply) {
  install_routes();
  Context c = context();
  const auto result = GetParam().call(c);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result.value(), GetParam().result);
  expect_requests(service_.requests());
  // Runs after expect_requests, but a failed ASSERT in there does not stop this test, so `check`
  // has to guard its own indexing.
  if (GetParam().check) GetParam().check(service_.last_request());
}

TEST_P(CommandTable, AReplyOutsideTwoHundredsGivesTheCommandsError) {
  install_routes();
  // Just the last request fails. For get_instruction_settings, the template list still succeeds
  // and the settings request gets the 409.
  const ExpectedRequest& last = GetParam().requests.back();
  // Registered after the row's own routes, so that it takes the place of the reply for the same
  // method and path.
  service_.route(last.method, last.path, conflict());
  Context c = context();
  const auto result = GetParam().call(c);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().failure.empty() ? kConflictError : GetParam().failure);
  // The failed request must not be repeated, and the ones before it must still have gone out.
  EXPECT_EQ(service_.request_count(), GetParam().requests.size());
}

TEST_P(CommandTable, ARequestThatCannotBeSentFails) {
  const std::string nowhere = refused_url();
  // Redirects the commands that use the stored client; the changed c.base_url below does the same
  // for the login-code row.
  aim_at(nowhere);
  Context c = context();
  c.base_url = nowhere;
  const auto result = GetParam().call(c);
  ASSERT_FALSE(result.ok());
  // The login-code request's failures are plain texts; every other command's are BackendError JSON.
  EXPECT_EQ(error_type(result.error()), GetParam().state_bound ? "request_error" : "plain") << result.error();
  EXPECT_FALSE(result.error().empty());
}

TEST_P(CommandTable, TheMockBackEndAnswersWithoutTheLockOrSendsAnyway) {
  install_routes();
  // Poisoned on purpose: a command that took the lock before looking at the mock flag would fail
  // with "lock" instead of giving its mock answer.
  poison(backend_);
  Context c = context(/*mock=*/true);
  const auto result = GetParam().call(c);
  switch (GetParam().mock_kind) {
    case MockKind::answers:
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value(), GetParam().mock);
      EXPECT_EQ(service_.request_count(), 0u);
      break;
    case MockKind::fails:
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), GetParam().mock);
      EXPECT_EQ(service_.request_count(), 0u);
      break;
    case MockKind::sends:
      // No mock answer: the request goes out; a state-bound one still needs the (poisoned) lock.
      if (GetParam().state_bound) {
        // Reached by the listener-ticket row alone. Its success with the mock on and a healthy
        // lock has a test of its own below.
        EXPECT_EQ(result.error(), "lock");
        EXPECT_EQ(service_.request_count(), 0u);
      } else {
        // The login-code row: it uses neither the mock flag nor the lock, so the full request and
        // the normal result are expected.
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result.value(), GetParam().result);
        expect_requests(service_.requests());
      }
      break;
  }
}

TEST_P(CommandTable, APoisonedLockFailsWithLockAndSendsNothing) {
  install_routes();
  poison(backend_);
  Context c = context();
  const auto result = GetParam().call(c);
  if (!GetParam().state_bound) {
    // The routes are installed, so a command that does not use the lock can complete normally.
    EXPECT_TRUE(result.ok()) << result.error();
    return;
  }
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "lock");
  EXPECT_EQ(service_.request_count(), 0u);
}

// Complements the table, where the poisoned lock stops this command before it sends: here the lock
// is healthy, so the request must arrive although the mock is on.
TEST_F(CommandTest, TheListenerTicketIsSentWithTheMockBackEndOn) {
  service_.route("POST", "/remote-dictations/listener-ticket", Reply::json({{"ticket", "t"}}));
  EXPECT_EQ(create_remote_dictation_listener_ticket(state(/*mock=*/true)).value(), "t");
  EXPECT_EQ(service_.request_count(), 1u);
}

// The row's name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(ServiceCommands, CommandTable, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vellorand::backend
