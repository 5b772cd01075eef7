// The session records: strict reading, both JSON orders, the term key, and the merge of a session
// sent by the service into the stored one.
#include "context_capture/dictation_context_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context_capture/context_fixture.h"

namespace vellorand::context_capture {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Four texts lead to two expected sessions, so the object form and the array form are held to the
// same result. Whole sessions are compared, which means that session() and term() of the fixture
// must fill in the same defaults as the parser.
TEST(DictationContextReading, ObjectsArraysAndDefaults) {
  struct Case {
    const char* name;
    const char* text;
    DictationContextSession expected;
  };
  DictationContextSession defaults = session("w1", "pending");

  DictationContextSession full = session("w2", "frozen");
  full.enabled = true;
  full.mode = "automatic";
  full.permanent_terms = {{"p1", "Paris", "place", "permanent", "included"}};
  full.transient_terms = {term("t1", "Lyon"), {"t2", "Nice", "city", "service-x", "maybe"}};

  // In an array the position decides the field: workflow_id, status, enabled, mode and the two
  // term lists for a session; id, value, kind, source and status for a term. The form is chosen
  // anew for each record, so the third case can hold t1 as an array next to t2 as an object. The
  // short array leaves the last four fields to their defaults.
  const Case cases[] = {
      {"required fields only, terms defaulted", R"({"workflow_id":"w1","status":"pending"})", defaults},
      {"every field; unknown keys ignored; the service's own texts kept",
       R"({"workflow_id":"w2","status":"frozen","enabled":true,"mode":"automatic","extra":[1,2],
           "permanent_terms":[{"id":"p1","value":"Paris","kind":"place","source":"permanent","status":"included","score":0.5}],
           "transient_terms":[{"id":"t1","value":"Lyon"},{"id":"t2","value":"Nice","kind":"city","source":"service-x","status":"maybe"}]})",
       full},
      {"arrays in field order, for the session and its terms",
       R"(["w2","frozen",true,"automatic",[["p1","Paris","place","permanent","included"]],
           [["t1","Lyon"],{"id":"t2","value":"Nice","kind":"city","source":"service-x","status":"maybe"}]])",
       full},
      {"a short array takes the defaults", R"(["w1","pending"])", defaults},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = parse_dictation_context_session(c.text);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

// A default covers an absent field, not a null one: enabled or mode may be left out, but null for
// either is an error. The prefix names the record in which reading stopped, so a term without a
// value is reported as DictationContextTerm although a session was being read.
TEST(DictationContextReading, FailuresNameTheRecord) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Arrays may be short but not long: a term has five fields, so six elements give "invalid length
  // 6", and a session has six, so seven give "invalid length 7". For the lone brace just the
  // prefix is compared, which leaves the JSON parser's own wording open.
  const Case cases[] = {
      {R"({"status":"ready"})", "DictationContextSession: missing field `workflow_id`"},
      {R"({"workflow_id":"w"})", "DictationContextSession: missing field `status`"},
      {R"({"workflow_id":"w","status":null})", "DictationContextSession: invalid type: null"},
      {R"({"workflow_id":"w","status":"ready","enabled":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"workflow_id":"w","status":"ready","enabled":null})",
       "DictationContextSession: invalid type: null"},
      {R"({"workflow_id":"w","status":"ready","mode":null})", "DictationContextSession: invalid type: null"},
      {R"({"workflow_id":"w","status":"ready","mode":3})", "invalid type: integer `3`"},
      {R"({"workflow_id":"w","status":"ready","permanent_terms":null})",
       "invalid type: null, expected a sequence"},
      {R"({"workflow_id":"w","status":"ready","transient_terms":{}})", "expected a sequence"},
      {R"({"workflow_id":"w","status":"ready","transient_terms":[{"id":"t"}]})",
       "DictationContextTerm: missing field `value`"},
      {R"({"workflow_id":"w","status":"ready","transient_terms":[null]})",
       "DictationContextTerm: invalid type: null"},
      {R"({"workflow_id":"w","status":"ready","transient_terms":[{"id":"t","value":"v","status":null}]})",
       "DictationContextTerm: invalid type: null"},
      {R"({"workflow_id":"w","status":"ready","transient_terms":[["t","v","term","manual","included","x"]]})",
       "DictationContextTerm: invalid length 6"},
      {R"(["w","ready",false,"review",[],[],"extra"])", "DictationContextSession: invalid length 7"},
      {"null", "DictationContextSession: invalid type: null"},
      {R"("w")", "expected struct DictationContextSession"},
      {"42", "expected struct DictationContextSession"},
      {"{", "DictationContextSession: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = parse_dictation_context_session(c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error(), HasSubstr(c.message));
  }
}

// Comparing text makes the order of the keys part of the check. The command reply keeps the order
// of the array form. The event sorts by name at both levels, so value moves to the end of a term
// and workflow_id to the end of the session.
TEST(DictationContextWriting, CommandRepliesInFieldOrderEventsSorted) {
  DictationContextSession s = session("w1", "ready");
  s.enabled = true;
  s.permanent_terms = {{"p1", "Paris", "term", "permanent", "included"}};
  s.transient_terms = {{"t1", "Lyon", "term", "manual", "excluded"}};

  EXPECT_EQ(
      json::to_text(to_ordered_json(s)),
      R"({"workflow_id":"w1","status":"ready","enabled":true,"mode":"review",)"
      R"("permanent_terms":[{"id":"p1","value":"Paris","kind":"term","source":"permanent","status":"included"}],)"
      R"("transient_terms":[{"id":"t1","value":"Lyon","kind":"term","source":"manual","status":"excluded"}]})");
  EXPECT_EQ(
      json::to_text(to_event_json(s)),
      R"({"enabled":true,"mode":"review",)"
      R"("permanent_terms":[{"id":"p1","kind":"term","source":"permanent","status":"included","value":"Paris"}],)"
      R"("status":"ready",)"
      R"("transient_terms":[{"id":"t1","kind":"term","source":"manual","status":"excluded","value":"Lyon"}],)"
      R"("workflow_id":"w1"})");
  // What is written reads back the same, in both orders.
  EXPECT_EQ(*parse_dictation_context_session(json::to_text(to_ordered_json(s))), s);
  EXPECT_EQ(*read_dictation_context_session(to_event_json(s)), s);
}

// The key amounts to two changes: runs of white space become one space with the ends trimmed, and
// the result is lower-cased. So "  New   York " collapses to "New York" and its key is "new york".
// The merge treats terms with equal keys as the same term.
TEST(ContextTermKey, CollapsesUnicodeWhiteSpaceAndLowerCases) {
  struct Case {
    const char* value;
    const char* key;
    const char* collapsed;
  };
  const Case cases[] = {
      {"  New   York ", "new york", "New York"},
      {"new york", "new york", "new york"},
      {"\t\n \u00a0", "", ""},
      {"", "", ""},
      {"Saint\u00a0Louis\u3000Blues\u2003Band", "saint louis blues band", "Saint Louis Blues Band"},
      {"\u00c9COLE Normale", "\u00e9cole normale", "\u00c9COLE Normale"},
      // Full Unicode lower-casing: a final capital sigma becomes the final small sigma.
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2", "\u039f\u0394\u039f\u03a3"},
      {"\u0130stanbul", "i\u0307stanbul", "\u0130stanbul"},
      {"Stra\u00dfe", "stra\u00dfe", "Stra\u00dfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(context_term_key(c.value), c.key);
    EXPECT_EQ(collapse_white_space(c.value), c.collapsed);
  }
  // Ill-formed UTF-8 passes through instead of failing.
  EXPECT_EQ(context_term_key("AB\xff  C"), "ab\xff c");
}

// The result is the service's session with its transient terms matched to the local ones by key. A
// match takes over the local status and keeps the service's id, value and kind; a manual local
// term without a match is appended.
TEST(DictationContextMerge, LocalStatusesAndManualTermsWin) {
  DictationContextSession local = session("w1", "pending");
  local.permanent_terms = {{"lp", "Local permanent", "term", "permanent", "included"}};
  // term() takes the status before the source, while the braces follow the field order with the
  // source first. Swapping them still compiles, since both are strings.
  local.transient_terms = {
      term("l1", "Paris", "excluded"),
      term("m1", "New York", "included", "manual"),
      term("m2", "Berlin", "excluded", "manual"),
      term("l2", "Rome", "included"),  // not manual: dropped when the service no longer sends it
      term("m3", "Oslo", "proposed", "manual"),
      term("l3", "oslo", "excluded"),  // a later term with the same key sets the local status
  };
  DictationContextSession service = session("w1", "ready");
  service.enabled = true;
  service.mode = "automatic";
  service.permanent_terms = {{"sp", "Service permanent", "term", "permanent", "included"}};
  service.transient_terms = {
      {"s1", "paris ", "place", "detected", "proposed"},
      {"s2", "new  YORK", "term", "detected", "proposed"},
      {"s3", "Oslo", "term", "detected", "included"},
      {"s4", "Madrid", "term", "detected", "included"},
  };

  const auto merged = merge_service_session(local, service);
  ASSERT_TRUE(merged.has_value());
  DictationContextSession expected = service;
  // Traced by key: paris takes excluded from l1, new york takes included from m1, and oslo meets
  // m3 and then l3, so excluded stands. Madrid has no local counterpart and keeps its status. Of
  // the manual terms, m1 and m3 were matched and are not repeated; m2 follows the service's terms.
  expected.transient_terms = {
      {"s1", "paris ", "place", "detected", "excluded"}, {"s2", "new  YORK", "term", "detected", "included"},
      {"s3", "Oslo", "term", "detected", "excluded"},    {"s4", "Madrid", "term", "detected", "included"},
      term("m2", "Berlin", "excluded", "manual"),
  };
  EXPECT_EQ(*merged, expected);
}

// With no stored session, or one under another id, the merge returns nothing, so a late reply
// cannot replace the session of a different workflow. In the last line the ids agree, and a stored
// pending status does not stand in the way.
TEST(DictationContextMerge, OnlyTheSameWorkflowIsTaken) {
  const DictationContextSession incoming = session("A");
  EXPECT_FALSE(merge_service_session(std::nullopt, incoming));
  EXPECT_FALSE(merge_service_session(session("B"), incoming));
  EXPECT_FALSE(merge_service_session(session("idle"), incoming));
  EXPECT_FALSE(merge_service_session(session("a"), incoming));  // exact comparison
  EXPECT_TRUE(merge_service_session(session("A", "pending"), incoming));
}

// The limit counts both lists together, and terms are dropped from the end: appended manual terms,
// then the service's transient terms, then permanent ones.
TEST(DictationContextMerge, EightyTermsAtMostAppendedTermsGoFirst) {
  // Numbered values give each term a key of its own. With equal keys a manual term would be
  // matched instead of appended, and the counts below would no longer hold.
  auto terms = [](const char* prefix, int count, const char* source = "detected") {
    std::vector<DictationContextTerm> out;
    for (int i = 0; i < count; ++i)
      out.push_back(term(prefix + std::to_string(i), prefix + std::to_string(i), "proposed", source));
    return out;
  };
  struct Case {
    const char* name;
    int service_permanent, service_transient, local_manual;
    std::size_t permanent, transient;
    std::string last_transient;
  };
  // In the second case 70 + 5 + 10 = 85 is five too many, so manual5 to manual9 go and manual4 is
  // last. In the fourth 79 + 3 = 82, which leaves one manual term.
  const Case cases[] = {
      {"90 permanent and 10 transient", 90, 10, 0, 80, 0, ""},
      {"70 permanent leave room for 10 transient", 70, 5, 10, 70, 10, "manual4"},
      {"under the limit nothing goes", 10, 5, 3, 10, 8, "manual2"},
      {"transient alone", 0, 79, 3, 0, 80, "manual0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DictationContextSession local = session("w", "pending");
    local.transient_terms = terms("manual", c.local_manual, "manual");
    DictationContextSession service = session("w");
    service.permanent_terms = terms("perm", c.service_permanent);
    service.transient_terms = terms("svc", c.service_transient);
    const auto merged = merge_service_session(local, service);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->permanent_terms.size(), c.permanent);
    EXPECT_EQ(merged->transient_terms.size(), c.transient);
    // An empty text marks the case without transient terms, where back() on the empty vector would
    // be undefined.
    if (!c.last_transient.empty()) {
      EXPECT_EQ(merged->transient_terms.back().value, c.last_transient);
    }
    EXPECT_LE(merged->term_count(), kMaxContextTerms);
  }
}

class ApplySession : public ContextTest {};

TEST_F(ApplySession, StoresEmitsAndReturnsTheMergedSession) {
  DictationContextSession local = session("w1", "pending");
  local.transient_terms = {term("m1", "Atlas", "included", "manual")};
  store(local);

  // The reply leaves out enabled and mode, so the defaults are what gets stored and sent. The
  // returned session, the stored one and the event must all describe the same merge result.
  const auto applied = apply_dictation_context_session(
      state_, R"({"workflow_id":"w1","status":"ready","transient_terms":[{"id":"s1","value":"Geneva"}]})");
  ASSERT_TRUE(applied);
  DictationContextSession expected = session("w1", "ready");
  expected.transient_terms = {term("s1", "Geneva"), term("m1", "Atlas", "included", "manual")};
  EXPECT_EQ(*applied, expected);
  EXPECT_EQ(stored(), expected);
  const auto events = recorder_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "dictation_context_session");
  EXPECT_EQ(events[0].payload, json::to_text(to_event_json(expected)));
  EXPECT_THAT(events[0].payload, ::testing::StartsWith(R"({"enabled":false,"mode":"review",)"));
}

TEST_F(ApplySession, NothingChangesWhenTheReplyIsNotTaken) {
  const char* for_a = R"({"workflow_id":"A","status":"ready"})";
  struct Case {
    const char* name;
    std::optional<DictationContextSession> stored;
    const char* reply;
  };
  // The first three replies are readable and fail on the workflow. In the other five the stored id
  // is A, so the refusal has to come from reading the reply.
  const Case cases[] = {
      {"nothing stored", std::nullopt, for_a},
      {"another workflow stored", session("B", "pending"), for_a},
      {"the idle session stored", session("idle"), for_a},
      {"status missing", session("A", "pending"), R"({"workflow_id":"A"})"},
      {"workflow missing", session("A", "pending"), R"({"status":"ready"})"},
      {"a term without value", session("A", "pending"),
       R"({"workflow_id":"A","status":"ready","transient_terms":[{"id":"x"}]})"},
      {"null", session("A", "pending"), "null"},
      {"not JSON", session("A", "pending"), R"({"workflow_id":"A",)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.stored);
    EXPECT_FALSE(apply_dictation_context_session(state_, c.reply));
    EXPECT_EQ(stored(), c.stored);
  }
  // The recorder collects over the whole loop, so this one check covers the eight cases.
  EXPECT_THAT(recorder_.events(), IsEmpty());

  // The last round left a pending session A in the slot, which this reply would match; the refusal
  // therefore comes from the poisoning.
  poison(slot_);
  EXPECT_FALSE(apply_dictation_context_session(state_, for_a));
  EXPECT_THAT(recorder_.events(), IsEmpty());
}

// A missing session is still announced, with the text null as payload, while an empty emitter
// makes the call do nothing. The one recorded event must be the first call's, since the second had
// a session to send.
TEST(EmitDictationContextSession, NullWithoutSessionAndNothingWithoutEmitter) {
  EventRecorder recorder;
  emit_dictation_context_session(recorder.emitter(), std::nullopt);
  emit_dictation_context_session({}, session("w"));
  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "dictation_context_session");
  EXPECT_EQ(events[0].payload, "null");
}

}  // namespace
}  // namespace vellorand::context_capture
