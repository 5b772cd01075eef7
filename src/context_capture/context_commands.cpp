#include "context_capture/context_commands.h"

#include "context_capture/context_snapshot.h"
#include "context_capture/context_vocabulary_commands.h"
#include "context_capture/document_scan.h"

namespace vellorand::context_capture {

using backend::ServiceCommandState;
using command_registry::CommandArgs;
using command_registry::CommandResult;
using command_registry::reply;
using Session = ContextSessionCommandState;

void register_context_commands(command_registry::Registrar& r, const DesktopAccess& access,
                               const command_registry::Reach<backend::ServiceCommandState>& service,
                               const command_registry::Reach<ContextSessionCommandState>& session,
                               const command_registry::Reach<CaptureCommandView>& capture) {
  r.with(service, "get_context_vocabulary",
         [](ServiceCommandState& s, const CommandArgs&) { return reply(get_context_vocabulary(s)); });
  r.with(service, "set_context_settings", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(set_context_settings(s, a.boolean("enabled"), a.string("mode")));
  });
  r.with(service, "add_context_terms", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(add_context_terms(s, a.strings("values"), a.string("kind")));
  });
  r.with(service, "set_context_term_status", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(set_context_term_status(s, a.strings("ids"), a.string("status")));
  });
  r.with(service, "delete_context_term", [](ServiceCommandState& s, const CommandArgs& a) {
    return reply(delete_context_term(s, a.string("termId")));
  });

  r.with(session, "get_dictation_context_session",
         [](Session& s, const CommandArgs&) -> CommandResult { return get_dictation_context_session(s); });
  r.with(session, "refresh_dictation_context_session",
         [](Session& s, const CommandArgs&) { return reply(refresh_dictation_context_session(s)); });
  r.with(session, "add_dictation_context_terms", [](Session& s, const CommandArgs& a) {
    return reply(add_dictation_context_terms(s, a.strings("values"), a.string("scope")));
  });
  r.with(session, "delete_dictation_permanent_context_term", [](Session& s, const CommandArgs& a) {
    return reply(delete_dictation_permanent_context_term(s, a.string("termId")));
  });
  r.with(session, "set_dictation_context_term_status", [](Session& s, const CommandArgs& a) {
    return reply(set_dictation_context_term_status(s, a.strings("ids"), a.string("status")));
  });

  r.with(capture, "debug_capture_context_snapshot", [access](CaptureCommandView& v, const CommandArgs&) {
    return reply(debug_capture_context_snapshot(access, v.clock, v.remembered_target, v.app_version));
  });
  r.with(capture, "debug_capture_document_scan", [access](CaptureCommandView& v, const CommandArgs&) {
    return reply(debug_capture_document_scan(access, v.clock, v.remembered_target));
  });
}

}  // namespace vellorand::context_capture
