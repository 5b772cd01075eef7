// One running instance per application identifier. The first process holds a lock file and listens
// on a Unix socket beside it; a later start finds the lock taken, sends its arguments and working
// folder through the socket and ends. Both live in the user's private runtime folder, and the
// listener only hears processes of the same user.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace vellorand::shell {

class SingleInstance {
 public:
  // Called on the listener thread for each later start.
  using Handler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

  struct Options {
    std::string identifier;
    std::optional<std::filesystem::path> runtime_dir;  // default: default_runtime_dir()
    std::vector<std::string> args;                     // this process's arguments (sent when handing over)
    std::string cwd;
  };

  // The listening instance, or nullptr when another instance was found and told (this process
  // should then end). An error when neither could be done.
  static Result<std::unique_ptr<SingleInstance>> acquire(const Options& options, Handler handler);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path, Handler handler);
  void serve();
  void answer(int connection);

  int lock_fd_;
  int listen_fd_;
  int wake_pipe_[2] = {-1, -1};
  std::filesystem::path socket_path_;
  Handler handler_;
  std::thread listener_;
};

// $XDG_RUNTIME_DIR when it is set, else a private folder /tmp/vellorand-<uid> (created with mode 0700).
Result<std::filesystem::path> default_runtime_dir();

}  // namespace vellorand::shell
