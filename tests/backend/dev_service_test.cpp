// The commands against the dev service's in-memory endpoints, as the default run uses them.
#include "fake_service/dev_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/account.h"
#include "backend/bug_report_upload.h"
#include "backend/command_fixture.h"
#include "backend/content.h"
#include "backend/dictation_macros.h"
#include "backend/feedback.h"
#include "backend/instruction_settings.h"
#include "backend/instruction_templates.h"
#include "base/ids.h"
#include "support/temp_dir.h"

namespace vellorand::backend {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = json::Json;

// Runs the backend commands against dev routes that keep state, so what one call creates, later
// calls can list, change and delete. The constructor installs the routes before a test body
// starts, and within a test the steps build on each other and cannot be reordered freely. Ids of
// existing entries are taken from earlier replies, while the literal ids stand for entries that
// must not exist.
class DevServiceCommands : public CommandTest {
 protected:
  DevServiceCommands() { fake_service::install_dev_routes(service_); }

  // Goes through the list command, so the ids come back in the order in which that command lists
  // them.
  std::vector<std::uint64_t> template_ids() {
    std::vector<std::uint64_t> ids;
    const auto listed = backend_list_instruction_templates(state());
    for (const Json& t : listed.value()) ids.push_back(t["id"].get<std::uint64_t>());
    return ids;
  }
};

TEST_F(DevServiceCommands, TemplatesAndSettings) {
  const auto seeded = template_ids();
  // The first seeded id is used further down, so an empty list has to stop the test here.
  ASSERT_FALSE(seeded.empty());
  const auto created = backend_create_instruction_template(state(), "Bref", "personal", "Sois bref.");
  ASSERT_TRUE(created.ok()) << created.error();
  const auto id = created.value()["id"].get<std::uint64_t>();
  EXPECT_EQ(backend_update_instruction_template(state(), id, std::nullopt, std::nullopt, "Très bref.")
                .value()["content"],
            "Très bref.");
  // The dev-4 in the expected text matches this being the fourth command of the test, after one
  // list, one create and one update. A command added above it means checking this text again.
  EXPECT_EQ(
      backend_update_instruction_template(state(), 999999, "x", std::nullopt, std::nullopt).error(),
      R"({"message":"Instruction template not found","request_id":"dev-4","status":404,"type":"backend_response"})");

  // The new id is put before the seeded one, and the read below must return them in that same
  // order.
  ASSERT_TRUE(set_instruction_settings(state(), store_, {true, {id, seeded[0]}}).ok());
  EXPECT_EQ(json::to_text(get_instruction_settings(state(), store_).value()),
            "{\"apply_instructions\":true,\"active_template_ids\":[" + std::to_string(id) + "," +
                std::to_string(seeded[0]) + "]}");
  // A deleted template drops out of the active ids on the next read.
  EXPECT_EQ(backend_delete_instruction_template(state(), id).value()["status"], "inactive");
  EXPECT_EQ(json::to_text(get_instruction_settings(state(), store_).value()),
            "{\"apply_instructions\":true,\"active_template_ids\":[" + std::to_string(seeded[0]) + "]}");
  // The set call has already set this flag, so neither read above had local settings to push.
  EXPECT_EQ(store_.value(kInstructionSettingsMigratedKey), Json(true));
}

TEST_F(DevServiceCommands, Macros) {
  const auto listed = backend_list_dictation_macros(state()).value();
  ASSERT_FALSE(listed.empty());
  const auto created =
      backend_create_dictation_macro(state(), "Adresse", {"mon adresse"}, "12 rue des Lilas", std::nullopt)
          .value();
  // The last argument was left out at creation and the macro comes back enabled. The update below
  // passes only that argument, to turn it off.
  EXPECT_EQ(created["enabled"], true);
  const auto id = created["id"].get<std::int64_t>();
  EXPECT_EQ(backend_update_dictation_macro(state(), id, std::nullopt, std::nullopt, std::nullopt, false)
                .value()["enabled"],
            false);
  // One more than the list taken before the create, so the update changed the macro in place and
  // did not add a second one.
  EXPECT_EQ(backend_list_dictation_macros(state()).value().size(), listed.size() + 1);
  EXPECT_EQ(backend_delete_dictation_macro(state(), id).value()["status"], "deleted");
  // Macro ids are signed, so -7 can be sent, and the error type shows that the refusal is the
  // service's reply.
  EXPECT_EQ(error_type(backend_delete_dictation_macro(state(), -7).error()), "backend_response");
  const auto suggestion = backend_suggest_dictation_macro(state(), "Bonjour {nom}, merci").value();
  EXPECT_EQ(suggestion["content"], "Bonjour {nom}, merci");
  // The name inside the braces becomes a variable, while the content keeps its braces.
  EXPECT_EQ(suggestion["variables"], Json::array({"nom"}));
  EXPECT_TRUE(suggestion["triggers"].is_array());
}

TEST_F(DevServiceCommands, ContentFeedItemAndAsset) {
  const auto feed = backend_content_feed(state(), "desktop", "fr").value();
  // A help article and a news item, each with its own asset.
  ASSERT_EQ(feed["items"].size(), 2u);
  // Follows the chain a client would: the feed gives a slug, the slug gives an item, and the item
  // gives the asset id that is exchanged for a URL.
  for (const auto& entry : feed["items"]) {
    const std::string slug = entry["slug"];
    const auto item = backend_content_item(state(), slug, "desktop", "fr").value();
    EXPECT_EQ(item["locale"], "fr");
    ASSERT_EQ(item["assets"].size(), 1u) << slug;
    const std::string asset = item["assets"][0]["id"];
    const auto access = backend_content_asset_access(state(), asset, "desktop").value();
    EXPECT_THAT(access["url"].get<std::string>(), StartsWith("http://127.0.0.1:"));
  }
  EXPECT_EQ(error_type(backend_content_item(state(), "no-such-item", "desktop", "fr").error()),
            "backend_response");
}

TEST_F(DevServiceCommands, FeedbackAccountAndBugReport) {
  const auto feedback =
      backend_generate_feedback_instruction(state(), "Dupond", "Dupont", "Nom propre").value();
  EXPECT_THAT(feedback["suggested_instruction_content"].get<std::string>(), HasSubstr("Dupont"));
  EXPECT_TRUE(feedback["suggested_instruction_title"].is_string());

  EXPECT_EQ(
      request_account_login_code(service_.base_url(), "ana@example.org", "Desk", "windows").value()["status"],
      "sent");
  EXPECT_EQ(
      request_account_login_code(service_.base_url(), "not-an-email", std::nullopt, std::nullopt).error(),
      "Adresse e-mail invalide");
  // The calls after this one still succeed with the same state, so revoking must not make the dev
  // service refuse them.
  EXPECT_EQ(revoke_current_device_token(state()).value()["status"], "revoked");
  const auto first = create_remote_dictation_listener_ticket(state()).value();
  // Two requests in a row must give two different tickets.
  EXPECT_NE(create_remote_dictation_listener_ticket(state()).value(), first);

  testing::TempDir dir;
  // The content is just the signature that opens a zip file, which is enough for this upload to be
  // accepted. The directory is passed to the command along with the path.
  const auto zip = dir.write("vellorand-bug-report-" + ids::new_uuid_v4() + ".zip", "PK\x03\x04");
  const auto uploaded =
      backend_upload_bug_report(state(), zip.string(), "r-42", "Plantage", dir.path()).value();
  EXPECT_EQ(uploaded["reportId"], "r-42");
  EXPECT_EQ(uploaded["status"], "received");
  EXPECT_TRUE(uploaded["receivedAt"].is_string());
}

}  // namespace
}  // namespace vellorand::backend
