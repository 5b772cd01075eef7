#include "backend/service_commands.h"

#include "backend/account.h"
#include "backend/content.h"
#include "backend/dictation_macros.h"
#include "backend/feedback.h"
#include "backend/instruction_templates.h"
#include "backend/service_info.h"
#include "backend/text_action.h"

namespace vellorand::backend {

using command_registry::CommandArgs;
using command_registry::CommandContext;
using command_registry::reply;

void register_service_commands(command_registry::Registrar& r,
                               const command_registry::Reach<ServiceCommandState>& service) {
  r.with(service, "backend_list_profiles",
         [](ServiceCommandState& s, const CommandArgs&) { return reply(backend_list_profiles(s)); });
  r.with(service, "backend_get_default_dictation_profile", [](ServiceCommandState& s, const CommandArgs&) {
    return reply(backend_get_default_dictation_profile(s));
  });
  r.with(service, "backend_health_check",
         [](ServiceCommandState& s, const CommandArgs&) { return reply(backend_health_check(s)); });
  r.with(service, "backend_get_version",
         [](ServiceCommandState& s, const CommandArgs&) { return reply(backend_get_version(s)); });
  r.plain("backend_get_version_for_url", [](const CommandContext&, const CommandArgs& a) {
    return reply(backend_get_version_for_url(a.string("baseUrl")));
  });
  r.with(service, "backend_run_text_action", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(backend_run_text_action(s, a.u64("profileId"), a.string("text")));
  });
  r.with(service, "backend_list_instruction_templates", [](ServiceCommandState& s, const CommandArgs&) {
    return reply(backend_list_instruction_templates(s));
  });
  r.with(service, "backend_create_instruction_template", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(
        backend_create_instruction_template(s, a.string("name"), a.string("scope"), a.string("content")));
  });
  r.with(service, "backend_update_instruction_template", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(backend_update_instruction_template(s, a.u64("templateId"), a.opt_string("name"),
                                                     a.opt_string("scope"), a.opt_string("content")));
  });
  r.with(service, "backend_delete_instruction_template", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(backend_delete_instruction_template(s, a.u64("templateId")));
  });
  r.with(service, "backend_list_dictation_macros",
         [](ServiceCommandState& s, const CommandArgs&) { return reply(backend_list_dictation_macros(s)); });
  r.with(service, "backend_create_dictation_macro", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(backend_create_dictation_macro(s, a.string("name"), a.strings("triggers"),
                                                a.string("content"), a.opt_bool("enabled")));
  });
  r.with(service, "backend_update_dictation_macro", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(backend_update_dictation_macro(s, a.i64("macroId"), a.opt_string("name"),
                                                a.opt_strings("triggers"), a.opt_string("content"),
                                                a.opt_bool("enabled")));
  });
  r.with(service, "backend_delete_dictation_macro", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(backend_delete_dictation_macro(s, a.i64("macroId")));
  });
  r.with(service, "backend_suggest_dictation_macro", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(backend_suggest_dictation_macro(s, a.string("text")));
  });
  r.with(service, "backend_content_feed", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(backend_content_feed(s, a.string("channel"), a.string("locale")));
  });
  r.with(service, "backend_content_item", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(backend_content_item(s, a.string("slug"), a.string("channel"), a.string("locale")));
  });
  r.with(service, "backend_content_asset_access", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(backend_content_asset_access(s, a.string("assetId"), a.string("channel")));
  });
  r.with(service, "backend_generate_feedback_instruction", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(backend_generate_feedback_instruction(s, a.opt_string("originalTextSnippet"),
                                                       a.opt_string("correctedText"),
                                                       a.string("userCorrectionComment")));
  });
  r.plain("request_account_login_code", [](const CommandContext&, const CommandArgs& a) {
    return reply(request_account_login_code(a.string("baseUrl"), a.string("email"),
                                            a.opt_string("deviceLabel"), a.opt_string("platform")));
  });
  r.with(service, "revoke_current_device_token",
         [](ServiceCommandState& s, const CommandArgs&) { return reply(revoke_current_device_token(s)); });
  r.with(service, "create_remote_dictation_listener_ticket", [](ServiceCommandState& s, const CommandArgs&) {
    return reply(create_remote_dictation_listener_ticket(s));
  });
}

}  // namespace vellorand::backend
