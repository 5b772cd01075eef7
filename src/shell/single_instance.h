// One running instance per application identifier. The first process claims the identifier and listens;
// a later start finds it claimed, sends its arguments and working folder to the first and ends.
// - POSIX: a lock file (flock) and a Unix socket beside it, in the user's private runtime folder; the
//   listener only hears processes of the same user (SO_PEERCRED).
// - Windows: a named mutex in the session's Local\ namespace and a named pipe whose security descriptor
//   lets only the current user in, remote clients refused; both names carry the user's SID and session.
// The message is the same on both: one JSON line {"args": [...], "cwd": "..."}, answered "ok".
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellorand::shell {

class SingleInstance {
 public:
  // Called on the listener thread for each later start.
  using Handler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

  struct Options {
    std::string identifier;
    // POSIX: folder of the lock and the socket; default: default_runtime_dir(). Windows names its mutex
    // and pipe from the identifier, the user and the session instead, and ignores it.
    std::optional<std::filesystem::path> runtime_dir;
    std::vector<std::string> args;  // this process's arguments (sent when handing over)
    std::string cwd;
  };

  // The listening instance, or nullptr when another instance was found and told (this process
  // should then end). An error when neither could be done.
  static Result<std::unique_ptr<SingleInstance>> acquire(const Options& options, Handler handler);

  // Stops listening and releases the claim: the next start becomes the instance.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Where a later start reaches this instance: the socket's path (POSIX) or the pipe's name (Windows).
  std::string address() const;

  struct Native;  // the platform's handles and listener thread

 private:
  explicit SingleInstance(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

// $XDG_RUNTIME_DIR when it is set, else a private folder /tmp/vellorand-<uid> (created with mode 0700).
// POSIX; an error on Windows, which needs no folder.
Result<std::filesystem::path> default_runtime_dir();

// The hand-over message, shared by both platforms so that they agree on it.
namespace handover {

// Longest message a listener reads; a longer one is refused unread.
inline constexpr std::size_t kMaxMessage = 64 * 1024;
// How long either side waits for the other's line.
inline constexpr int kAnswerTimeoutMs = 5000;
// The listener's confirmation line.
inline constexpr std::string_view kAcknowledgement = "ok\n";

struct Message {
  std::vector<std::string> args;
  std::string cwd;
};

// The line a later start sends, newline included.
std::string encode(const std::vector<std::string>& args, const std::string& cwd);

// Reads one line (without its newline); an error naming what is wrong for anything but an object with an
// array of texts "args" and a text "cwd".
Result<Message> decode(std::string_view line);

// The identifier in characters safe for a file or object name (letters, digits, '.', '-'; others become
// '_'); when that is longer than `max_length`, "vellorand-" and the identifier's 64-bit FNV-1a hash.
std::string safe_name(const std::string& identifier, std::size_t max_length);

// The listener's view of one later start's line (none when it could not be read in time or in size): the
// message to confirm and pass on, or none after logging why it was refused.
std::optional<Message> accept(const std::optional<std::string>& line);

}  // namespace handover

}  // namespace vellorand::shell
