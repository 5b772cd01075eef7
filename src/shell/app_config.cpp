/*
 * Assembles the application's fixed configuration from literals, the release identity and the
 * build's production address. The address is cut down to a host and its parent domain, from which
 * build_csp writes the content-security policy. app_config builds the structure on its first call
 * and keeps it for the life of the process; app_config_json turns that same structure into text,
 * also once. Both return references to function-local statics, whose initialization C++ makes safe
 * across threads.
 */
#include "shell/app_config.h"

#include <build_info.h>

#include <sstream>

#include "shell/release_identity.h"

namespace vellorand::shell {

namespace {

// "https://api.vellorand.example/x" -> "api.vellorand.example"
std::string host_of(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of(":/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Drops the first label, so "api.vellorand.example" gives "vellorand.example". A host without a
// dot is returned whole.
std::string parent_domain(const std::string& host) {
  auto dot = host.find('.');
  return dot == std::string::npos ? host : host.substr(dot + 1);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

AppConfig make_config() {
  AppConfig c;
  c.identifier = "com.vellorand.desktop";
  c.product_name = "Vellorand";
  c.version = std::string(release_identity().version);
  c.package_name = "Vellorand";
  c.authors = "Vellorand";
  c.description = "Vellorand Desktop v2";
  c.internal_package_name = "app";
  c.short_description = "Vellorand Desktop";
  c.long_description = "Vellorand Desktop is a dictation and transcription client for Vellorand.";

  WindowConfig main;
  main.label = kMainLabel;
  main.title = "Vellorand";
  main.width = 1080;
  main.height = 720;
  main.min_width = 940;
  main.min_height = 620;
  main.center = true;
  main.resizable = true;
  main.fullscreen = false;

  WindowConfig badge;
  badge.label = kBadgeLabel;
  badge.title = "Vellorand Badge";
  badge.width = 220;
  badge.height = 60;
  badge.resizable = false;
  badge.fullscreen = false;
  badge.decorations = false;
  badge.transparent = true;
  badge.always_on_top = true;
  badge.shadow = false;
  badge.skip_taskbar = true;

  // The windows are copied here, so a field set on main or badge below this line would not reach
  // the configuration.
  c.windows = {main, badge};
  c.csp = build_csp(build_info::kProductionUrl);
  c.updater.pubkey = std::string(release_identity().update_public_key);
  // The path brings its own leading slash and is joined to the release host as it stands.
  c.updater.endpoints = {std::string(release_identity().release_host) + "/vellorand/updates/stable.json"};
  c.updater.windows_install_mode = "passive";
  c.dev_url = "http://localhost:" + std::to_string(kDevServerPort);
  return c;
}

// Leaves out optional properties instead of writing their ordinary value: decorations and shadow
// appear only when false, centering, transparency, always-on-top and skip-taskbar only when true.
// The badge therefore gets all of these except centering from its explicit settings, and main gets
// minWidth 940 and minHeight 620.
json::OrderedJson window_json(const WindowConfig& w) {
  json::OrderedJson j;
  j["label"] = w.label;
  j["title"] = w.title;
  j["url"] = w.page;
  j["width"] = w.width;
  j["height"] = w.height;
  if (w.min_width) j["minWidth"] = *w.min_width;
  if (w.min_height) j["minHeight"] = *w.min_height;
  if (w.center) j["center"] = true;
  j["resizable"] = w.resizable;
  j["fullscreen"] = w.fullscreen;
  if (!w.decorations) j["decorations"] = false;
  if (w.transparent) j["transparent"] = true;
  if (w.always_on_top) j["alwaysOnTop"] = true;
  if (!w.shadow) j["shadow"] = false;
  if (w.skip_taskbar) j["skipTaskbar"] = true;
  return j;
}

}  // namespace

std::string build_csp(const std::string& production_url) {
  const std::string api = host_of(production_url);
  // The host is listed beside the wildcard because "*.domain" does not match the bare domain,
  // which matters when a host without a dot is its own parent.
  const std::string domain = parent_domain(api);
  const std::vector<std::string> local_http = {"http://127.0.0.1:*", "http://localhost:*",
                                               "https://127.0.0.1:*", "https://localhost:*"};
  std::vector<std::string> img = {
      "'self'", "asset:", "data:", "blob:", "https://" + api, "https://*." + domain};
  img.insert(img.end(), local_http.begin(), local_http.end());
  std::vector<std::string> connect = {"'self'", "https://" + api, "https://*." + domain};
  connect.insert(connect.end(), local_http.begin(), local_http.end());
  // Web socket addresses need their own entries, since an https source does not match a wss
  // address. Only connect-src gets them.
  for (const auto& s :
       {std::string("ws://127.0.0.1:*"), std::string("ws://localhost:*"), "wss://" + api, "wss://*." + domain,
        std::string("wss://127.0.0.1:*"), std::string("wss://localhost:*")}) {
    connect.push_back(s);
  }
  // The pages are served from the bridge's own http origin, which 'self' covers.
  const std::vector<std::pair<std::string, std::vector<std::string>>> directives = {
      {"default-src", {"'self'", "asset:"}},
      {"img-src", img},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", {"'self'"}},
      {"connect-src", connect},
      {"font-src", {"'self'", "data:"}},
      {"media-src", img},
  };
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += ' ';
    // Each directive ends with a semicolon, giving "default-src 'self' asset:; img-src 'self' ..."
    // with no space at the front.
    out += name + ' ' + join(sources) + ';';
  }
  return out;
}

const AppConfig& app_config() {
  static const AppConfig config = make_config();
  return config;
}

const std::string& app_config_json() {
  // Made from the shared configuration, so changes to a caller's own copy of AppConfig do not show
  // in this text.
  static const std::string text = [] {
    const AppConfig& c = app_config();
    json::OrderedJson doc;
    doc["productName"] = c.product_name;
    doc["version"] = c.version;
    doc["identifier"] = c.identifier;
    doc["build"] = {{"frontendDist", "../dist"}, {"devUrl", c.dev_url}};
    json::OrderedJson windows = json::OrderedJson::array();
    for (const auto& w : c.windows) windows.push_back(window_json(w));
    doc["app"] = {{"windows", windows}, {"security", {{"csp", c.csp}}}, {"macOSPrivateApi", true}};
    doc["plugins"] = {{"updater",
                       {{"pubkey", c.updater.pubkey},
                        {"endpoints", c.updater.endpoints},
                        {"windows", {{"installMode", c.updater.windows_install_mode}}}}}};
    // In these braces a list made up only of pairs that start with a string becomes a JSON object,
    // and other lists become arrays. So "targets" is an array of one string, while "windows" is an
    // object; dropping a pair of braces changes the shape.
    doc["bundle"] = {
        {"active", true},
        {"targets", {"nsis"}},
        {"windows", {{"nsis", {{"installMode", "currentUser"}}}}},
        {"icon", {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"}},
        {"shortDescription", c.short_description},
        {"longDescription", c.long_description}};
    doc["package"] = {{"name", c.package_name}, {"authors", c.authors}, {"description", c.description}};
    return json::to_text(doc);
  }();
  return text;
}

}  // namespace vellorand::shell
