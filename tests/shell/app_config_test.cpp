/*
 * Checks the application's built-in configuration, its content security policy and the web assets
 * embedded in the program. Configuration values are checked in the structure and again in the JSON
 * document made from it, so that the two cannot drift apart. The asset tests cover lookup by exact
 * path, the choice of a page by window and language, the choice of Brotli by request header, and
 * decompression. Where a case needs contents of its own, a small table or asset built by hand
 * takes the place of the embedded ones.
 */
#include "shell/app_config.h"

#include <build_info.h>
#include <gtest/gtest.h>

#include "base/json_io.h"
#include "settings/backend_config.h"
#include "shell/embedded_assets.h"

namespace vellorand::shell {
namespace {

TEST(AppConfig, IdentityAndWindows) {
  const auto& c = app_config();
  EXPECT_EQ(c.identifier, "com.vellorand.desktop");
  EXPECT_EQ(c.product_name, "Vellorand");
  EXPECT_EQ(c.description, "Vellorand Desktop v2");
  // Stops the test on a wrong count, since the checks below index both windows directly; their
  // order is part of what is tested.
  ASSERT_EQ(c.windows.size(), 2u);

  const auto& main = c.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Vellorand");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1080u, 720u));
  EXPECT_EQ(main.min_width, 940u);
  EXPECT_EQ(main.min_height, 620u);
  EXPECT_TRUE(main.center);
  EXPECT_TRUE(main.resizable);
  EXPECT_TRUE(main.decorations);
  EXPECT_FALSE(main.skip_taskbar);

  const auto& badge = c.windows[1];
  EXPECT_EQ(badge.label, "badge");
  EXPECT_EQ(badge.title, "Vellorand Badge");
  EXPECT_EQ(std::make_pair(badge.width, badge.height), std::make_pair(220u, 60u));
  // The minimum size is optional: the main window sets one, while the badge cannot be resized and
  // leaves its width limit empty.
  EXPECT_FALSE(badge.min_width.has_value());
  EXPECT_FALSE(badge.resizable);
  EXPECT_FALSE(badge.decorations);
  EXPECT_TRUE(badge.transparent);
  EXPECT_TRUE(badge.always_on_top);
  EXPECT_FALSE(badge.shadow);
  EXPECT_TRUE(badge.skip_taskbar);
}

TEST(AppConfig, ContentSecurityPolicyAdmitsTheServiceAndLocalServersOnly) {
  const std::string csp = build_csp("https://api.vellorand.example");
  // The whole string is compared, so the order and spacing of the sources count too. The service
  // and local hosts recur in connect-src with web socket schemes, while script-src stays at 'self'
  // alone, which keeps inline scripts and scripts from the service out of the page.
  EXPECT_EQ(csp,
            "default-src 'self' asset:; "
            "img-src 'self' asset: data: blob: https://api.vellorand.example https://*.vellorand.example "
            "http://127.0.0.1:* http://localhost:* https://127.0.0.1:* https://localhost:*; "
            "style-src 'self' 'unsafe-inline'; "
            "script-src 'self'; "
            "connect-src 'self' https://api.vellorand.example https://*.vellorand.example http://127.0.0.1:* "
            "http://localhost:* https://127.0.0.1:* https://localhost:* ws://127.0.0.1:* ws://localhost:* "
            "wss://api.vellorand.example wss://*.vellorand.example wss://127.0.0.1:* wss://localhost:*; "
            "font-src 'self' data:; "
            "media-src 'self' asset: data: blob: https://api.vellorand.example https://*.vellorand.example "
            "http://127.0.0.1:* http://localhost:* https://127.0.0.1:* https://localhost:*;");
  // Built from the build setting, whatever the service's domain.
  EXPECT_NE(build_csp("https://api.other.example:8443/v1").find("https://*.other.example "),
            std::string::npos);
  // The configuration must carry the policy built for the production address, not a copy written
  // out by hand.
  EXPECT_EQ(app_config().csp, build_csp(build_info::kProductionUrl));
}

TEST(AppConfig, UpdaterSettingsAndTheConfigurationDocument) {
  const auto& c = app_config();
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  // 30 is the length of the expected path, so the two must change together. The host in front of
  // it is left open.
  EXPECT_EQ(c.updater.endpoints[0].substr(c.updater.endpoints[0].size() - 30),
            "/vellorand/updates/stable.json");
  EXPECT_EQ(c.updater.windows_install_mode, "passive");
  EXPECT_EQ(c.dev_url, "http://localhost:5173");

  auto doc = json::parse_strict(app_config_json());
  EXPECT_EQ(doc.at("identifier"), "com.vellorand.desktop");
  // Compared with the structure instead of a literal, so a changed endpoint needs no edit here.
  EXPECT_EQ(doc.at("plugins").at("updater").at("endpoints"), json::Json(c.updater.endpoints));
  EXPECT_EQ(doc.at("plugins").at("updater").at("windows").at("installMode"), "passive");
  EXPECT_EQ(doc.at("plugins").at("updater").at("pubkey"), c.updater.pubkey);
  EXPECT_EQ(doc.at("app").at("security").at("csp"), c.csp);
  EXPECT_EQ(doc.at("app").at("windows").size(), 2u);
  // Not the updater's setting of the same name checked above: this one belongs to the installer
  // bundle and has its own values.
  EXPECT_EQ(doc.at("bundle").at("windows").at("nsis").at("installMode"), "currentUser");
}

TEST(EmbeddedAssets, TheTableServesIndexAndNothingElseByGuess) {
  const auto table = embedded_assets();
  const auto* index = find_asset(table, "/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_STREQ(index->content_type, "text/html");
  auto page = decompress(*index);
  ASSERT_TRUE(page.ok());
  // The size recorded in the table must be that of the decompressed text, not of the stored bytes.
  EXPECT_EQ(page.value().size(), index->original_size);
  EXPECT_NE(page.value().find("<html"), std::string::npos);
  EXPECT_LT(index->brotli_size, index->original_size);

  // Lookup is exact: no near match, no leading slash added, and no dot segments resolved, so
  // "/../index.html" does not become "/index.html".
  EXPECT_EQ(find_asset(table, "/index.htm"), nullptr);
  EXPECT_EQ(find_asset(table, "index.html"), nullptr);
  EXPECT_EQ(find_asset(table, "/../index.html"), nullptr);
  for (std::size_t i = 0; i < table.count; ++i) {
    // A path without the leading slash could not be found by a lookup written like the ones above.
    EXPECT_EQ(table.entries[i].path[0], '/');
    EXPECT_TRUE(decompress(table.entries[i]).ok()) << table.entries[i].path;
  }
}

// The page's fallback instance list is the document the back-end takes its default address from.
TEST(EmbeddedAssets, ServiceInstanceListIsTheBackEndsOwn) {
  const auto* asset = find_asset(embedded_assets(), "/backend-instances.json");
  ASSERT_NE(asset, nullptr);
  EXPECT_STREQ(asset->content_type, "application/json");
  auto text = decompress(*asset);
  ASSERT_TRUE(text.ok());
  // The raw text is compared before parsing, so even a difference in spacing between the two
  // copies fails.
  EXPECT_EQ(text.value(), settings::embedded_instance_list());
  const auto list = json::parse_strict(text.value());
  EXPECT_EQ(list["updated_at"], "2026-01-25T22:37:33Z");
  ASSERT_EQ(list["instances"].size(), 2u);
  EXPECT_EQ(list["instances"][0]["id"], "beta1");
  EXPECT_EQ(list["instances"][0]["address"], build_info::kBetaUrl);
  // The whole object is compared, so an added or missing field fails as well.
  EXPECT_EQ(list["instances"][1], (json::Json{{"id", "prod1"},
                                              {"display_name", "Production 1"},
                                              {"address", build_info::kProductionUrl},
                                              {"tags", json::Json::array()}}));
}

// The run's addresses as the page reads them back: JSON in an attribute, escaped so that no value can
// end the attribute or the element.
TEST(EmbeddedAssets, TheRunsAddressesElement) {
  struct Case {
    PageAddresses addresses;
    const char* element;
  };
  // Without addresses there is no element at all, and an unset address is left out of the JSON
  // instead of appearing as null. A quote inside a value is escaped twice: JSON puts a backslash
  // before it, then HTML turns the quote into an entity. The page undoes this in reverse, first
  // the attribute and then the JSON, so the order must stay.
  const Case cases[] = {
      {{}, ""},
      {{.service_url = "http://127.0.0.1:4000", .release_host = std::nullopt},
       R"(<meta name="vellorand-run-addresses" content="{&quot;service_url&quot;:&quot;http://127.0.0.1:4000&quot;}">)"},
      {{.service_url = std::nullopt, .release_host = R"(http://h/?a="><script>'&)"},
       R"(<meta name="vellorand-run-addresses" content="{&quot;release_host&quot;:&quot;http://h/?a=\&quot;&gt;)"
       R"(&lt;script&gt;&#39;&amp;&quot;}">)"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_addresses_element(c.addresses), c.element);
}

TEST(EmbeddedAssets, DamagedBytesGiveAnErrorNotGarbage) {
  const std::uint8_t junk[] = {0xff, 0x00, 0x13, 0x37};
  // The entry claims 100 bytes of original text. The failure must surface as an error and not as a
  // buffer of that size with little or nothing in it.
  const EmbeddedAsset broken{"/broken.js", "text/javascript", junk, sizeof junk, 100};
  auto result = decompress(broken);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "embedded asset /broken.js cannot be decompressed");
}

TEST(EmbeddedAssets, BrotliIsChosenOnlyWhenTheClientAcceptsIt) {
  // The name is matched whole and in any case, so "BR" counts and "brotli" does not. A q of zero
  // in any spelling, or one that cannot be read, refuses it, even behind another parameter as in
  // "br;level=1;q=0". Weights are not ranked: "gzip;q=1, br;q=0.1" still accepts br.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"gzip, deflate", false},
      {"gzip, deflate, br", true},
      {"br", true},
      {"BR", true},
      {"br;q=0", false},
      {"br; q=0.000", false},
      {"br;q=0.5", true},
      {"gzip;q=1, br;q=0.1", true},
      {"br;level=1;q=0", false},
      {"br;q=x", false},
      {"brotli", false},
      {"identity", false},
  };
  for (const auto& [header, accepted] : cases) EXPECT_EQ(accepts_brotli(header), accepted) << header;
}

// In the language header q ranks the items and is 1 when left out; 0 refuses a language, and a
// value above 1 or an unreadable one drops the item. From "de;q=2, de;q=abc, de;q=1.5, fr;q=0.01"
// only French is left, so it wins despite its low weight.
TEST(EmbeddedAssets, AWindowsDocumentIsChosenByThePagesLanguageThenTheBrowsers) {
  // Only the paths matter here: the bytes are null because choosing a page does not read them. The
  // badge has no French page and no window has an English one, which the cases below rely on.
  const EmbeddedAsset entries[] = {
      {"/index.html", "text/html", nullptr, 0, 0},
      {"/index.main.fr.html", "text/html", nullptr, 0, 0},
      {"/index.main.de.html", "text/html", nullptr, 0, 0},
      {"/index.badge.de.html", "text/html", nullptr, 0, 0},
  };
  const AssetTable table{entries, std::size(entries), false};
  struct Case {
    const char* name;
    const char* window;
    const char* cookie;
    const char* accept_language;
    const char* page;
  };
  // The cookie's language comes first, then the header's by falling q, then /index.html. A
  // language counts only if the window has a page for it, and a region is cut off: with "es-ES,
  // de-AT;q=0.8" Spanish ranks higher but has no page, so de-AT becomes de and gives
  // /index.main.de.html.
  const Case cases[] = {
      {"the page's language first", "main", "vellorand_lang=fr", "de-DE,de;q=0.9", "/index.main.fr.html"},
      {"among other cookies", "main", "a=1; vellorand_lang=de ;b=2", "fr", "/index.main.de.html"},
      {"the browser's first language with a document", "main", "", "es-ES, de-AT;q=0.8",
       "/index.main.de.html"},
      {"underscore region", "badge", "", "de_CH", "/index.badge.de.html"},
      {"case of the header", "main", "", "FR-be", "/index.main.fr.html"},
      {"a refused language is skipped", "main", "", "de;q=0, fr;q=0.5", "/index.main.fr.html"},
      {"by quality, not by place", "main", "", "fr;q=0.1, de-DE;q=0.9", "/index.main.de.html"},
      {"the best with a document", "main", "", "de;q=0.1, fr;q=0.9, es", "/index.main.fr.html"},
      {"no q is 1", "main", "", "fr;q=0.999, de", "/index.main.de.html"},
      {"equal qualities keep their order", "main", "", "de;q=0.5, fr;q=0.5", "/index.main.de.html"},
      {"other parameters are ignored", "main", "", "de;level=1;q=0, fr", "/index.main.fr.html"},
      {"a parameter before q", "main", "", "fr;level=1, de;level=2; Q=1.000", "/index.main.fr.html"},
      {"refused in every spelling", "main", "", "de;q=0.000, fr", "/index.main.fr.html"},
      {"a malformed q leaves the item out", "main", "", "de;q=2, de;q=abc, de;q=1.5, fr;q=0.01",
       "/index.main.fr.html"},
      {"a cookie without a document falls to the header", "main", "vellorand_lang=en", "de",
       "/index.main.de.html"},
      {"a cookie's name must match whole", "main", "xvellorand_lang=fr", "", "/index.html"},
      {"no language known", "main", "", "", "/index.html"},
      {"a window without documents", "settings", "vellorand_lang=fr", "fr", "/index.html"},
      {"no window named", "", "vellorand_lang=fr", "fr", "/index.html"},
      {"no path in the window's name", "../main", "", "fr", "/index.html"},
      {"no path in the language", "main", "vellorand_lang=fr.html/../de", "", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto* page = find_window_page(table, c.window, c.cookie, c.accept_language);
    // Stops before the path is read through a null pointer, and names the case that failed.
    ASSERT_NE(page, nullptr) << c.name;
    EXPECT_STREQ(page->path, c.page) << c.name;
  }
  // A count of 0 hides the entries, so even the fallback /index.html is missing. The result is
  // then null, which a caller has to expect.
  const AssetTable empty{entries, 0, false};
  EXPECT_EQ(find_window_page(empty, "main", "vellorand_lang=fr", "fr"), nullptr);
}

}  // namespace
}  // namespace vellorand::shell
