// The program's pages inside WebView2: the host's resource requests answered from the embedded asset table
// as the loopback bridge answers them (serve_asset), for the window the web view belongs to.
#pragma once

#include <string>

#include "shell/embedded_assets.h"
#include "webview2/webview_host_win32.h"

namespace vellorand::shell {

// `label` is the host's own window, never the page's query: a page cannot ask for another window's
// document. The bytes go decoded: a response made by the host is not one the runtime decompresses.
webview2::ResourceReply serve_webview_page(const AssetTable& table, const std::string& csp,
                                           const PageAddresses& addresses, const std::string& label,
                                           const webview2::ResourceRequest& request);

}  // namespace vellorand::shell
