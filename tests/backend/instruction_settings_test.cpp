// The instruction settings: cleaning against the template list, the one-time push of the local
// settings with its flag, the mock back-end's use of the settings store, and what a failure at each
// step leaves behind.
#include "backend/instruction_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

#include "backend/command_fixture.h"

namespace vellorand::backend {
namespace {

using fake_service::RecordedRequest;
using fake_service::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = json::Json;

// Checks how reading the settings fetches the template list, then the settings, writes back a
// cleaned copy if ids were dropped, and may push the local settings once. The fixture's routes act
// as a small service with memory: a PUT replaces what held_ points to and a later GET returns it,
// while chosen PUTs can be overridden to fail one step. The store is the local side, with the flag
// and the two local keys. A test calls serve() before on_put(), because serve() clears the
// overrides and restarts the PUT count.
Json settings_json(bool apply, std::vector<std::uint64_t> ids) {
  return {{"active_template_ids", ids}, {"apply_instructions", apply}};
}

Json templates(std::initializer_list<Json> ids) {
  Json out = Json::array();
  for (const Json& id : ids) out.push_back({{"id", id}, {"name", "t"}});
  return out;
}

class InstructionSettingsTest : public CommandTest {
 protected:
  // The service: a template list, the settings it holds, and PUTs that store what they get and
  // answer it, unless `put_reply` says otherwise for the n-th PUT (0-based).
  void serve(Json template_list, Json held) {
    // Each serve() makes a new object and the routes keep their own shared pointers to it. Tests
    // can therefore read through held_ what the PUT route stored.
    held_ = std::make_shared<Json>(std::move(held));
    *puts_ = 0;
    put_replies_->clear();
    service_.route("GET", "/me/instruction-templates", Reply::json(template_list));
    service_.route("GET", "/me/instruction-settings",
                   [held = held_](const RecordedRequest&) { return Reply::json(*held); });
    service_.route("PUT", "/me/instruction-settings",
                   [held = held_, puts = puts_, replies = put_replies_](const RecordedRequest& r) {
                     const std::size_t n = (*puts)++;
                     // The count has already gone up, so an overridden PUT uses up its number too.
                     // Returning here leaves the held settings as they were, even when the
                     // override is a 200 reply.
                     if (const auto it = replies->find(n); it != replies->end()) return it->second;
                     *held = r.json().value();
                     return Reply::json(*held);
                   });
  }

  // Works after serve() because the route shares this map. The number counts PUTs since the last
  // serve(): when one read both cleans and pushes, 0 is the cleaning PUT and 1 is the push.
  void on_put(std::size_t n, Reply reply) { (*put_replies_)[n] = std::move(reply); }

  // Reads the service's request log, which serve() does not clear. A test that serves several
  // cases must call clear_requests() between them, or bodies from earlier cases show up here.
  std::vector<std::string> put_bodies() const {
    std::vector<std::string> out;
    for (const auto& r : service_.requests()) {
      if (r.method == "PUT") out.push_back(r.body);
    }
    return out;
  }

  std::string get() { return text(get_instruction_settings(state(), store_)); }
  std::string set(InstructionSettings s, bool mock = false) {
    return text(set_instruction_settings(state(mock), store_, s));
  }

  // Turns success and failure into one comparable string. The prefix "error: " is 7 characters
  // long, which is why tests pass substr(7) to error_type().
  static std::string text(const Result<json::OrderedJson>& result) {
    return result.ok() ? json::to_text(result.value()) : "error: " + result.error();
  }

  // Null until serve() has run, so a test may look through it only after that.
  std::shared_ptr<Json> held_;
  std::shared_ptr<std::atomic<std::size_t>> puts_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::map<std::size_t, Reply>> put_replies_ =
      std::make_shared<std::map<std::size_t, Reply>>();
};

TEST(InstructionSettingsRecord, ReadsStrictlyAndWritesApplyFirst) {
  // Commands answer with apply_instructions first, whereas the PUT bodies compared in this file
  // have active_template_ids first. Both are compared as text, so the two orders must not be mixed
  // up.
  EXPECT_EQ(json::to_text(to_json(InstructionSettings{true, {3, 1}})),
            R"({"apply_instructions":true,"active_template_ids":[3,1]})");
  // Key order does not matter and the unknown key x is ignored. The largest unsigned 64-bit id
  // must come through exactly, which a detour through a double would not allow.
  EXPECT_EQ(instruction_settings_from_json(Json::parse(
                R"({"active_template_ids":[18446744073709551615,0],"apply_instructions":false,"x":1})")),
            (InstructionSettings{false, {UINT64_MAX, 0}}));

  struct Case {
    const char* text;
    const char* message;
  };
  // 42.0 and 1e3 are whole in value, but JSON parsing holds them as floating point and the reader
  // goes by the type. One bad id fails the whole record here, whereas the local settings reader
  // skips it.
  const Case bad[] = {
      {R"({"apply_instructions":true})", "missing field `active_template_ids`"},
      {R"({"active_template_ids":[]})", "missing field `apply_instructions`"},
      {R"({"apply_instructions":null,"active_template_ids":[]})", "expected a boolean"},
      {R"({"apply_instructions":"true","active_template_ids":[]})", "expected a boolean"},
      {R"({"apply_instructions":true,"active_template_ids":[-1]})", "expected u64"},
      {R"({"apply_instructions":true,"active_template_ids":[42.0]})", "expected u64"},
      {R"({"apply_instructions":true,"active_template_ids":[1e3]})", "expected u64"},
      {R"({"apply_instructions":true,"active_template_ids":["7"]})", "expected u64"},
      {R"({"apply_instructions":true,"active_template_ids":7})", "expected a sequence"},
      {R"("settings")", "InstructionSettings"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.text);
    // The exception is caught by hand so that two parts of its message can be checked, the
    // record's name and the cause. ADD_FAILURE is reached only if nothing was thrown.
    try {
      (void)instruction_settings_from_json(Json::parse(c.text));
      ADD_FAILURE() << "accepted";
    } catch (const json::JsonError& e) {
      EXPECT_THAT(e.what(), HasSubstr("InstructionSettings"));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(FilterActiveTemplateIds, KeepsKnownIdsOnceInOrderUpToFive) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> active;
    Json list;
    std::vector<std::uint64_t> kept;
  };
  // An unknown id takes none of the five places: from 9, 1, 2, 3, 4, 5, 6 the 9 is dropped, 1 to 5
  // are kept, and 6 is left out although the list has it. A list entry counts only if its id is a
  // non-negative integer, so with "7", -1, 2.0 and 1 in the list, just 1 survives from 7, 1, 2.
  const Case cases[] = {
      {"repeats dropped", {7, 7, 3}, templates({3, 7}), {7, 3}},
      {"first five of seven", {1, 2, 3, 4, 5, 6, 7}, templates({1, 2, 3, 4, 5, 6, 7}), {1, 2, 3, 4, 5}},
      {"five kept stops the walk", {9, 1, 2, 3, 4, 5, 6}, templates({1, 2, 3, 4, 5, 6}), {1, 2, 3, 4, 5}},
      {"empty list drops all", {1, 2}, Json::array(), {}},
      {"string, negative and float ids unknown",
       {7, 1, 2},
       Json::array({{{"id", "7"}}, {{"id", -1}}, {{"id", 2.0}}, {{"id", 1}}}),
       {1}},
      {"non-objects and missing ids add nothing",
       {1, 2},
       Json::array({1, "2", Json::array({2}), {{"name", "x"}}, {{"id", 2}}}),
       {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Filtering must pass the apply flag through unchanged, even when no id is left.
    for (const bool apply : {true, false}) {
      const auto out = filter_active_template_ids({apply, c.active}, c.list.get<std::vector<Json>>());
      EXPECT_EQ(out.active_template_ids, c.kept);
      EXPECT_EQ(out.apply_instructions, apply);
    }
  }
}

TEST_F(InstructionSettingsTest, LocalSettingsSkipWhatIsNotANonNegativeInteger) {
  // A string is not converted to a boolean, so this reads as false.
  store_.put(kInstructionApplyKey, "true");
  // Of these six entries only the two 5s are kept. The repeat stays because dropping duplicates is
  // left to the filter.
  store_.put(kInstructionActiveTemplateIdsKey, Json::array({-1, "x", 5, 5, 2.0, nullptr}));
  EXPECT_EQ(load_local_instruction_settings(store_), (InstructionSettings{false, {5, 5}}));
  store_.put(kInstructionApplyKey, true);
  // An object in place of the array gives no ids, and the apply flag is still read.
  store_.put(kInstructionActiveTemplateIdsKey, {{"a", 1}});
  EXPECT_EQ(load_local_instruction_settings(store_), (InstructionSettings{true, {}}));
  // The keys put above are still there, but a store that cannot be opened reads as the defaults
  // and not as an error.
  store_.open_error = "cannot open store";
  EXPECT_EQ(load_local_instruction_settings(store_), (InstructionSettings{false, {}}));
}

TEST_F(InstructionSettingsTest, CleaningWritesBackAndAnswersThePutsReplyUncleaned) {
  // With the flag set the local settings play no part, so the one PUT seen below can only come
  // from cleaning.
  store_.put(kInstructionSettingsMigratedKey, true);
  serve(templates({3, 7}), settings_json(true, {7, 7, 3}));
  // Id 100 is not in the template list. Seeing it in the result shows that the PUT's reply is
  // returned without a second cleaning.
  on_put(0, Reply::json(settings_json(true, {7, 3, 100})));
  EXPECT_EQ(get(), R"({"apply_instructions":true,"active_template_ids":[7,3,100]})");
  EXPECT_THAT(put_bodies(), ElementsAre(R"({"active_template_ids":[7,3],"apply_instructions":true})"));
}

TEST_F(InstructionSettingsTest, CleaningCases) {
  struct Case {
    const char* name;
    Json list;
    Json held;
    std::vector<std::string> puts;
  };
  // In the last case the ids 2, 1 are in another order than the template list, yet nothing is
  // sent: cleaning keeps the order of the settings, so they come out equal to what went in.
  const Case cases[] = {
      {"seven valid ids: five kept",
       templates({1, 2, 3, 4, 5, 6, 7}),
       settings_json(false, {1, 2, 3, 4, 5, 6, 7}),
       {R"({"active_template_ids":[1,2,3,4,5],"apply_instructions":false})"}},
      {"empty template list",
       Json::array(),
       settings_json(true, {4}),
       {R"({"active_template_ids":[],"apply_instructions":true})"}},
      {"string id names no template",
       Json::array({{{"id", "7"}}}),
       settings_json(false, {7}),
       {R"({"active_template_ids":[],"apply_instructions":false})"}},
      {"already clean", templates({1, 2}), settings_json(true, {2, 1}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Routes and recorded requests outlast a case, and without this the PUTs of earlier cases
    // would be counted again.
    service_.clear_requests();
    service_.clear_routes();
    store_.put(kInstructionSettingsMigratedKey, true);
    serve(c.list, c.held);
    const int saves_before = store_.saves();
    const std::string result = get();
    EXPECT_EQ(put_bodies(), c.puts);
    // What the service holds at the end is also what it answered last, with or without a PUT, so
    // the expected result is built from it.
    EXPECT_EQ(result, json::to_text(to_json(instruction_settings_from_json(*held_))));
    EXPECT_EQ(store_.saves(), saves_before);  // the flag was already set
  }
}

TEST_F(InstructionSettingsTest, FlagSetMeansTheLocalKeysAreNotRead) {
  store_.put(kInstructionSettingsMigratedKey, true);
  store_.put(kInstructionApplyKey, true);
  store_.put(kInstructionActiveTemplateIdsKey, {1});
  // The service holds nothing and the local side applies instructions, which would cause a push if
  // the flag were not set.
  serve(templates({1}), settings_json(false, {}));
  EXPECT_EQ(get(), R"({"apply_instructions":false,"active_template_ids":[]})");
  EXPECT_TRUE(put_bodies().empty());
  // The put() calls above do not count as saves, so zero means that the read wrote nothing.
  EXPECT_EQ(store_.saves(), 0);
}

TEST_F(InstructionSettingsTest, OneTimePushOfTheLocalSettings) {
  struct Case {
    const char* name;
    std::optional<Json> flag;
    Json local_apply;
    Json local_ids;
    Json held;
    std::vector<std::string> puts;
    const char* result;
  };
  // A push needs three things: a flag that is not the boolean true, service settings that neither
  // apply nor hold ids, and local settings that still say something after cleaning. The list
  // served has 40 and 41, so local ids 12, 40 are pushed as 40 alone, while a lone 12 leaves
  // nothing to push. A flag of false or of the string "true" counts as not set.
  const Case cases[] = {
      {"local apply only",
       std::nullopt,
       true,
       nullptr,
       settings_json(false, {}),
       {R"({"active_template_ids":[],"apply_instructions":true})"},
       R"({"apply_instructions":true,"active_template_ids":[]})"},
      {"local ids cleaned before the push",
       std::nullopt,
       false,
       {12, 40},
       settings_json(false, {}),
       {R"({"active_template_ids":[40],"apply_instructions":false})"},
       R"({"apply_instructions":false,"active_template_ids":[40]})"},
      {"service applies: no push",
       std::nullopt,
       true,
       {40},
       settings_json(true, {}),
       {},
       R"({"apply_instructions":true,"active_template_ids":[]})"},
      {"service holds ids: no push",
       Json(false),
       true,
       {40},
       settings_json(false, {40}),
       {},
       R"({"apply_instructions":false,"active_template_ids":[40]})"},
      {"nothing local: no push",
       Json("true"),
       nullptr,
       nullptr,
       settings_json(false, {}),
       {},
       R"({"apply_instructions":false,"active_template_ids":[]})"},
      {"local ids all unknown: no push",
       std::nullopt,
       false,
       {12},
       settings_json(false, {}),
       {},
       R"({"apply_instructions":false,"active_template_ids":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own store, because the flag saved by one case would stop the push in the
    // next.
    MemoryStore store;
    if (c.flag) store.put(kInstructionSettingsMigratedKey, *c.flag);
    if (!c.local_apply.is_null()) store.put(kInstructionApplyKey, c.local_apply);
    if (!c.local_ids.is_null()) store.put(kInstructionActiveTemplateIdsKey, c.local_ids);
    service_.clear_requests();
    service_.clear_routes();
    serve(templates({40, 41}), c.held);
    EXPECT_EQ(text(get_instruction_settings(state(), store)), c.result);
    EXPECT_EQ(put_bodies(), c.puts);
    // The flag is set whether or not anything was pushed, so the question is settled after one
    // successful read.
    EXPECT_EQ(store.value(kInstructionSettingsMigratedKey), Json(true));
    // The push never writes the local keys back.
    EXPECT_EQ(store.value(kInstructionApplyKey).value_or(nullptr), c.local_apply);
  }
}

TEST_F(InstructionSettingsTest, PartialFailuresOfGet) {
  const std::string conflict = R"({"message":"no","request_id":null,"status":409,"type":"backend_response"})";
  {
    SCOPED_TRACE("template list fails: the settings are not fetched");
    serve(templates({1}), settings_json(true, {1}));
    service_.route("GET", "/me/instruction-templates", Reply::json({{"detail", "no"}}, 409));
    // The capture belongs to this block, so index 0 is the first line logged by the call below.
    LogCapture log;
    EXPECT_EQ(get(), "error: " + conflict);
    EXPECT_EQ(service_.request_count(), 1u);
    // The length in the log line is that of the body {"detail":"no"}, 15 bytes.
    EXPECT_THAT(log.messages("app_lib::backend")[0],
                HasSubstr("Backend list_instruction_templates failed status=409 Conflict body_len=15"));
  }
  {
    SCOPED_TRACE("template list not an array");
    // Only the requests are cleared. The settings route from the block above is still in place, so
    // a count of 1 shows that it was not asked.
    service_.clear_requests();
    service_.route("GET", "/me/instruction-templates", Reply::json({{"items", Json::array()}}));
    const std::string result = get();
    EXPECT_EQ(error_type(result.substr(7)), "request_error");
    EXPECT_EQ(service_.request_count(), 1u);
  }
  {
    SCOPED_TRACE("settings GET fails, and logs its line");
    service_.clear_requests();
    serve(templates({1}), settings_json(true, {1}));
    service_.route("GET", "/me/instruction-settings", Reply::text("nope", 503));
    LogCapture log;
    EXPECT_EQ(error_type(get().substr(7)), "backend_response");
    EXPECT_THAT(
        log.messages("app_lib::backend")[0],
        HasSubstr("Backend get_instruction_settings failed status=503 Service Unavailable body_len=4"));
  }
  {
    SCOPED_TRACE("settings reply is no InstructionSettings: the reader's message, plain");
    serve(templates({1}), Json{{"apply_instructions", true}});
    const std::string result = get();
    // A template list of the wrong shape gives a request_error, but this reply is JSON that fails
    // in the settings reader, whose message is passed on without a JSON envelope.
    EXPECT_EQ(error_type(result.substr(7)), "plain");
    EXPECT_THAT(result, HasSubstr("InstructionSettings: missing field `active_template_ids`"));
  }
  {
    SCOPED_TRACE("cleaning PUT fails: the flag is not touched");
    MemoryStore store;
    service_.clear_requests();
    // Id 2 is not in the list, so the read has to send a cleaning PUT, and that is the one refused
    // below.
    serve(templates({1}), settings_json(true, {1, 2}));
    on_put(0, Reply::json({{"detail", "no"}}, 409));
    LogCapture log;
    EXPECT_EQ(text(get_instruction_settings(state(), store)), "error: " + conflict);
    EXPECT_FALSE(store.value(kInstructionSettingsMigratedKey));
    EXPECT_THAT(log.messages("app_lib::backend")[0],
                HasSubstr("Backend set_instruction_settings failed status=409 Conflict"));
  }
}

TEST_F(InstructionSettingsTest, PushFailureLeavesTheCleanedSettingsOnTheServiceAndTheFlagUnset) {
  store_.put(kInstructionApplyKey, true);
  // One read needs two PUTs here. Dropping the unknown 99 leaves the service with empty settings
  // that do not apply, and the local apply flag then calls for the push, which is PUT number 1.
  serve(templates({1}), settings_json(false, {99}));
  on_put(1, Reply::json({{"detail", "no"}}, 409));
  EXPECT_EQ(error_type(get().substr(7)), "backend_response");
  EXPECT_THAT(put_bodies(), ElementsAre(R"({"active_template_ids":[],"apply_instructions":false})",
                                        R"({"active_template_ids":[],"apply_instructions":true})"));
  // The refused push changed nothing, so the service still holds what the cleaning PUT stored.
  EXPECT_EQ(*held_, settings_json(false, {}));
  EXPECT_FALSE(store_.value(kInstructionSettingsMigratedKey));
  // The next call tries the push again.
  put_replies_->clear();
  // The held settings are clean by now, so this call sends just the push.
  EXPECT_EQ(get(), R"({"apply_instructions":true,"active_template_ids":[]})");
  EXPECT_EQ(store_.value(kInstructionSettingsMigratedKey), Json(true));
}

TEST_F(InstructionSettingsTest, AFlagThatCannotBeSavedFailsAfterThePuts) {
  store_.put(kInstructionApplyKey, true);
  store_.save_error = "settings store: cannot write file: disk full";
  serve(templates({1}), settings_json(false, {}));
  EXPECT_EQ(get(), "error: settings store: cannot write file: disk full");
  // The push comes before the flag, so a failed save is reported although the service has already
  // taken the new settings.
  EXPECT_EQ(put_bodies().size(), 1u);
  EXPECT_EQ(*held_, settings_json(true, {}));

  // A store that cannot be opened reads no flag and no local settings, and then cannot set the flag.
  store_.save_error.reset();
  store_.open_error = "settings store: unreadable";
  // The service applies instructions since the push above, so nothing more is sent and the PUT
  // count stays at 1. The call still fails, because it ends by setting the flag.
  EXPECT_EQ(get(), "error: settings store: unreadable");
  EXPECT_EQ(put_bodies().size(), 1u);
}

TEST_F(InstructionSettingsTest, SetSendsTheSettingsAsGivenThenSetsTheFlag) {
  store_.put(kInstructionApplyKey, false);
  serve(templates({1}), settings_json(false, {}));
  // The reply differs from what is sent, to show that the result is the service's answer and not
  // an echo of the argument.
  on_put(0, Reply::json(settings_json(true, {1})));
  // Repeats, unknown ids and more than five ids all go out untouched, since cleaning belongs to
  // the read.
  EXPECT_EQ(set({true, {1, 1, 2, 3, 4, 5, 6}}), R"({"apply_instructions":true,"active_template_ids":[1]})");
  EXPECT_THAT(put_bodies(),
              ElementsAre(R"({"active_template_ids":[1,1,2,3,4,5,6],"apply_instructions":true})"));
  EXPECT_EQ(service_.request_count(), 1u);  // no template list
  EXPECT_EQ(store_.value(kInstructionSettingsMigratedKey), Json(true));
  EXPECT_EQ(store_.value(kInstructionApplyKey), Json(false));  // local keys untouched
  EXPECT_FALSE(store_.value(kInstructionActiveTemplateIdsKey));
}

TEST_F(InstructionSettingsTest, SetFailures) {
  serve(templates({1}), settings_json(false, {}));
  on_put(0, Reply::json({{"detail", "no"}}, 422));
  EXPECT_EQ(error_type(set({true, {1}}).substr(7)), "backend_response");
  EXPECT_FALSE(store_.value(kInstructionSettingsMigratedKey));

  // The refused PUT above was number 0, so this is number 1. A 200 reply that cannot be read as
  // settings must also leave the flag unset.
  on_put(1, Reply::json({{"apply_instructions", true}}));
  EXPECT_THAT(set({true, {1}}), HasSubstr("error: InstructionSettings: missing field `active_template_ids`"));
  EXPECT_FALSE(store_.value(kInstructionSettingsMigratedKey));

  store_.save_error = "disk full";
  // PUT number 2 has no override, so the service stores it before the save of the flag fails.
  EXPECT_EQ(set({true, {1}}), "error: disk full");
  EXPECT_EQ(*held_, settings_json(true, {1}));  // the service holds the new settings all the same
}

TEST_F(InstructionSettingsTest, TheMockBackEndWorksOnTheStore) {
  // The mock calls below must work without the lock, so it is poisoned first.
  poison(backend_);
  // Six copies of the same id show that the mock neither drops repeats, nor stops at five, nor
  // looks for a template.
  EXPECT_EQ(set({true, {9, 9, 9, 9, 9, 9}}, /*mock=*/true),
            R"({"apply_instructions":true,"active_template_ids":[9,9,9,9,9,9]})");
  EXPECT_EQ(store_.value(kInstructionActiveTemplateIdsKey), Json::array({9, 9, 9, 9, 9, 9}));
  // The mock writes the local keys but not the flag, so a later read from the real service would
  // still consider pushing them.
  EXPECT_FALSE(store_.value(kInstructionSettingsMigratedKey));
  EXPECT_EQ(text(get_instruction_settings(state(/*mock=*/true), store_)),
            R"({"apply_instructions":true,"active_template_ids":[9,9,9,9,9,9]})");

  // Mock reads go through the lenient local reader: -1 and "a" are skipped, and both 5s stay.
  store_.put(kInstructionActiveTemplateIdsKey, Json::array({-1, "a", 5, 5}));
  EXPECT_EQ(text(get_instruction_settings(state(true), store_)),
            R"({"apply_instructions":true,"active_template_ids":[5,5]})");

  store_.save_error = "disk full";
  // A mock set reports a store that cannot be saved, and further down one that cannot be opened,
  // with the store's own message.
  EXPECT_EQ(set({false, {}}, true), "error: disk full");
  store_.save_error.reset();
  store_.open_error = "unreadable";
  EXPECT_EQ(set({false, {}}, true), "error: unreadable");
  // Reading cannot fail: an unopenable store reads as nothing applied.
  EXPECT_EQ(text(get_instruction_settings(state(true), store_)),
            R"({"apply_instructions":false,"active_template_ids":[]})");
  EXPECT_EQ(service_.request_count(), 0u);
}

}  // namespace
}  // namespace vellorand::backend
