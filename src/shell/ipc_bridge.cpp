#include "shell/ipc_bridge.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/ids.h"
#include "base/json_io.h"
#include "base/log.h"
#include "base/panic.h"
#include "base/utf8.h"
#include "base/worker_pool.h"
#include "shell/app_config.h"
#include "shell/socket_io.h"

namespace vellorand::shell {

namespace {

constexpr const char* kTokenHeader = "X-Vellorand-Token";
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
// A page's request arrives at once over loopback: a connection silent this long is a stranger's or
// gone, and gives its thread back.
constexpr auto kReadTimeout = std::chrono::milliseconds(2000);
constexpr auto kWriteTimeout = std::chrono::milliseconds(5000);
// A page's connection, kept after a call for the page's next one: longer than the pages' slowest
// periodic call (the health check every 30 s), so those reuse it instead of opening one each time. A
// browser keeps at most six per origin; the cap bounds what a misbehaving page could hold.
constexpr auto kIdleKeepAlive = std::chrono::seconds(60);
constexpr std::size_t kMaxIdleConnections = 16;
// A request's head (request line and header lines): a page's is a few hundred bytes, its cookies
// included. The library bounds only each line, and only once it has read all of it.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxHeadLines = 100;
constexpr std::string_view kHeadTooLarge =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Set by the call handlers, on the connection's own thread, once a caller has shown the token and its
// request was read whole: only such a connection is kept for a next request. Everything else (assets,
// event streams, refusals whose body was left unread, strangers) closes after its reply, so a stranger
// never holds a kept connection and an unread body is never taken for a request.
thread_local bool t_connection_reusable = false;
// The connection this thread serves.
thread_local Socket t_connection = INVALID_SOCKET;

// What a refusal's log line may echo of what a stranger sent (a Host, an Origin, a path, a label).
constexpr std::size_t kEchoedChars = 40;
// Refusals are logged once per interval, the others counted: the log is one small file begun anew when
// full, and any local process could otherwise replace it within seconds.
constexpr auto kRefusalLogInterval = std::chrono::seconds(10);

// What the log shows of a stranger's text: cut short (the log's layout escapes what it holds: a line
// feed, a terminal code).
std::string cut(std::string_view text) {
  const std::string_view kept = utf8::prefix(text, kEchoedChars);
  return std::string(kept) + (kept.size() < text.size() ? "…" : "");
}
// The same in quotes, which show where it begins and ends (an empty Host, one with blanks).
std::string echoed(std::string_view text) {
  return "\"" + cut(text) + "\"";
}

// Why a request was refused, as the counts of refusals not written name it.
enum class Refusal : std::size_t { Host, NoOrigin, Origin, Token, Preflight, CallWindow, EventsWindow };
constexpr std::string_view kRefusalCounted[] = {
    "for their Host",
    "without an Origin",
    "for their Origin",
    "for a missing or wrong token",
    "as preflights from another origin",
    "as calls from unknown windows",
    "as event streams of unknown windows",
};
constexpr std::size_t kRefusalKinds = std::size(kRefusalCounted);

// The first refusal of each interval is written; those that follow within it are counted by their kind,
// and the counts go with the next line written, each named by its kind (or with the bridge's stop).
class RefusalLog {
 public:
  RefusalLog(std::shared_ptr<spdlog::logger> log, const Clock& clock) : log_(std::move(log)), clock_(clock) {}

  void refused(Refusal kind, const std::string& line) {
    std::array<std::size_t, kRefusalKinds> counted{};
    {
      std::lock_guard lock(mutex_);
      const auto now = clock_.now();
      if (written_ && now - *written_ < kRefusalLogInterval) {
        ++counted_[static_cast<std::size_t>(kind)];
        return;
      }
      written_ = now;
      counted = std::exchange(counted_, {});
    }
    const std::string before = counts(counted);
    if (before.empty()) {
      log_->warn("{}", line);
    } else {
      log_->warn("{} (not written before it: {})", line, before);
    }
  }

  void flush() {
    std::array<std::size_t, kRefusalKinds> counted{};
    {
      std::lock_guard lock(mutex_);
      counted = std::exchange(counted_, {});
    }
    std::size_t total = 0;
    for (const std::size_t n : counted) total += n;
    if (total > 0) log_->warn("IPC bridge refused {} more requests, not written: {}", total, counts(counted));
  }

 private:
  // "3 for their Host, 1 for a missing or wrong token"; empty when none were counted.
  static std::string counts(const std::array<std::size_t, kRefusalKinds>& counted) {
    std::string text;
    for (std::size_t kind = 0; kind < kRefusalKinds; ++kind) {
      if (counted[kind] == 0) continue;
      if (!text.empty()) text += ", ";
      text += std::to_string(counted[kind]) + " " + std::string(kRefusalCounted[kind]);
    }
    return text;
  }

  std::shared_ptr<spdlog::logger> log_;
  const Clock& clock_;
  std::mutex mutex_;
  std::optional<Clock::SteadyTime> written_;          // guarded by mutex_
  std::array<std::size_t, kRefusalKinds> counted_{};  // guarded by mutex_
};

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool valid_event_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// Replies go as they are: this cpp-httplib compresses a body whose type is exactly "application/json"
// for any page that accepts it, and only the embedded assets (compressed at build time) are sent
// compressed. A content provider would avoid it too, but is cut off when the server stops, and the
// answer to the page's own exit call must still arrive.
constexpr const char* kJsonType = "application/json; charset=utf-8";

void reply_json(httplib::Response& res, int status, const json::OrderedJson& body) {
  res.status = status;
  res.set_content(json::to_text(body), kJsonType);
}

// The connections' threads: started as connections arrive, ended when idle. An event stream, and a
// call awaiting its command's answer, park (PoolWait) so they never hold the places of other calls.
class ConnectionPool : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(WorkerPool::Limits limits) : pool_(limits) {}
  void enqueue(std::function<void()> connection) override {
    pool_.post(
        [connection = std::move(connection)] { panic::run_guarded("ipc bridge connection", connection); });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  WorkerPool pool_;
};

// A connection's socket as the server reads and writes it, with one limit the library lacks: every read
// fails once the connection's deadline has passed. Its read time-out counts per read, so a stranger
// sending a byte now and then would keep the connection, and its place, for hours; a page's request
// arrives whole at once. Reads are buffered, as the server reads the request head a byte at a time.
// A head past its bounds is answered 431 by the stream itself, which then neither reads nor writes
// more: what a stranger sends never piles up in memory until the deadline.
// The socket is non-blocking: a read or a send is tried at once and waits only when it would block, and
// a response's head is held back to leave with the start of its body, so a page's call costs one read
// and one send.
class DeadlineStream final : public httplib::Stream {
 public:
  using Steady = std::chrono::steady_clock;

  DeadlineStream(Socket fd, std::chrono::milliseconds read_timeout, std::chrono::milliseconds write_timeout,
                 Steady::time_point deadline)
      : fd_(fd), read_timeout_(read_timeout), write_timeout_(write_timeout), deadline_(deadline) {}

  // The next request on a kept connection gets its own deadline and head bounds.
  void restart(Steady::time_point deadline) {
    deadline_ = deadline;
    head_ = HeadCount{};
    hold_next_write_ = true;
  }
  // Bytes of a next request already read along with the last one.
  bool has_buffered() const { return start_ < end_; }

  // Sends what is held back (a response without a body); false when the peer cannot take it.
  bool flush() {
    hold_next_write_ = false;
    return send_after_held(nullptr, 0) == 0;
  }

  bool is_readable() const override { return start_ < end_ || wait_readable(); }
  // Whether the peer is still there; a send that finds no room waits for it itself.
  bool is_writable() const override { return is_alive(); }

  ssize_t read(char* ptr, std::size_t size) override {
    if (refused_) return -1;
    const ssize_t n = read_some(ptr, size);
    if (n > 0 && !head_.ended && !count_head(std::string_view(ptr, static_cast<std::size_t>(n))))
      return refuse_head();
    return n;
  }

  // The first write of a response is its head (status line and header lines, written whole): held back
  // until the next write or the end of the response.
  ssize_t write(const char* ptr, std::size_t size) override {
    if (refused_) return -1;
    if (hold_next_write_ && held_.empty()) {
      hold_next_write_ = false;
      held_.assign(ptr, size);
      return static_cast<ssize_t>(size);
    }
    return send_after_held(ptr, size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  bool wait(short events, std::chrono::milliseconds timeout) const {
    return poll_socket(fd_, events, static_cast<int>(timeout.count())) > 0;
  }
  bool deadline_passed() const { return Steady::now() >= deadline_; }
  // A page's bytes arrive at once: a connection that makes us wait is parked meanwhile, so strangers
  // dribbling their requests never hold the places of the pages' calls.
  bool wait_readable() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Steady::now());
    if (left.count() <= 0) return false;
    const PoolWait parked;
    return wait(POLLIN, std::min(left, read_timeout_));
  }
  ssize_t read_some(char* ptr, std::size_t size) {
    if (start_ == end_) {
      if (deadline_passed()) return -1;
      // What was held back goes first: the peer may wait for it (a "100 Continue") before it sends more.
      if (!held_.empty() && send_after_held(nullptr, 0) < 0) return -1;
      const bool straight = size >= buffer_.size();  // a large body goes straight in
      char* into = straight ? ptr : buffer_.data();
      const std::size_t room = straight ? size : buffer_.size();
      ssize_t got = receive_some(fd_, into, room, false);
      if (got < 0 && would_block()) {
        if (!wait_readable()) return -1;
        got = receive_some(fd_, into, room, false);
      }
      if (got <= 0 || straight) return got;
      start_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(size, end_ - start_);
    std::copy_n(buffer_.data() + start_, n, ptr);
    start_ += n;
    return static_cast<ssize_t>(n);
  }
  // Sends what is held back and then as much of [ptr, ptr + size) as the socket takes, waiting only
  // while it takes nothing: the count of the latter, or -1.
  ssize_t send_after_held(const char* ptr, std::size_t size) {
    for (;;) {
      const std::size_t held_left = held_.size() - held_sent_;
      if (held_left == 0 && size == 0) return 0;
      const long sent = held_left > 0 ? send_two(fd_, held_.data() + held_sent_, held_left, ptr, size)
                                      : send_some(fd_, ptr, size);
      if (sent < 0) {
        if (!would_block() || !wait(POLLOUT, write_timeout_)) return -1;
        continue;
      }
      const auto from_held = std::min(static_cast<std::size_t>(sent), held_left);
      held_sent_ += from_held;
      if (held_sent_ == held_.size()) {
        held_.clear();
        held_sent_ = 0;
      }
      const auto from_data = static_cast<std::size_t>(sent) - from_held;
      if (from_data > 0 || (held_.empty() && size == 0)) return static_cast<ssize_t>(from_data);
    }
  }
  // A peer that has closed reads as the end at once; one with bytes waiting, or none, is still there.
  bool is_alive() const {
    if (!wait(POLLIN, std::chrono::milliseconds(0))) return true;
    char byte = 0;
    return receive_some(fd_, &byte, 1, true) > 0;
  }
  // Asked once per request by the library; the same for the connection's life.
  void address(bool peer, std::string& ip, int& port) const {
    auto& known = peer ? remote_ : local_;
    if (!known) {
      known.emplace();
      socket_address(fd_, peer, known->first, known->second);
    }
    ip = known->first;
    port = known->second;
  }
  struct HeadCount {
    std::size_t bytes = 0;
    std::size_t lines = 0;
    std::size_t line_length = 0;  // of the line being read, without its CR
    bool ended = false;           // its empty line was read: what follows is a body
  };

  // Counts head bytes handed to the library; false once past a bound. The head is read a byte at a time
  // (the body only after it), so no body byte is counted.
  bool count_head(std::string_view bytes) {
    for (const char c : bytes) {
      if (head_.ended) break;
      ++head_.bytes;
      if (c == '\n') {
        head_.ended = head_.line_length == 0 && head_.lines > 0;
        ++head_.lines;
        head_.line_length = 0;
      } else if (c != '\r') {
        ++head_.line_length;
      }
    }
    return head_.ended || (head_.bytes <= kMaxHeadBytes && head_.lines <= kMaxHeadLines);
  }

  ssize_t refuse_head() {
    refused_ = true;
    for (std::string_view rest = kHeadTooLarge; !rest.empty();) {
      const auto sent = send_after_held(rest.data(), rest.size());
      if (sent <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    return -1;
  }

  Socket fd_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
  Steady::time_point deadline_;
  HeadCount head_;
  bool refused_ = false;  // the head was too large: answered, nothing more read or written
  std::array<char, 4096> buffer_{};
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool hold_next_write_ = true;  // the response's first write is still to come
  std::string held_;             // a response head not yet sent
  std::size_t held_sent_ = 0;    // of held_, sent already
  mutable std::optional<std::pair<std::string, int>> remote_;
  mutable std::optional<std::pair<std::string, int>> local_;
};

// The library's server, each connection read through one DeadlineStream, and its own accept loop: an
// idle bridge waits without a time-out (the library's loop wakes every 10 ms on Windows, and closing the
// listening socket is not promised to end its wait there). A page's call leaves its connection open for
// the page's next call; the wait for it is one blocking poll, parked, so an idle connection neither
// wakes the process nor holds the place of a call (the library's own keep-alive wait polls about 90
// times a second). Anything else is answered and closed.
class BridgeServer final : public httplib::Server {
 public:
  explicit BridgeServer(std::chrono::milliseconds request_deadline) : request_deadline_(request_deadline) {}

  // After a bind: waits for connections from now on (a stop() may come before serve() runs).
  Result<void> open() {
    auto listener = ConnectionListener::open(svr_sock_);
    if (!listener) return Err{listener.error()};
    listener_ = std::move(*listener);
    return {};
  }

  // Serves connections until stop(), then waits for their threads.
  void serve() {
    const std::unique_ptr<httplib::TaskQueue> connections(new_task_queue());
    while (const auto sock = listener_->next())
      connections->enqueue([this, sock = *sock] { process_and_close_socket(sock); });
    connections->shutdown();
  }

  // Ends the accept loop, the idle connections' waits and the connections still reading a request (a
  // stranger's slow one would otherwise hold the stop until its deadline), and keeps none from now on;
  // serve() then waits for the connections still being answered.
  void stop_serving() {
    stopping_ = true;
    if (listener_) listener_->stop();
    std::lock_guard lock(idle_mutex_);
    closing_ = true;
    for (const Socket sock : idle_) shutdown_socket(sock);
    for (const Socket sock : reading_) shutdown_socket(sock);
  }

  // Each route's handler, on its connection's thread, once the request was read whole: from now on a
  // stop lets it be answered.
  void request_read() {
    std::lock_guard lock(idle_mutex_);
    reading_.erase(t_connection);
  }

  // Once serve() has returned.
  void close_listening() {
    listener_.reset();
    const Socket sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) shutdown_and_close(sock);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    bool answered = false;
    {
      DeadlineStream stream(sock, kReadTimeout, kWriteTimeout,
                            DeadlineStream::Steady::now() + request_deadline_);
      t_connection = sock;
      for (;;) {
        t_connection_reusable = false;
        if (!begin_reading(sock)) break;
        bool closed = false;
        answered = process_request(stream, false, closed, nullptr);
        request_read();
        if (!stream.flush()) break;
        if (!answered || closed || !t_connection_reusable || stopping_) break;
        if (!stream.has_buffered() && !wait_for_next_request(sock)) break;
        stream.restart(DeadlineStream::Steady::now() + request_deadline_);
      }
    }
    shutdown_and_close(sock);
    return answered;
  }

  // False once the bridge is stopping: the connection closes unread.
  bool begin_reading(Socket sock) {
    std::lock_guard lock(idle_mutex_);
    if (closing_) return false;
    reading_.insert(sock);
    return true;
  }

  // Whether the page's connection has something to read (its next request, or its close, which the read
  // then sees) before the idle limit; false when the limit passed, too many connections are idle or
  // the bridge is stopping.
  bool wait_for_next_request(Socket sock) {
    {
      std::lock_guard lock(idle_mutex_);
      if (closing_ || idle_.size() >= kMaxIdleConnections) return false;
      idle_.insert(sock);
    }
    int ready = 0;
    {
      const PoolWait parked;
      ready = poll_socket(sock, POLLIN, static_cast<int>(kIdleKeepAlive.count() * 1000));
    }
    std::lock_guard lock(idle_mutex_);
    idle_.erase(sock);
    return !closing_ && ready > 0;
  }

  std::chrono::milliseconds request_deadline_;
  std::unique_ptr<ConnectionListener> listener_;  // set before serve() and stop_serving() run
  std::atomic<bool> stopping_{false};
  std::mutex idle_mutex_;
  std::set<Socket> idle_;     // connections waiting for a next request; guarded by idle_mutex_
  std::set<Socket> reading_;  // connections reading a request; guarded by idle_mutex_
  bool closing_ = false;      // guarded by idle_mutex_
};

// A call's answer, awaited by the connection's thread; stop() wakes it too.
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<std::pair<bool, json::OrderedJson>> value;  // guarded by mutex
};

}  // namespace

std::string new_bridge_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the bridge token");
  std::string out;
  for (unsigned char b : bytes) out += ids::hex(b, 2);
  return out;
}

struct IpcBridge::Impl {
  BridgeOptions options;
  EventHub& hub;
  InvokeSink invoke;
  EmitSink emit;
  BridgeServer server{options.request_deadline};
  std::thread thread;
  std::string token;
  std::string host;                       // "127.0.0.1:<port>"
  std::vector<std::string> page_origins;  // the bridge's own
  std::vector<std::string> dev_origins;   // the development server's (development builds)
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> open_streams{0};
  std::mutex waiting_mutex;
  std::set<std::shared_ptr<PendingAnswer>> waiting;  // calls awaiting an answer; guarded by waiting_mutex
  std::shared_ptr<spdlog::logger> log = log::get("app_lib::shell");
  RefusalLog refusals{log, *options.clock};

  Impl(BridgeOptions o, EventHub& h, InvokeSink i, EmitSink e)
      : options(std::move(o)), hub(h), invoke(std::move(i)), emit(std::move(e)) {}

  bool is_dev_origin(const std::string& origin) const {
    return std::find(dev_origins.begin(), dev_origins.end(), origin) != dev_origins.end();
  }
  bool is_allowed_origin(const std::string& origin) const {
    return std::find(page_origins.begin(), page_origins.end(), origin) != page_origins.end() ||
           is_dev_origin(origin);
  }
  bool is_window(const std::string& label) const {
    const auto& w = options.window_labels;
    return std::find(w.begin(), w.end(), label) != w.end();
  }

  // Never logs the token or the query string that carries it.
  void refuse(const httplib::Request& req, httplib::Response& res, Refusal kind, const std::string& reason) {
    refusals.refused(kind,
                     fmt::format("IPC bridge refused {} {}: {}", cut(req.method), cut(req.path), reason));
    reply_json(res, 403, {{"err", "forbidden"}});
  }

  void allow_dev_cors(const httplib::Request& req, httplib::Response& res) const {
    const auto origin = req.get_header_value("Origin");
    if (is_dev_origin(origin)) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
    }
  }

  // Origin: required on calls (browsers always send it with a POST), checked when present on streams.
  bool check_origin(const httplib::Request& req, httplib::Response& res, bool required) {
    if (!req.has_header("Origin")) {
      if (required) refuse(req, res, Refusal::NoOrigin, "no Origin");
      return !required;
    }
    if (!is_allowed_origin(req.get_header_value("Origin"))) {
      refuse(req, res, Refusal::Origin,
             "Origin " + echoed(req.get_header_value("Origin")) + " is not a page of this program");
      return false;
    }
    return true;
  }

  void install_routes() {
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Host") != host) {
        refuse(req, res, Refusal::Host,
               "Host " + echoed(req.get_header_value("Host")) + " is not the bridge");
        return httplib::Server::HandlerResponse::Handled;
      }
      // Calls are checked here, before their body is read: a stranger's large body is never taken in.
      // A refused call's connection closes after its reply, so its unread body is never taken for a
      // request.
      if (req.method == "POST" && (req.path == "/ipc/invoke" || req.path == "/ipc/emit")) {
        if (!check_origin(req, res, true)) return httplib::Server::HandlerResponse::Handled;
        if (!same_secret(req.get_header_value(kTokenHeader), token)) {
          refuse(req, res, Refusal::Token, "missing or wrong token");
          return httplib::Server::HandlerResponse::Handled;
        }
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    auto preflight = [this](const httplib::Request& req, httplib::Response& res) {
      server.request_read();
      if (!is_dev_origin(req.get_header_value("Origin")))
        return refuse(req, res, Refusal::Preflight, "preflight from another origin");
      allow_dev_cors(req, res);
      res.set_header("Access-Control-Allow-Methods", "POST");
      res.set_header("Access-Control-Allow-Headers", std::string("Content-Type, ") + kTokenHeader);
      res.set_header("Access-Control-Max-Age", "600");
      res.status = 204;
    };
    server.Options("/ipc/invoke", preflight);
    server.Options("/ipc/emit", preflight);

    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
      if (!t_connection_reusable) res.set_header("Connection", "close");
    });

    // A route runs once its request was read whole: a stop no longer cuts its connection off.
    using Route = void (Impl::*)(const httplib::Request&, httplib::Response&);
    const auto read = [this](Route route) {
      return [this, route](const httplib::Request& req, httplib::Response& res) {
        server.request_read();
        (this->*route)(req, res);
      };
    };
    server.Post("/ipc/invoke", read(&Impl::on_invoke));
    server.Post("/ipc/emit", read(&Impl::on_emit));
    server.Get("/ipc/events", read(&Impl::on_events));
    server.Get(".*", read(&Impl::on_asset));
  }

  // Origin and token were checked before the body was read.
  void on_invoke(const httplib::Request& req, httplib::Response& res) {
    t_connection_reusable = true;
    allow_dev_cors(req, res);

    Invocation invocation;
    try {
      json::NotedRepeats repeats;
      auto body = json::parse_noting_repeats(req.body, "args", repeats);
      if (!body.is_object()) throw json::JsonError("the request is not a JSON object");
      // A repeat in the envelope makes the call ambiguous; one under "args" is the command's to judge.
      for (const char* key : {"cmd", "window", "args"}) {
        if (repeats.top.contains(key)) throw json::JsonError("duplicate field `" + std::string(key) + "`");
      }
      invocation.duplicate_keys = std::move(repeats.nested);
      invocation.command = json::read<std::string>(body.value("cmd", json::Json()));
      invocation.window = json::read<std::string>(body.value("window", json::Json()));
      auto args = body.find("args");
      invocation.payload = (args == body.end() || args->is_null()) ? json::Json::object() : *args;
    } catch (const json::JsonError& e) {
      return reply_json(res, 400, {{"err", std::string("invalid IPC request: ") + e.what()}});
    }
    if (!is_window(invocation.window))
      return refuse(req, res, Refusal::CallWindow, "call from unknown window " + echoed(invocation.window));

    auto answer = std::make_shared<PendingAnswer>();
    invocation.reply = Reply([answer](bool ok, json::OrderedJson value) {
      std::lock_guard lock(answer->mutex);
      answer->value.emplace(ok, std::move(value));
      answer->ready.notify_all();
    });
    {
      std::lock_guard lock(waiting_mutex);
      waiting.insert(answer);
    }
    std::optional<std::pair<bool, json::OrderedJson>> value;
    {
      PoolWait parked;  // a long command must not hold a place other calls need
      invoke(std::move(invocation));
      std::unique_lock lock(answer->mutex);
      answer->ready.wait(lock, [&] { return answer->value.has_value() || stopping.load(); });
      value = std::move(answer->value);
    }
    {
      std::lock_guard lock(waiting_mutex);
      waiting.erase(answer);
    }
    if (!value) return reply_json(res, 503, {{"err", "the application is shutting down"}});
    json::OrderedJson out;
    out[value->first ? "ok" : "err"] = std::move(value->second);
    reply_json(res, 200, out);
  }

  // Wakes the calls still awaiting an answer: they are told the program is ending.
  void wake_waiting() {
    std::lock_guard lock(waiting_mutex);
    for (const auto& answer : waiting) {
      std::lock_guard answer_lock(answer->mutex);
      answer->ready.notify_all();
    }
  }

  // Origin and token were checked before the body was read.
  void on_emit(const httplib::Request& req, httplib::Response& res) {
    t_connection_reusable = true;
    allow_dev_cors(req, res);
    std::string event;
    json::Json payload;
    try {
      auto body = json::parse_strict(req.body);
      if (!body.is_object()) throw json::JsonError("the request is not a JSON object");
      event = json::read<std::string>(body.value("event", json::Json()));
      payload = body.value("payload", json::Json());
    } catch (const json::JsonError& e) {
      return reply_json(res, 400, {{"err", std::string("invalid IPC request: ") + e.what()}});
    }
    if (!valid_event_name(event)) {
      return reply_json(res, 400, {{"err", "invalid event name: " + event}});
    }
    emit(event, payload);
    reply_json(res, 200, {{"ok", nullptr}});
  }

  void on_events(const httplib::Request& req, httplib::Response& res) {
    if (!check_origin(req, res, false)) return;
    if (!same_secret(req.get_param_value("token"), token))
      return refuse(req, res, Refusal::Token, "missing or wrong token");
    const auto label = req.get_param_value("window");
    if (!is_window(label))
      return refuse(req, res, Refusal::EventsWindow, "events for unknown window " + echoed(label));
    allow_dev_cors(req, res);

    // Each page keeps one stream open; a flood of them is refused before it can fill the parked places
    // that calls awaiting their answer need.
    if (++open_streams > options.max_event_streams) {
      --open_streams;
      log->warn("IPC bridge refused an event stream: {} are open already", options.max_event_streams);
      reply_json(res, 503, {{"err", "too many event streams"}});
      return;
    }
    auto sub = hub.subscribe(label);
    auto greeted = std::make_shared<bool>(false);
    // The stream waits for events for the page's life: parked, it keeps no place of the calls. The
    // guard ends in the releaser, on this same thread, when the stream ends.
    auto parked = std::make_shared<std::optional<PoolWait>>();
    parked->emplace();
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub, greeted](std::size_t, httplib::DataSink& sink) {
          std::string chunk;
          if (!*greeted) {
            *greeted = true;
            chunk = ": connected\n\n";  // the stream is registered: events from now on reach this page
          } else {
            auto message = sub->next(kKeepAliveInterval);
            if (sub->closed()) {
              sink.done();
              return true;
            }
            if (message) {
              json::OrderedJson data;
              data["event"] = message->event;
              data["payload"] = message->payload;
              chunk = "data: " + json::to_text(data) + "\n\n";
            } else {
              // Finds pages that went away: one that closed its end fails the probe (a send alone would
              // succeed once more).
              if (!sink.is_writable()) return false;
              chunk = ": keep-alive\n\n";
            }
          }
          return sink.write(chunk.data(), chunk.size());
        },
        [this, sub, parked](bool) {
          hub.unsubscribe(sub);
          parked->reset();
          --open_streams;
        });
  }

  void on_asset(const httplib::Request& req, httplib::Response& res) {
    const auto window = req.get_param_value("window");
    const auto cookie = req.get_header_value("Cookie");
    const auto language = req.get_header_value("Accept-Language");
    const auto encoding = req.get_header_value("Accept-Encoding");
    auto answer = std::make_shared<AssetResponse>(serve_asset(
        options.assets, options.csp, options.page_addresses, {req.path, window, cookie, language, encoding}));
    res.status = answer->status;
    if (answer->status == 500) log->error("{}", answer->body);
    if (answer->status != 200) {
      res.set_content(answer->status == 404 ? std::string(answer->body) : std::string(), "text/plain");
      return;
    }
    for (const auto& [name, value] : answer->headers) res.set_header(name, value);
    if (answer->body.empty()) {
      res.set_content("", answer->content_type);
      return;
    }
    // A content provider keeps the server from compressing the bytes a second time.
    res.set_content_provider(answer->body.size(), answer->content_type,
                             [answer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               return sink.write(answer->body.data() + offset, length);
                             });
  }
};

IpcBridge::IpcBridge(BridgeOptions options, EventHub& hub, InvokeSink invoke, EmitSink emit)
    : impl_(std::make_unique<Impl>(std::move(options), hub, std::move(invoke), std::move(emit))) {
  token_ = impl_->options.token.empty() ? new_bridge_token() : impl_->options.token;
  impl_->token = token_;
}

IpcBridge::~IpcBridge() {
  stop();
}

Result<void> IpcBridge::start() {
  start_sockets();
  auto& s = impl_->server;
  s.new_task_queue = [limits = impl_->options.connections] { return new ConnectionPool(limits); };
  s.set_tcp_nodelay(true);
  // Connections are kept by BridgeServer itself, for the pages' calls only.
  s.set_payload_max_length(kMaxBody);
  impl_->install_routes();
  int port = impl_->options.port == 0
                 ? s.bind_to_any_port("127.0.0.1")
                 : (s.bind_to_port("127.0.0.1", impl_->options.port) ? impl_->options.port : -1);
  if (port <= 0) return Err{"IPC bridge: cannot listen on 127.0.0.1"};
  port_ = static_cast<std::uint16_t>(port);
  impl_->host = "127.0.0.1:" + std::to_string(port_);
  impl_->page_origins = {origin()};
  if (impl_->options.accept_dev_server && kDevBuild) {
    const auto dev_port = std::to_string(kDevServerPort);
    impl_->dev_origins = {"http://localhost:" + dev_port, "http://127.0.0.1:" + dev_port};
  }
  if (auto opened = s.open(); !opened) return Err{"IPC bridge: " + opened.error()};
  impl_->thread =
      std::thread([this] { panic::run_guarded("ipc bridge", [this] { impl_->server.serve(); }); });
  return {};
}

void IpcBridge::stop() {
  if (!impl_) return;
  if (impl_->thread.joinable()) {
    impl_->stopping = true;
    impl_->wake_waiting();
    impl_->hub.close_all();
    impl_->server.stop_serving();
    impl_->thread.join();
  }
  impl_->server.close_listening();
  impl_->refusals.flush();
}

std::string IpcBridge::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string IpcBridge::window_url(const std::string& label) const {
  return origin() + "/?window=" + label + "#token=" + token_;
}

std::string IpcBridge::dev_window_url(const std::string& dev_url, const std::string& label) const {
  return dev_url + "/?window=" + label + "#token=" + token_ + "&bridge=" + origin();
}

}  // namespace vellorand::shell
