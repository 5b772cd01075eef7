#include "platform/sim/opener.h"

namespace vellorand::platform::sim {

void SimOpener::answer_with(OsResult<OpenOutcome> outcome) {
  std::lock_guard lock(mutex_);
  outcome_ = std::move(outcome);
}

std::vector<SimOpener::Request> SimOpener::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

OsResult<OpenOutcome> SimOpener::record(Kind kind, std::string target) {
  std::lock_guard lock(mutex_);
  requests_.push_back({kind, std::move(target)});
  return outcome_;
}

OsResult<OpenOutcome> SimOpener::open_url(std::string_view url) {
  return record(Kind::Url, std::string(url));
}

OsResult<OpenOutcome> SimOpener::open_folder(const std::filesystem::path& folder) {
  return record(Kind::Folder, folder.string());
}

OsResult<OpenOutcome> SimOpener::reveal(const std::filesystem::path& path) {
  return record(Kind::Reveal, path.string());
}

OsStatus SimOpener::open_file(const std::filesystem::path& file) {
  auto outcome = record(Kind::File, file.string());
  if (!outcome.ok()) return outcome.error();
  return {};
}

}  // namespace vellorand::platform::sim
