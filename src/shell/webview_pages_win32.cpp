#include "shell/webview_pages_win32.h"

namespace vellorand::shell {

webview2::ResourceReply serve_webview_page(const AssetTable& table, const std::string& csp,
                                           const PageAddresses& addresses, const std::string& label,
                                           const webview2::ResourceRequest& request) {
  const auto cookie = request.header("Cookie");
  const auto language = request.header("Accept-Language");
  const auto answer = serve_asset(table, csp, addresses, {request.path, label, cookie, language, ""});
  webview2::ResourceReply reply;
  reply.status = answer.status;
  reply.content_type = answer.content_type;
  reply.headers = answer.headers;
  reply.body = std::string(answer.body);
  return reply;
}

}  // namespace vellorand::shell
