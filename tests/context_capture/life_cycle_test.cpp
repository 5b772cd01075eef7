// The life cycle of one recording's context session against the fake service: reset, begin, fetch,
// freeze, cleanup and clear.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "context_capture/context_fixture.h"
#include "context_capture/dictation_context_life_cycle.h"
#include "fake_service/dev_service.h"

namespace vellorand::context_capture {
namespace {

using namespace std::chrono_literals;
using backend::LogCapture;
using fake_service::RecordedRequest;
using fake_service::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Two distinct ids, so a test can put another recording's session in the slot and check that calls
// made for kWorkflow leave it alone.
constexpr const char* kWorkflow = "0b9a4a8e-3c1f-4d5e-9a7b-2f6c8d1e0a11";
constexpr const char* kOtherWorkflow = "7d2e5f90-1a3b-4c6d-8e9f-0a1b2c3d4e5f";

// The terms are chosen for the freeze tests. Of the transient terms A and C are included and B is
// merely proposed, so the values sent are ["A","C"]. The permanent D is included too, yet must not
// appear in that list.
json::Json session_reply(const std::string& workflow, const std::string& status) {
  return {{"workflow_id", workflow},
          {"status", status},
          {"enabled", true},
          {"mode", "review"},
          {"permanent_terms", json::Json::array({{{"id", "d"}, {"value", "D"}, {"status", "included"}}})},
          {"transient_terms", json::Json::array({
                                  {{"id", "a"}, {"value", "A"}, {"status", "included"}},
                                  {{"id", "b"}, {"value", "B"}, {"status", "proposed"}},
                                  {{"id", "c"}, {"value", "C"}, {"status", "included"}},
                              })}};
}

// Adds request helpers to ContextTest, whose service_, state_, backend_, slot_, recorder_ and
// clock_ the tests below share. A test that poisons slot_ or backend_ does so as its last step,
// because calls that need that lock then fail or do nothing.
class LifeCycle : public ContextTest {
 protected:
  std::string workflow_header(const RecordedRequest& request) const {
    return request.header("x-workflow-id").value_or("<none>");
  }
  // Returns copies in the order the service recorded them, so index 0 is the earliest request of
  // that method since the last clear_requests().
  std::vector<RecordedRequest> requests_of(const std::string& method) const {
    std::vector<RecordedRequest> out;
    for (const auto& request : service_.requests())
      if (request.method == method) out.push_back(request);
    return out;
  }
};

// Walks the calls in the order a recording needs them: reset puts the pending session in the slot,
// begin and complete work on the service's side, apply and fetch merge the service's session into
// the slot, freeze sends the chosen terms, and cleanup and clear remove both copies.
TEST_F(LifeCycle, OneRecordingFromResetToClearAgainstTheDevService) {
  fake_service::install_dev_routes(service_);
  DictationContextSession idle = session("idle");
  idle.enabled = true;
  idle.mode = "automatic";
  // This manual term appears in neither the begin nor the complete body. Finding it in the fetched
  // session and in the PUT therefore shows that it was carried locally.
  idle.transient_terms = {term("manual-1", "Projet Atlas", "included", "manual")};
  store(idle);

  reset_dictation_context_session(state_, kWorkflow);
  DictationContextSession pending = session(kWorkflow, "pending");
  pending.enabled = true;
  pending.mode = "automatic";
  pending.transient_terms = idle.transient_terms;
  // Compares the whole session, so a reset that carried over anything else from the idle one would
  // fail here too.
  EXPECT_EQ(stored(), pending);

  // Begin gets a client cloned out of the guarded backend and takes the workflow id as an
  // argument; it does not touch the slot.
  const auto begun = begin_context_prefetch(*clone_service_client(backend_), kWorkflow, "voice", 1);
  ASSERT_TRUE(begun.ok()) << begun.failure().text();
  const RecordedRequest begin = service_.last_request();
  EXPECT_EQ(begin.target, "/transcriptions/context/begin");
  EXPECT_EQ(workflow_header(begin), kWorkflow);
  EXPECT_EQ(begin.body, R"({"profile_id":1,"recording_mode":"voice"})");
  EXPECT_EQ(begin.header("x-api-key"), "k");

  // The context capture posts the text around the caret and applies the session it gets back.
  backend::DirectRequest complete;
  complete.method = backend::HttpMethod::post;
  complete.path = "/transcriptions/context/complete";
  complete.workflow_id = kWorkflow;
  complete.json_body =
      R"({"profile_id":1,"recording_mode":"voice","raw_context":{"uiAutomation":{"textContext":)"
      R"({"beforeText":"Call Marcus about Lorem; Marcus is in Geneva","afterText":""}}}})";
  // The body text is kept because the session is parsed from it with the strict parser.
  const auto completed = backend::send_request_keeping_text(*clone_service_client(backend_), complete);
  ASSERT_TRUE(completed.result.ok()) << completed.result.failure().text();
  const auto session_read =
      read_dictation_context_session(json::parse_strict(completed.body_text)["session"]);
  ASSERT_TRUE(session_read.ok()) << session_read.error();
  // The slot must still hold kWorkflow's session from the reset. Applying the service's session
  // replaces the pending status and emits one event.
  ASSERT_TRUE(apply_dictation_context_session(state_, *session_read));

  const auto fetched = fetch_dictation_context_session(state_, kWorkflow);
  ASSERT_TRUE(fetched.ok()) << fetched.error();
  EXPECT_EQ(fetched->status, "ready");
  EXPECT_EQ(fetched->mode, "review");  // the service's settings replace the carried ones
  // Flattens each term to value:status:source, so one string shows where it came from and whether
  // it will be sent.
  auto values = [](const std::vector<DictationContextTerm>& terms) {
    std::vector<std::string> out;
    for (const auto& t : terms) out.push_back(t.value + ":" + t.status + ":" + t.source);
    return out;
  };
  EXPECT_THAT(values(fetched->permanent_terms),
              ElementsAre("Vellorand:included:permanent", "SpeechMike:included:permanent"));
  // The detected terms come in the service's order, followed by the manual term kept from the
  // local session.
  EXPECT_THAT(values(fetched->transient_terms),
              ElementsAre("Call:proposed:detected", "Marcus:included:detected", "Lorem:excluded:detected",
                          "Geneva:proposed:detected", "Projet Atlas:included:manual"));

  // Freeze polls the session once more before the PUT, which is why the request list below holds
  // two GETs.
  ASSERT_TRUE(freeze_dictation_context_session(state_, kWorkflow).ok());
  EXPECT_EQ(clock_.slept(), 0ns);  // the dev service is ready at once
  const RecordedRequest put = service_.last_request();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(workflow_header(put), kWorkflow);
  // Included transient terms alone are sent: Call and Geneva are proposed, Lorem is excluded, and
  // the two permanent terms are left out although they are included.
  EXPECT_EQ(put.body, R"({"values":["Marcus","Projet Atlas"]})");
  EXPECT_EQ(stored()->status, "frozen");

  // Cleanup deletes the service's session and leaves the slot as it is; clear then empties the
  // slot without sending a request.
  cleanup_dictation_context_session(state_, kWorkflow);
  EXPECT_EQ(service_.last_request().method, "DELETE");
  EXPECT_EQ(workflow_header(service_.last_request()), kWorkflow);
  clear_dictation_context_session(state_, kWorkflow);
  EXPECT_EQ(stored(), std::nullopt);

  // Checked before the next fetch, which could add a request to the list.
  EXPECT_THAT(request_lines(),
              ElementsAre("POST /transcriptions/context/begin", "POST /transcriptions/context/complete",
                          "GET /transcriptions/context/session", "GET /transcriptions/context/session",
                          "PUT /transcriptions/context/session", "DELETE /transcriptions/context/session"));
  // The service's session is gone after the cleanup.
  EXPECT_FALSE(fetch_dictation_context_session(state_, kWorkflow).ok());

  // One event for each change of the slot: reset, apply, fetch, the poll inside freeze, the frozen
  // status, and null for the clear. Begin and cleanup emit nothing.
  std::vector<std::string> statuses;
  for (const std::string& payload : recorder_.payloads()) {
    const json::Json event = json::Json::parse(payload);
    statuses.push_back(event.is_null() ? "null" : event["status"].get<std::string>());
  }
  EXPECT_THAT(statuses, ElementsAre("pending", "ready", "ready", "ready", "frozen", "null"));
}

// Covers what a reset takes from the session it replaces: settings and manual terms from an idle
// one, nothing from another recording's session or an empty slot.
TEST_F(LifeCycle, ResetCarriesOnlyTheIdleSessionsSettingsAndManualTerms) {
  DictationContextSession idle = session("idle");
  idle.enabled = true;
  idle.mode = "manual";
  idle.permanent_terms = {term("p", "Permanent", "included", "permanent")};
  // The remainder 5 marks indexes 5, 23, 41, 59 and 77 as detected, leaving 85 manual terms, five
  // more than a reset keeps.
  for (int i = 0; i < 90; ++i) {
    // Appended in steps: GCC 12 at -O3 reports a false -Wrestrict on `"t" + std::string`.
    std::string id = "t";
    id += std::to_string(i);
    std::string value = "T";
    value += std::to_string(i);
    // Status "excluded" shows that the carry-over goes by source: a manual term is kept even when
    // the user's choice was to leave it out.
    idle.transient_terms.push_back(term(id, value, "excluded", i % 18 == 5 ? "detected" : "manual"));
  }
  store(idle);
  reset_dictation_context_session(state_, kWorkflow);
  const auto pending = stored();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->workflow_id, kWorkflow);
  EXPECT_EQ(pending->status, "pending");
  EXPECT_EQ(pending->mode, "manual");
  EXPECT_TRUE(pending->enabled);
  EXPECT_THAT(pending->permanent_terms, IsEmpty());
  // The limit of 80 counts terms after the detected ones are dropped. Indexes 0 to 84 are 85
  // terms, less five detected, which makes t84 the last one kept. Cutting first would have ended
  // at t79 with fewer terms.
  ASSERT_EQ(pending->transient_terms.size(), 80u);
  EXPECT_EQ(pending->transient_terms.front(), idle.transient_terms[0]);
  EXPECT_EQ(pending->transient_terms.back().id, "t84");  // the 80th manual term (t5, t23, t41, t59 skipped)
  for (const auto& t : pending->transient_terms) EXPECT_EQ(t.source, "manual");

  // The two starting points are an empty slot and a session of another workflow. Both must give
  // the same default pending session.
  for (const auto& before :
       {std::optional<DictationContextSession>{}, std::optional{session(kOtherWorkflow)}}) {
    DictationContextSession older = before.value_or(session("none"));
    older.enabled = true;
    older.mode = "automatic";
    older.transient_terms = {term("m", "Manual", "included", "manual")};
    // For the empty case the session built above is not stored; it matters for the other workflow,
    // whose settings and manual term must not leak into the new recording.
    store(before ? std::optional{older} : std::nullopt);
    // Drops earlier events so that the check below sees exactly the one emitted by this reset.
    recorder_.clear();
    reset_dictation_context_session(state_, kWorkflow);
    EXPECT_EQ(stored(), session(kWorkflow, "pending"));  // review, disabled, no terms
    EXPECT_THAT(recorder_.payloads(),
                ElementsAre(json::to_text(to_event_json(session(kWorkflow, "pending")))));
  }

  // A poisoned lock: nothing stored, the new session still announced.
  poison(slot_);
  recorder_.clear();
  reset_dictation_context_session(state_, kOtherWorkflow);
  EXPECT_THAT(recorder_.payloads(),
              ElementsAre(json::to_text(to_event_json(session(kOtherWorkflow, "pending")))));
}

// Begin hands back the service's JSON on success. On failure its text is a JSON object whose type
// tells a refusal by the service from a request that gave no usable reply.
TEST_F(LifeCycle, BeginSendsNullProfileAndFailuresGiveTheBackendError) {
  service_.route("POST", "/transcriptions/context/begin", Reply::json({{"status", "started"}}));
  const auto client = *clone_service_client(backend_);
  // No profile is sent as an explicit null; the key stays in the body.
  const auto dual = begin_context_prefetch(client, kWorkflow, "dual", std::nullopt);
  ASSERT_TRUE(dual.ok());
  EXPECT_EQ(dual.value(), json::Json({{"status", "started"}}));
  EXPECT_EQ(service_.last_request().body, R"({"profile_id":null,"recording_mode":"dual"})");
  EXPECT_EQ(service_.last_request().header("x-workflow-id"), kWorkflow);

  struct Case {
    const char* name;
    Reply reply;
    const char* text;
  };
  // For the 503, the message comes from the reply's detail and the request id from its header. A
  // 2xx whose body cannot be parsed counts as a failed request, not as a start.
  const Case cases[] = {
      {"refused", Reply::json({{"detail", "maintenance"}}, 503).with_header("x-request-id", "req-9"),
       R"({"message":"maintenance","request_id":"req-9","status":503,"type":"backend_response"})"},
      {"2xx that is not JSON", Reply::text("started"), R"("type":"request_error")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Routing the same method and path again replaces the earlier reply, so each case sees its
    // own.
    service_.route("POST", "/transcriptions/context/begin", c.reply);
    const auto begun = begin_context_prefetch(client, kWorkflow, "voice", 3);
    ASSERT_FALSE(begun.ok());
    EXPECT_THAT(begun.failure().text(), HasSubstr(c.text));
  }
  // With no connection at all the failure has the same type as an unreadable reply.
  const auto unreachable =
      begin_context_prefetch(backend::BackendClient::create(refused_url(), "k"), kWorkflow, "voice", 3);
  ASSERT_FALSE(unreachable.ok());
  EXPECT_THAT(unreachable.failure().text(), HasSubstr(R"("type":"request_error")"));
}

// Each failure must leave the slot unchanged and emit nothing, whether the cause is the slot, the
// reply or the backend lock.
TEST_F(LifeCycle, FetchFailures) {
  // Echoes the requested workflow id, so the reply itself is valid and matches. The first two
  // failures below therefore come from what the slot holds.
  service_.route("GET", "/transcriptions/context/session", [](const RecordedRequest& request) {
    return Reply::json(session_reply(request.header("x-workflow-id").value_or(""), "ready"));
  });
  store(session(kOtherWorkflow, "pending"));
  auto fetched = fetch_dictation_context_session(state_, kWorkflow);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error(), "dictation context session is no longer active");
  EXPECT_EQ(stored(), session(kOtherWorkflow, "pending"));  // another workflow's session is never merged
  EXPECT_THAT(recorder_.events(), IsEmpty());

  store(std::nullopt);
  EXPECT_EQ(fetch_dictation_context_session(state_, kWorkflow).error(),
            "dictation context session is no longer active");

  store(session(kWorkflow, "pending"));
  // The slot matches now, but the reply has nothing except its id and cannot be read as a session.
  // The caller gets the same text as for a replaced session.
  service_.route("GET", "/transcriptions/context/session", Reply::json({{"workflow_id", kWorkflow}}));
  EXPECT_EQ(fetch_dictation_context_session(state_, kWorkflow).error(),
            "dictation context session is no longer active");

  // A key given twice makes the whole reply unreadable, whichever of the two a lenient reader keeps.
  service_.route("GET", "/transcriptions/context/session",
                 Reply::text(std::string(R"({"workflow_id":")") + kWorkflow +
                                 R"(","status":"ready","status":"pending","enabled":true})",
                             200, "application/json"));
  EXPECT_EQ(fetch_dictation_context_session(state_, kWorkflow).error(),
            "dictation context session is no longer active");
  EXPECT_EQ(stored(), session(kWorkflow, "pending"));
  EXPECT_THAT(recorder_.events(), IsEmpty());

  // An error status from the service is passed on as the backend's JSON error, not folded into the
  // "no longer active" text.
  service_.route("GET", "/transcriptions/context/session", Reply::json({{"detail", "gone"}}, 404));
  EXPECT_EQ(fetch_dictation_context_session(state_, kWorkflow).error(),
            R"({"message":"gone","request_id":null,"status":404,"type":"backend_response"})");
  EXPECT_EQ(stored(), session(kWorkflow, "pending"));

  // Emptying the list first makes the zero below mean that a poisoned backend lock stops the fetch
  // before any request is sent.
  service_.clear_requests();
  poison(backend_);
  EXPECT_EQ(fetch_dictation_context_session(state_, kWorkflow).error(), "backend lock poisoned");
  EXPECT_EQ(service_.request_count(), 0u);
}

// Polling has an upper bound: a service stuck at pending delays the freeze but does not make it
// fail.
TEST_F(LifeCycle, FreezeThatNeverSeesReadySendsThePutAfterFortyPolls) {
  service_.route("GET", "/transcriptions/context/session", Reply::json(session_reply(kWorkflow, "pending")));
  service_.route("PUT", "/transcriptions/context/session", Reply::json({{"status", "frozen"}}));
  store(session(kWorkflow, "pending"));

  ASSERT_TRUE(freeze_dictation_context_session(state_, kWorkflow).ok());
  EXPECT_EQ(requests_of("GET").size(), 40u);
  // A sleep follows each pending poll, the fortieth included: 40 times 125 ms is 5 s on the test's
  // clock.
  EXPECT_EQ(clock_.slept(), 40 * 125ms);
  const auto puts = requests_of("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(service_.last_request().method, "PUT");
  EXPECT_EQ(puts[0].header("x-workflow-id"), kWorkflow);
  EXPECT_EQ(puts[0].body, R"({"values":["A","C"]})");  // included transient terms only, in order
  EXPECT_EQ(stored()->status, "frozen");
  const auto payloads = recorder_.payloads();
  // Forty polls each merge a session and emit it, and the frozen status adds one more.
  ASSERT_EQ(payloads.size(), 41u);
  EXPECT_EQ(json::Json::parse(payloads.back())["status"], "frozen");
}

// The first ready reply ends the polling at once, with no further sleep before the PUT.
TEST_F(LifeCycle, FreezeStopsPollingAtTheFirstReadySession) {
  // Shared ownership lets the route's handler and the test read the same counter; atomic because
  // the handler may run on another thread.
  auto polls = std::make_shared<std::atomic<int>>(0);
  service_.route("GET", "/transcriptions/context/session", [polls](const RecordedRequest&) {
    // The count is raised before the comparison: polls 1 and 2 answer pending, poll 3 answers
    // ready.
    return Reply::json(session_reply(kWorkflow, ++*polls < 3 ? "pending" : "ready"));
  });
  service_.route("PUT", "/transcriptions/context/session", Reply::json(json::Json::object()));
  store(session(kWorkflow, "pending"));

  ASSERT_TRUE(freeze_dictation_context_session(state_, kWorkflow).ok());
  EXPECT_EQ(polls->load(), 3);
  // Two pending polls at 125 ms each; the ready one adds no wait.
  EXPECT_EQ(clock_.slept(), 250ms);
  EXPECT_EQ(service_.last_request().body, R"({"values":["A","C"]})");
}

// A failed poll is not retried. Freeze gives up after that single GET, so no list is sent from a
// session it could not refresh.
TEST_F(LifeCycle, FreezeWithAFailedPollSendsNothing) {
  struct Case {
    const char* name;
    std::optional<DictationContextSession> stored;
    Reply reply;
    std::string error;
  };
  // In the first two cases the service's reply is ready and matches, so the failure comes from the
  // slot alone. In the third the slot matches and the service refuses.
  const Case cases[] = {
      {"the session was replaced by a newer recording", session(kOtherWorkflow, "pending"),
       Reply::json(session_reply(kWorkflow, "ready")), "dictation context session is no longer active"},
      {"the session was cleared", std::nullopt, Reply::json(session_reply(kWorkflow, "ready")),
       "dictation context session is no longer active"},
      {"the service fails", session(kWorkflow, "pending"), Reply::json({{"detail", "boom"}}, 500),
       R"({"message":"boom","request_id":null,"status":500,"type":"backend_response"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    service_.clear_requests();
    store(c.stored);
    service_.route("GET", "/transcriptions/context/session", c.reply);
    const auto frozen = freeze_dictation_context_session(state_, kWorkflow);
    ASSERT_FALSE(frozen.ok());
    // The caller gets the poll's error behind a prefix, while the log line below carries the same
    // error with its own wording.
    EXPECT_EQ(frozen.error(), "context session refresh failed: " + c.error);
    EXPECT_THAT(request_lines(), ElementsAre("GET /transcriptions/context/session"));
    EXPECT_THAT(logs.messages("app_lib::commands"),
                ElementsAre("[WARN] Context session refresh failed before freeze: " + c.error));
    EXPECT_EQ(stored(), c.stored);
  }
}

// What changes between the last poll and the PUT decides what is sent.
TEST_F(LifeCycle, FreezeAfterTheLastPoll) {
  // Ready on the first poll, so freeze makes one GET and the change made during its event falls
  // just before the PUT.
  service_.route("GET", "/transcriptions/context/session", Reply::json(session_reply(kWorkflow, "ready")));
  service_.route("PUT", "/transcriptions/context/session", Reply::json({{"status", "frozen"}}));
  using Change = std::function<void(ContextSessionSlot&, Guarded<backend::BackendClient>&)>;
  // An empty error means freeze is expected to succeed.
  struct Case {
    const char* name;
    Change after_poll;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"a newer recording took the session: an empty list, nothing frozen",
       [](ContextSessionSlot& slot, Guarded<backend::BackendClient>&) {
         // The first star reaches the optional in the slot, the second the session inside it, so
         // the slot must not be empty here. It starts with a session, and the poll only merges
         // into that.
         auto guard = slot.lock();
         **guard = session(kOtherWorkflow, "pending");
       },
       std::nullopt},
      {"the session lock is poisoned", [](ContextSessionSlot& slot, auto&) { poison(slot); },
       "context session lock poisoned"},
      {"the backend lock is poisoned", [](ContextSessionSlot&, auto& backend) { poison(backend); },
       "backend lock poisoned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A slot and backend of their own for each case, because a poisoned lock would carry over into
    // the next one.
    ContextSessionSlot slot{session(kWorkflow, "pending"), std::string(kContextSessionLockError)};
    Guarded<backend::BackendClient> backend(client("k"), std::string(kBackendLockPoisoned));
    // The poll's merge emits after releasing the session lock: the moment to change things.
    bool changed = false;
    EventRecorder events;
    // The exchange returns the old flag, so the change runs on the first event and not on later
    // ones. It takes the slot's lock itself and would block if the event were emitted with that
    // lock held.
    events.on_emit = [&] {
      if (!std::exchange(changed, true)) c.after_poll(slot, backend);
    };
    DictationContextState state{slot, backend, events.emitter(), clock_};
    service_.clear_requests();
    const auto frozen = freeze_dictation_context_session(state, kWorkflow);
    if (c.error) {
      ASSERT_FALSE(frozen.ok());
      EXPECT_EQ(frozen.error(), *c.error);
      // Both locks are needed before the PUT, so poisoning either one means that nothing is sent.
      EXPECT_THAT(requests_of("PUT"), IsEmpty());
    } else {
      ASSERT_TRUE(frozen.ok()) << frozen.error();
      ASSERT_EQ(requests_of("PUT").size(), 1u);
      // The terms of the newer recording must not be sent under the old workflow, and the old ones
      // are gone from the slot, which leaves an empty list.
      EXPECT_EQ(requests_of("PUT")[0].body, R"({"values":[]})");
      auto guard = slot.lock();
      // The newer session keeps its pending status; marking it frozen would end a recording that
      // has just begun.
      EXPECT_EQ(**guard, session(kOtherWorkflow, "pending"));
    }
  }
}

// The slot turns frozen only after the service has accepted the PUT.
TEST_F(LifeCycle, FreezeWhosePutFailsKeepsTheStatus) {
  service_.route("GET", "/transcriptions/context/session", Reply::json(session_reply(kWorkflow, "ready")));
  service_.route("PUT", "/transcriptions/context/session", Reply::json({{"detail", "locked"}}, 409));
  store(session(kWorkflow, "pending"));
  const auto frozen = freeze_dictation_context_session(state_, kWorkflow);
  ASSERT_FALSE(frozen.ok());
  EXPECT_EQ(frozen.error(),
            R"({"message":"locked","request_id":null,"status":409,"type":"backend_response"})");
  // Ready and not the stored pending: the poll had already merged the service's status before the
  // PUT was refused.
  EXPECT_EQ(stored()->status, "ready");
}

// Cleanup has no result to check, so its outcome shows only in the log and in the number of
// requests.
TEST_F(LifeCycle, CleanupLogsFailuresAndReportsNothing) {
  service_.route("DELETE", "/transcriptions/context/session", Reply::text("deleted", 200));
  {
    LogCapture logs;
    cleanup_dictation_context_session(state_, kWorkflow);  // a 2xx body is not read
    EXPECT_THAT(logs.messages("app_lib::commands"), IsEmpty());
  }
  service_.route("DELETE", "/transcriptions/context/session", Reply::json({{"detail", "Not Found"}}, 404));
  {
    // A capture in each block keeps one call's messages apart from the next.
    LogCapture logs;
    cleanup_dictation_context_session(state_, kWorkflow);
    EXPECT_THAT(
        logs.messages("app_lib::commands"),
        ElementsAre(std::string("[WARN] Context session cleanup failed for workflow_id=") + kWorkflow +
                    R"(: {"message":"Not Found","request_id":null,"status":404,"type":"backend_response"})"));
  }
  // The two DELETEs above. The count stays at two after the poisoning below, where cleanup sends
  // nothing and logs nothing.
  EXPECT_EQ(service_.request_count(), 2u);
  poison(backend_);
  {
    LogCapture logs;
    cleanup_dictation_context_session(state_, kWorkflow);
    EXPECT_THAT(logs.messages("app_lib::commands"), IsEmpty());
  }
  EXPECT_EQ(service_.request_count(), 2u);
}

// A late clear for an old recording must not remove what has since taken the slot, be it another
// workflow's session or the idle one.
TEST_F(LifeCycle, ClearDropsOnlyThisWorkflowsSession) {
  for (const auto& other : {std::optional<DictationContextSession>{}, std::optional{session(kOtherWorkflow)},
                            std::optional{session("idle")}}) {
    store(other);
    clear_dictation_context_session(state_, kWorkflow);
    EXPECT_EQ(stored(), other);
  }
  EXPECT_THAT(recorder_.events(), IsEmpty());

  store(session(kWorkflow, "frozen"));
  clear_dictation_context_session(state_, kWorkflow);
  EXPECT_EQ(stored(), std::nullopt);
  // An emptied slot is announced as null, so listeners learn that no session is left.
  EXPECT_THAT(recorder_.payloads(), ElementsAre("null"));

  poison(slot_);
  clear_dictation_context_session(state_, kWorkflow);
  // Still the one event from the clear above: with the lock poisoned, clear emits nothing, whereas
  // reset still announces its session.
  EXPECT_EQ(recorder_.events().size(), 1u);
}

}  // namespace
}  // namespace vellorand::context_capture
