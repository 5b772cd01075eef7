#include "fake_service/dev_release_routes.h"

#include <memory>
#include <string>

#include "fake_service/minisign_signer.h"

namespace vellorand::fake_service {
namespace {

struct Release {
  const char* channel;
  const char* version;
  const char* notes;
  const char* pub_date;
};

constexpr Release kReleases[] = {
    {"stable", "0.2.68", "Faster dictation start and clearer error notices.", "2026-12-01T09:30:00Z"},
    {"beta", "0.3.0-beta.1", "Preview of the new templates page.", "2026-12-10T16:05:12.5+01:00"},
};

std::string package_name(const Release& release) {
  return std::string("Vellorand_") + release.version + "_x64-setup.exe";
}

// Bytes that stand for an installer: never run, only downloaded and checked.
std::string package_bytes(const Release& release) {
  return std::string("MZ dev-service installer package for Vellorand ") + release.version + "\n";
}

// Where the client reached us, so that the feed's package address works from the client's side: over
// https when a TLS front before us says so (tests/e2e/tls-front.mjs).
std::string origin_of(const RecordedRequest& request) {
  const bool https = request.header("X-Forwarded-Proto").value_or("") == "https";
  return (https ? "https://" : "http://") + request.header("Host").value_or("127.0.0.1");
}

// The files the pages fetch themselves, from their own origin: readable across origins, as the release
// host serves them.
Reply for_pages(Reply reply) {
  return reply.with_header("Access-Control-Allow-Origin", "*");
}

}  // namespace

void install_dev_release_routes(const AddRoute& add) {
  auto signer = std::make_shared<const MinisignSigner>();
  for (const Release& release : kReleases) {
    add("GET", ("/vellorand/updates/" + std::string(release.channel) + ".json").c_str(),
        [signer, release](const RecordedRequest& request) {
          return Reply::json({{"version", release.version},
                              {"notes", release.notes},
                              {"pub_date", release.pub_date},
                              {"platforms",
                               {{"windows-x86_64",
                                 {{"url", origin_of(request) + "/vellorand/updates/" + package_name(release)},
                                  {"signature", signer->signature_base64(package_bytes(release))}}}}}});
        });
    add("GET", ("/vellorand/updates/" + package_name(release)).c_str(), [release](const RecordedRequest&) {
      return Reply::text(package_bytes(release), 200, "application/octet-stream");
    });
  }
  // Notes it does not have: a 404 the pages can read, after which they fall back to the French ones
  // (registered first: a later route wins).
  for (const char* notes : {"/vellorand/release-notes/*", "/vellorand/backend-release-notes/*"}) {
    add("GET", notes, [](const RecordedRequest&) { return for_pages(Reply::text("no such notes", 404)); });
  }
  // The one instance is this service, at the address the client reached it by.
  add("GET", "/vellorand/backend-instances.json", [](const RecordedRequest& request) {
    return for_pages(Reply::json({{"updated_at", "2026-12-01T09:30:00Z"},
                                  {"instances",
                                   {{{"id", "dev1"},
                                     {"display_name", "Dev service"},
                                     {"address", origin_of(request)},
                                     {"tags", {"local"}}}}}}));
  });
  add("GET", "/vellorand/release-notes/index.fr.json", [](const RecordedRequest&) {
    return for_pages(Reply::json(nlohmann::json::array({{{"version", "0.2.68"},
                                                         {"path", "0.2.68.fr.md"},
                                                         {"title", "Vellorand 0.2.68"},
                                                         {"date", "2026-12-01"}}})));
  });
  add("GET", "/vellorand/release-notes/0.2.68.fr.md", [](const RecordedRequest&) {
    return for_pages(Reply::text(
        "## Vellorand 0.2.68\n\n- Démarrage de la dictée plus rapide.\n- Messages d'erreur plus clairs.\n",
        200, "text/markdown; charset=utf-8"));
  });
}

}  // namespace vellorand::fake_service
