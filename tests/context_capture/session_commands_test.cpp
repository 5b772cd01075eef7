// The dictation context session commands: their requests, replies, events and failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "context_capture/context_fixture.h"
#include "context_capture/context_session_commands.h"
#include "context_capture/dictation_context_life_cycle.h"
#include "fake_service/dev_service.h"

namespace vellorand::context_capture {
namespace {

using context_capture::DictationContextSession;
using context_capture::DictationContextTerm;
using context_capture::poison;
using context_capture::session;
using context_capture::term;
using fake_service::RecordedRequest;
using fake_service::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Sessions stored under this id stand for a recording, in contrast with those under "idle", which
// belong to no recording.
constexpr const char* kWorkflow = "5f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f";

std::vector<std::string> values_of(const std::vector<DictationContextTerm>& terms) {
  std::vector<std::string> out;
  for (const auto& t : terms) out.push_back(t.value);
  return out;
}

// The tests put a session into the slot with store(), run a command, then compare four views of
// the outcome: the reply, the slot, the recorded events and the requests that reached the fake
// service. Poisoning a lock cannot be undone in a test, so the poisoned cases come last.
class SessionCommands : public context_capture::ContextTest {
 protected:
  // The callback reads active_workflow_ and recording_lock_poisoned_ when a command calls it, not
  // when the state is built. A test can therefore change either field after making cmd and the
  // next command sees the change.
  ContextSessionCommandState commands(bool mock = false) {
    return {state_, mock, [this]() -> Result<std::optional<std::string>> {
              if (recording_lock_poisoned_) return Err{"recording session lock poisoned"};
              return active_workflow_;
            }};
  }
  // The reply read back as a session (it is written in field order).
  static DictationContextSession as_session(const Result<json::OrderedJson>& reply) {
    // Throwing ends the test with the command's own error text, where reading the value of a
    // failed reply would hide it.
    if (!reply.ok()) throw std::logic_error(reply.error());
    // The reply is an ordered JSON value and the reader takes the plain kind, so it passes through
    // text on the way.
    return *context_capture::read_dictation_context_session(json::Json::parse(json::to_text(*reply)));
  }

  // Empty means that no recording is active. This is separate from the stored session, which may
  // still be a recording's after the recording has ended.
  std::optional<std::string> active_workflow_;
  // Makes the callback fail as a poisoned recording lock would. Unlike poison(), it can be
  // switched off again within a test.
  bool recording_lock_poisoned_ = false;
};

// The reply is compared as text, because comparing parsed sessions would not show a change in the
// field order. An empty slot gives null rather than an error, and reading emits no event and sends
// no request.
TEST_F(SessionCommands, GetRepliesTheStoredSessionInFieldOrderOrNull) {
  auto cmd = commands();
  EXPECT_TRUE(get_dictation_context_session(cmd).is_null());
  DictationContextSession s = session(kWorkflow);
  s.transient_terms = {term("t", "Lyon")};
  store(s);
  EXPECT_EQ(
      json::to_text(get_dictation_context_session(cmd)),
      std::string(R"({"workflow_id":")") + kWorkflow +
          R"(","status":"ready","enabled":false,"mode":"review","permanent_terms":[],)"
          R"("transient_terms":[{"id":"t","value":"Lyon","kind":"term","source":"detected","status":"proposed"}]})");
  // A poisoned slot reads as null here, whereas the commands that change the session answer
  // "context session lock poisoned".
  poison(slot_);
  EXPECT_TRUE(get_dictation_context_session(cmd).is_null());
  EXPECT_THAT(recorder_.events(), IsEmpty());
  EXPECT_EQ(service_.request_count(), 0u);
}

// Permanent terms and settings are taken afresh from the vocabulary, while the transient terms of
// the stored idle session are carried over. The reply, the slot and the single event must all show
// the same session.
TEST_F(SessionCommands, RefreshWhileIdleBuildsTheIdleSessionFromTheVocabulary) {
  // Three of the nine entries survive. t1 is trimmed to "Paris", which makes "PARIS" a repeat. The
  // proposed term, the team term, the numeric value, the blank value and the bare string are
  // dropped. An entry whose id is missing or not a string stays and gets an id made from its
  // value.
  json::Json terms = json::Json::array({
      {{"id", "t1"}, {"value", "  Paris "}, {"kind", "city"}, {"scope", "personal"}, {"status", "accepted"}},
      {{"id", "t2"}, {"value", "Proposed"}, {"scope", "personal"}, {"status", "proposed"}},
      {{"id", "t3"}, {"value", "Team"}, {"scope", "team"}, {"status", "accepted"}},
      {{"id", "t4"}, {"value", "PARIS"}, {"scope", "personal"}, {"status", "accepted"}},
      {{"value", "New  York"}, {"kind", 7}, {"scope", "personal"}, {"status", "accepted"}},
      {{"id", "t6"}, {"value", 12}, {"scope", "personal"}, {"status", "accepted"}},
      {{"id", "t7"}, {"value", " \u00a0 "}, {"scope", "personal"}, {"status", "accepted"}},
      {{"id", 8}, {"value", "Numbered"}, {"scope", "personal"}, {"status", "accepted"}},
      "not a term",
  });
  struct Case {
    const char* name;
    json::Json settings;
    bool enabled;
    const char* mode;
  };
  // The mode must match exactly, so "Manual" falls back to "review", and "enabled" counts only as
  // a real boolean, so the text "true" gives false. Settings that are not an object give both
  // defaults and do not fail the refresh.
  const Case cases[] = {
      {"a known mode", {{"enabled", true}, {"mode", "manual"}}, true, "manual"},
      {"an unknown mode", {{"enabled", true}, {"mode", "Manual"}}, true, "review"},
      {"no mode, enabled not a boolean", {{"enabled", "true"}}, false, "review"},
      {"settings not an object", "automatic", false, "review"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.route("GET", "/me/context",
                   Reply::json({{"settings", c.settings}, {"state", {{"terms", terms}, {"version", 3}}}}));
    DictationContextSession idle = session("idle");
    // The old permanent term must be gone after the refresh. The transient one is excluded and
    // manual, so its survival also shows that status and source are left alone.
    idle.permanent_terms = {term("old", "Old permanent", "included", "permanent")};
    idle.transient_terms = {term("m", "Kept", "excluded", "manual")};
    store(idle);
    // Each round checks for exactly one event, so those of the round before have to go first.
    recorder_.clear();
    service_.clear_requests();

    auto cmd = commands();
    const auto reply = refresh_dictation_context_session(cmd);
    ASSERT_TRUE(reply.ok()) << reply.error();
    DictationContextSession expected = session("idle");
    expected.enabled = c.enabled;
    expected.mode = c.mode;
    // The derived id uses the lower-case value with its white space collapsed, while the value
    // itself is just trimmed: "New  York" keeps both inner spaces but its id ends in "new york".
    // The kind 7 is not a string and becomes "term", as does a missing kind.
    expected.permanent_terms = {
        {"t1", "Paris", "city", "permanent", "included"},
        {"permanent-new york", "New  York", "term", "permanent", "included"},
        {"permanent-numbered", "Numbered", "term", "permanent", "included"},
    };
    // The transient terms are expected exactly as stored, in spite of the new vocabulary.
    expected.transient_terms = idle.transient_terms;
    EXPECT_EQ(as_session(reply), expected);
    EXPECT_EQ(stored(), expected);
    // The event is compared in its own JSON form, and ElementsAre with one element also rules out
    // a second event.
    EXPECT_THAT(recorder_.payloads(), ElementsAre(json::to_text(context_capture::to_event_json(expected))));
    const RecordedRequest request = service_.last_request();
    EXPECT_EQ(request.target, "/me/context");
    // The idle vocabulary belongs to no recording, so the request carries no workflow id.
    EXPECT_FALSE(request.header("x-workflow-id"));
  }
}

// The limit keeps the first terms in the service's order: of T0 to T84, T0 to T79 stay and the
// last five are dropped without an error.
TEST_F(SessionCommands, RefreshTakesAtMostEightyVocabularyTerms) {
  json::Json terms = json::Json::array();
  for (int i = 0; i < 85; ++i) {
    std::string value = "T";  // appended in steps: GCC 12 -O3 warns falsely on `"T" + std::string`
    value += std::to_string(i);
    terms.push_back(
        {{"id", std::to_string(i)}, {"value", value}, {"scope", "personal"}, {"status", "accepted"}});
  }
  service_.route("GET", "/me/context", Reply::json({{"state", {{"terms", terms}}}}));
  auto cmd = commands();
  // This inner call returns the session itself rather than the JSON reply, so its fields can be
  // read directly.
  const auto refreshed = refresh_context_session_terms(cmd);
  ASSERT_TRUE(refreshed.ok());
  ASSERT_EQ(refreshed->permanent_terms.size(), 80u);
  EXPECT_EQ(refreshed->permanent_terms.back().value, "T79");
  // The service's answer has no settings at all here, which gives the same defaults as unusable
  // ones.
  EXPECT_FALSE(refreshed->enabled);
  EXPECT_EQ(refreshed->mode, "review");
}

// The slot holds a recording's session while active_workflow_ is empty. Rebuilding the idle
// session at this point would lose the recording's terms, so the refresh must leave the slot alone
// and emit nothing.
TEST_F(SessionCommands, RefreshNeverReplacesARecordingsSession) {
  // With these routes a vocabulary fetch would get a usable answer, so an unwanted rebuild would
  // show up as a changed session instead of as a request error.
  fake_service::install_dev_routes(service_);
  const DictationContextSession recording = session(kWorkflow, "frozen");
  store(recording);
  auto cmd = commands();
  // No recording active any more, but its session is still stored: it is returned as it is.
  const auto reply = refresh_dictation_context_session(cmd);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(as_session(reply), recording);
  EXPECT_EQ(stored(), recording);
  EXPECT_THAT(recorder_.events(), IsEmpty());
}

// With an active workflow the refresh asks the session endpoint, under that workflow's id, instead
// of the personal vocabulary.
TEST_F(SessionCommands, RefreshWhileRecordingFetchesTheRecordingsSession) {
  fake_service::install_dev_routes(service_);
  // The prefetch is sent directly through a client, outside the commands, and before the refresh,
  // so that the last request recorded below is the refresh's own.
  ASSERT_TRUE(context_capture::begin_context_prefetch(*context_capture::clone_service_client(backend_),
                                                      kWorkflow, "voice", 1)
                  .ok());
  // Stored as "pending" so that the "ready" in the reply can only have come from the service.
  store(session(kWorkflow, "pending"));
  // The stored session and the active recording must carry the same id for the refresh to succeed,
  // as the last check of this test shows.
  active_workflow_ = kWorkflow;
  auto cmd = commands();
  const auto reply = refresh_dictation_context_session(cmd);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(as_session(reply).workflow_id, kWorkflow);
  EXPECT_EQ(as_session(reply).status, "ready");
  EXPECT_THAT(values_of(as_session(reply).permanent_terms), ElementsAre("Vellorand", "SpeechMike"));
  EXPECT_EQ(service_.last_request().target, "/transcriptions/context/session");
  EXPECT_EQ(service_.last_request().header("x-workflow-id"), kWorkflow);

  // The recording ended and a newer one took the session meanwhile.
  store(session("newer-workflow", "pending"));
  // active_workflow_ still names the first recording while the slot holds another id. The command
  // answers with an error instead of handing back a session for a recording that no longer owns
  // the slot.
  EXPECT_EQ(refresh_dictation_context_session(cmd).error(), "dictation context session is no longer active");
}

// The slot starts empty, so this also shows that an idle session is made when none is stored. The
// mock vocabulary is enabled, in review mode and without terms.
TEST_F(SessionCommands, RefreshWithTheMockBackendUsesTheMockVocabulary) {
  auto cmd = commands(true);
  const auto reply = refresh_dictation_context_session(cmd);
  ASSERT_TRUE(reply.ok());
  DictationContextSession expected = session("idle");
  expected.enabled = true;
  EXPECT_EQ(as_session(reply), expected);
  EXPECT_EQ(service_.request_count(), 0u);
}

// The order of the steps shows which lock is taken first. The slot is poisoned while the backend
// still is, and its message wins, so the slot is looked at before the backend.
TEST_F(SessionCommands, RefreshFailures) {
  service_.route("GET", "/me/context", Reply::json({{"detail", "expired"}}, 401));
  auto cmd = commands();
  // The service's "detail" becomes the message, and request_id is null because the answer carried
  // none.
  EXPECT_EQ(refresh_dictation_context_session(cmd).error(),
            R"({"message":"expired","request_id":null,"status":401,"type":"backend_response"})");
  recording_lock_poisoned_ = true;
  EXPECT_EQ(refresh_dictation_context_session(cmd).error(), "recording session lock poisoned");
  // Reset so that the next failure can only be the backend lock.
  recording_lock_poisoned_ = false;
  poison(backend_);
  EXPECT_EQ(refresh_dictation_context_session(cmd).error(), "backend lock poisoned");
  poison(slot_);
  EXPECT_EQ(refresh_dictation_context_session(cmd).error(), "context session lock poisoned");
  // The one request is the one answered with 401. The three lock failures stop before anything is
  // sent.
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_THAT(recorder_.events(), IsEmpty());
}

// Arguments are checked before the session, and the session before the service, so a refused call
// leaves the vocabulary as it was in either scope.
TEST_F(SessionCommands, AddValidatesItsArguments) {
  auto cmd = commands();
  struct Case {
    const char* name;
    std::vector<std::string> values;
    const char* scope;
    bool stored;
    const char* error;
  };
  // The first case has two faults, no values and an unknown scope, and the values are reported.
  // Values are judged after cleaning, so a tab or an ideographic space counts as blank. The scope
  // is case-sensitive: "Temporary" is refused.
  const Case cases[] = {
      {"no values, checked before the scope",
       {},
       "everywhere",
       true,
       "at least one context term is required"},
      {"only white space", {" ", "\t\u3000"}, "temporary", true, "at least one context term is required"},
      {"an unknown scope", {"Paris"}, "Temporary", true, "invalid dictation context scope"},
      {"no session, temporary", {"Paris"}, "temporary", false, "no active dictation context session"},
      {"no session, permanent", {"Paris"}, "permanent", false, "no active dictation context session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty optional clears the session that the round before left in the slot.
    store(c.stored ? std::optional{session("idle")} : std::nullopt);
    EXPECT_EQ(add_dictation_context_terms(cmd, c.values, c.scope).error(), c.error);
  }
  store(session("idle"));
  poison(slot_);
  EXPECT_EQ(add_dictation_context_terms(cmd, {"Paris"}, "temporary").error(),
            "context session lock poisoned");
  // A permanent addition needs the slot as well and fails before its POST, which the request count
  // below confirms.
  EXPECT_EQ(add_dictation_context_terms(cmd, {"Paris"}, "permanent").error(),
            "context session lock poisoned");
  EXPECT_EQ(service_.request_count(), 0u);
  EXPECT_THAT(recorder_.events(), IsEmpty());
}

// Two limits are at work: one call takes its first 50 values, and a session holds 80 terms,
// permanent and transient together. Going over either drops the rest without an error.
TEST_F(SessionCommands, AddTemporaryCleansDeduplicatesAndStopsAtEighty) {
  auto cmd = commands();
  DictationContextSession s = session(kWorkflow);
  // The permanent term is there to show that a transient addition is also compared with the
  // permanent list: "PARIS" must not come in.
  s.permanent_terms = {term("p", "Paris", "included", "permanent")};
  store(s);

  // The cut at 50 comes before cleaning, so repeats and blanks use up places. These four and Term0
  // to Term45 make 50. "PARIS", "new york" and the blank then fall away, which leaves New York and
  // 46 terms, 47 in all.
  std::vector<std::string> values = {"  New \t York  ", "PARIS", "new york", "   "};
  for (int i = 0; i < 56; ++i) values.push_back("Term" + std::to_string(i));  // the 50 first values count
  const auto reply = add_dictation_context_terms(cmd, values, "temporary");
  ASSERT_TRUE(reply.ok()) << reply.error();
  const DictationContextSession added = as_session(reply);
  ASSERT_EQ(added.transient_terms.size(), 47u);  // New York and Term0..Term45
  EXPECT_EQ(added.transient_terms.front().value, "New York");
  EXPECT_EQ(added.transient_terms.back().value, "Term45");
  // The id is "manual-" and a random UUID of version 4: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  const std::regex manual_id("manual-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& t : added.transient_terms) {
    EXPECT_TRUE(std::regex_match(t.id, manual_id)) << t.id;
    EXPECT_EQ(t.kind, "term");
    EXPECT_EQ(t.source, "manual");
    EXPECT_EQ(t.status, "included");
  }
  EXPECT_EQ(stored(), added);
  EXPECT_THAT(recorder_.payloads(), ElementsAre(json::to_text(context_capture::to_event_json(added))));

  // 78 terms now (1 permanent + 47 + 30 more): of three new values, two fit.
  std::vector<std::string> more;
  // Thirty values stay below the limit for one call, so all of them go in.
  for (int i = 0; i < 30; ++i) more.push_back("More" + std::to_string(i));
  ASSERT_TRUE(add_dictation_context_terms(cmd, more, "temporary").ok());
  ASSERT_EQ(stored()->term_count(), 78u);
  // Starting from 78 terms, "term0" repeats Term0 in another case and takes no room, Alpha and
  // Beta fill places 79 and 80, and Gamma and Delta are left out. The call still succeeds.
  const auto full =
      add_dictation_context_terms(cmd, {"Alpha", "term0", "Beta", "Gamma", "Delta"}, "temporary");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(as_session(full).term_count(), 80u);
  EXPECT_EQ(as_session(full).transient_terms.back().value, "Beta");

  // A value already held in another case: nothing added, still emitted and replied.
  recorder_.clear();
  const auto same = add_dictation_context_terms(cmd, {"paris"}, "temporary");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(as_session(same), *stored());
  EXPECT_EQ(recorder_.events().size(), 1u);
  EXPECT_EQ(service_.request_count(), 0u);
}

// With the mock there is no vocabulary to write to, so the term goes straight into the session's
// permanent list. It gets a "manual-" id like a temporary term, but its source is "permanent".
TEST_F(SessionCommands, AddPermanentWithTheMockBackendStaysLocal) {
  auto cmd = commands(true);
  store(session(kWorkflow));
  const auto reply = add_dictation_context_terms(cmd, {"Geneva"}, "permanent");
  ASSERT_TRUE(reply.ok());
  const auto added = as_session(reply);
  ASSERT_EQ(added.permanent_terms.size(), 1u);
  EXPECT_TRUE(added.permanent_terms[0].id.starts_with("manual-"));
  EXPECT_EQ(added.permanent_terms[0].source, "permanent");
  EXPECT_EQ(added.permanent_terms[0].status, "included");
  EXPECT_THAT(added.transient_terms, IsEmpty());
  EXPECT_EQ(service_.request_count(), 0u);
}

// The new terms are not put into the session directly. They are posted, and the session is then
// read again, so the permanent list and its order are the service's.
TEST_F(SessionCommands, AddPermanentGoesThroughTheVocabularyAndRereadsTheSession) {
  fake_service::install_dev_routes(service_);
  auto cmd = commands();
  DictationContextSession idle = session("idle");
  idle.transient_terms = {term("m", "Kept", "included", "manual")};
  store(idle);

  // The values are cleaned before they are posted, so "  Mont  Blanc " is sent as "Mont Blanc".
  // "Vellorand" is already in the vocabulary; it is sent all the same and comes back once.
  const auto reply = add_dictation_context_terms(cmd, {"  Mont  Blanc ", "Vellorand"}, "permanent");
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The order matters: a GET ahead of the POST would return the list without the new term.
  EXPECT_THAT(request_lines(), ElementsAre("POST /me/context/terms", "GET /me/context"));
  EXPECT_EQ(service_.requests()[0].body, R"({"kind":"term","values":["Mont Blanc","Vellorand"]})");
  const auto rebuilt = as_session(reply);
  EXPECT_TRUE(rebuilt.is_idle());
  EXPECT_THAT(values_of(rebuilt.permanent_terms), ElementsAre("Vellorand", "SpeechMike", "Mont Blanc"));
  // The reread goes through the same idle rebuild as a refresh, so the transient terms are kept.
  EXPECT_THAT(values_of(rebuilt.transient_terms), ElementsAre("Kept"));

  // While recording, the reply is the service's session of the recording.
  ASSERT_TRUE(context_capture::begin_context_prefetch(*context_capture::clone_service_client(backend_),
                                                      kWorkflow, "voice", 1)
                  .ok());
  // active_workflow_ stays empty here, so it is the id of the stored session, not the active
  // recording, that sends the reread to the session endpoint.
  store(session(kWorkflow, "pending"));
  // Drops the prefetch and the earlier requests, leaving the two of the next call.
  service_.clear_requests();
  const auto recording = add_dictation_context_terms(cmd, {"Cervin"}, "permanent");
  ASSERT_TRUE(recording.ok()) << recording.error();
  EXPECT_THAT(request_lines(), ElementsAre("POST /me/context/terms", "GET /transcriptions/context/session"));
  EXPECT_EQ(as_session(recording).workflow_id, kWorkflow);
  EXPECT_EQ(service_.last_request().header("x-workflow-id"), kWorkflow);
}

// When the POST fails there is no reread: the session stays as it was, no event goes out and the
// request count stays at one.
TEST_F(SessionCommands, AddPermanentFailures) {
  service_.route("POST", "/me/context/terms", Reply::json({{"detail", "too many terms"}}, 422));
  auto cmd = commands();
  store(session("idle"));
  EXPECT_EQ(add_dictation_context_terms(cmd, {"Paris"}, "permanent").error(),
            R"({"message":"too many terms","request_id":null,"status":422,"type":"backend_response"})");
  EXPECT_EQ(stored(), session("idle"));
  poison(backend_);
  EXPECT_EQ(add_dictation_context_terms(cmd, {"Paris"}, "permanent").error(), "backend lock poisoned");
  EXPECT_EQ(service_.request_count(), 1u);
  EXPECT_THAT(recorder_.events(), IsEmpty());
}

// Even with the mock, deleting needs a stored session. Ids are compared exactly and in the
// permanent list alone: both terms with the id p1 go, while the transient term with that id stays.
TEST_F(SessionCommands, DeletePermanentTermLocallyWithTheMockBackend) {
  auto cmd = commands(true);
  EXPECT_EQ(delete_dictation_permanent_context_term(cmd, "p1").error(),
            "no active dictation context session");
  DictationContextSession s = session(kWorkflow);
  s.permanent_terms = {term("p1", "One", "included", "permanent"), term("p2", "Two", "included", "permanent"),
                       term("p1", "Again", "included", "permanent")};
  s.transient_terms = {term("p1", "Transient")};
  store(s);
  const auto reply = delete_dictation_permanent_context_term(cmd, "p1");
  ASSERT_TRUE(reply.ok());
  EXPECT_THAT(values_of(as_session(reply).permanent_terms), ElementsAre("Two"));
  EXPECT_THAT(values_of(as_session(reply).transient_terms), ElementsAre("Transient"));
  // "P2" does not match p2. An id that is not found is still a success, with the unchanged session
  // as the reply.
  const auto unknown = delete_dictation_permanent_context_term(cmd, "P2");
  ASSERT_TRUE(unknown.ok());
  EXPECT_THAT(values_of(as_session(unknown).permanent_terms), ElementsAre("Two"));
  // One event for each successful delete, the one that removed nothing included. The first call
  // failed and emitted none.
  EXPECT_EQ(recorder_.events().size(), 2u);
  EXPECT_EQ(service_.request_count(), 0u);
}

// As with a permanent addition, the service is changed first and the session is then rebuilt from
// a new read.
TEST_F(SessionCommands, DeletePermanentTermOnTheService) {
  fake_service::install_dev_routes(service_);
  auto cmd = commands();
  store(session("idle"));
  const auto reply = delete_dictation_permanent_context_term(cmd, "voc-2");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_THAT(request_lines(), ElementsAre("DELETE /me/context/terms/voc-2", "GET /me/context"));
  EXPECT_THAT(values_of(as_session(reply).permanent_terms), ElementsAre("Vellorand"));

  service_.clear_requests();
  // The slash and the question mark must be encoded. Left as they are, they would split the id
  // into another path segment and a query, and the request would name something else.
  const auto odd = delete_dictation_permanent_context_term(cmd, "a/b?c");
  ASSERT_FALSE(odd.ok());
  EXPECT_THAT(odd.error(), HasSubstr(R"("status":404)"));
  // The 404 ends the command, so no GET follows the DELETE.
  EXPECT_THAT(request_lines(), ElementsAre("DELETE /me/context/terms/a%2Fb%3Fc"));

  poison(backend_);
  EXPECT_EQ(delete_dictation_permanent_context_term(cmd, "voc-1").error(), "backend lock poisoned");
  // Both locks are poisoned now and the slot's message is returned, the same order as in a
  // refresh.
  poison(slot_);
  EXPECT_EQ(delete_dictation_permanent_context_term(cmd, "voc-1").error(), "context session lock poisoned");
}

// The status is checked before the session: the first call has neither a valid status nor a stored
// session, and the status is reported. It is case-sensitive, so "Included" is refused.
TEST_F(SessionCommands, SetStatusChangesTransientTermsOnly) {
  auto cmd = commands();
  EXPECT_EQ(set_dictation_context_term_status(cmd, {"t1"}, "Included").error(),
            "invalid dictation context term status");
  EXPECT_EQ(set_dictation_context_term_status(cmd, {"t1"}, "included").error(),
            "no active dictation context session");

  DictationContextSession s = session(kWorkflow);
  s.permanent_terms = {term("p1", "Permanent", "included", "permanent")};
  // t3 starts out included, so the rounds cover a term that already has the wanted status as well
  // as terms that change.
  s.transient_terms = {term("t1", "One"), term("t2", "Two"), term("t3", "Three", "included")};
  store(s);
  for (const char* status : {"included", "proposed", "excluded"}) {
    SCOPED_TRACE(status);
    // The ids mix two transient terms, a permanent one and an unknown one. The last two are passed
    // over without an error. The permanent term starts as included, so it takes the proposed and
    // excluded rounds to show that it is left alone.
    const auto reply = set_dictation_context_term_status(cmd, {"t1", "t3", "p1", "unknown"}, status);
    ASSERT_TRUE(reply.ok());
    const auto changed = as_session(reply);
    EXPECT_EQ(changed.transient_terms[0].status, status);
    // t2 is not among the ids and must keep its status through all the rounds.
    EXPECT_EQ(changed.transient_terms[1].status, "proposed");
    EXPECT_EQ(changed.transient_terms[2].status, status);
    EXPECT_EQ(changed.permanent_terms[0].status, "included");
    EXPECT_EQ(stored(), changed);
  }
  recorder_.clear();
  ASSERT_TRUE(set_dictation_context_term_status(cmd, {"nothing"}, "excluded").ok());
  EXPECT_EQ(recorder_.events().size(), 1u);  // emitted even when nothing matched

  poison(slot_);
  EXPECT_EQ(set_dictation_context_term_status(cmd, {"t1"}, "excluded").error(),
            "context session lock poisoned");
  // Term statuses live in the session alone, so changing them sends nothing to the service.
  EXPECT_EQ(service_.request_count(), 0u);
}

}  // namespace
}  // namespace vellorand::context_capture
