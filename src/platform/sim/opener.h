// The desktop's opener in tests: every request is recorded, and what the helper program does is scripted
// (exit code, still running, or a start failure). Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/opener.h"

namespace vellorand::platform::sim {

class SimOpener final : public Opener {
 public:
  enum class Kind { Url, Folder, Reveal, File };
  struct Request {
    Kind kind = Kind::Url;
    std::string target;  // the URL or the path as handed over
    bool operator==(const Request&) const = default;
  };

  // What every later request gets; by default the helper ends with exit code 0.
  void answer_with(OsResult<OpenOutcome> outcome);
  std::vector<Request> requests();

  OsResult<OpenOutcome> open_url(std::string_view url) override;
  OsResult<OpenOutcome> open_folder(const std::filesystem::path& folder) override;
  OsResult<OpenOutcome> reveal(const std::filesystem::path& path) override;
  OsStatus open_file(const std::filesystem::path& file) override;

 private:
  OsResult<OpenOutcome> record(Kind kind, std::string target);

  std::mutex mutex_;  // guards the members below
  OsResult<OpenOutcome> outcome_ = OpenOutcome{0};
  std::vector<Request> requests_;
};

}  // namespace vellorand::platform::sim
