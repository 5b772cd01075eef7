#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_service/http_message.h"

namespace vellorand::fake_service {

using Handler = std::function<Reply(const RecordedRequest&)>;

// Replies held open until the test releases them: a route answering through `answer` records each
// request and sends nothing until release() (or the holder's end), so a test can keep requests in
// flight for as long as it needs. Safe from any thread; the handlers keep the shared state alive.
class HeldReplies {
 public:
  HeldReplies();
  ~HeldReplies();  // releases what is still held
  HeldReplies(const HeldReplies&) = delete;
  HeldReplies& operator=(const HeldReplies&) = delete;

  Handler answer(Reply reply) const;
  // Waits until at least `count` requests are being held; false on time-out.
  bool wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const;
  std::size_t held() const;
  void release();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A small HTTP/1.1 server on 127.0.0.1 that stands in for the service: replies are scripted per
// route, faults are injected on demand, and every request is recorded with its headers in the order
// they arrived (header-order tests need that, which is why this is not built on a library that
// sorts them). One thread per connection; keep-alive; TCP_NODELAY on every accepted socket.
//
// Thread safety: every public method may be called from any thread while the server runs.
class FakeService {
 public:
  // Listens on 127.0.0.1:`port` (0: an ephemeral port). Throws std::runtime_error when it cannot.
  explicit FakeService(std::uint16_t port = 0);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // "http://127.0.0.1:<port>"

  // Routes match the method and the path (before "?", still percent-encoded); a "*" segment of the
  // pattern matches any one segment. The route added last wins. Unmatched requests get a 404 with
  // {"detail": "Not Found"}. A handler that throws gets a 500 with its message.
  void route(std::string method, std::string pattern, Handler handler);
  void route(std::string method, std::string pattern, Reply reply);
  void clear_routes();  // routes only: upgrades stay

  // A request for `path` (exactly) that asks for "Upgrade: websocket" is recorded, then its connection is
  // handed to `handler` with what the client sent past the request; the connection ends when the handler
  // returns. stop() shuts the socket down, which ends the handler's reads. Runs on the connection's thread.
  using UpgradeHandler = std::function<void(int fd, const RecordedRequest& request, std::string pending)>;
  void upgrade(std::string path, UpgradeHandler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  RecordedRequest last_request() const;  // throws std::logic_error when none arrived yet
  // Waits until at least `count` requests were recorded; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  void clear_requests();

  std::uint64_t connections_accepted() const { return connections_accepted_.load(); }
  // Time spent on requests so far, each from its head to its reply written (an upload's body arrives in
  // between): what a benchmark of the program takes away as the service's share.
  std::chrono::nanoseconds busy_time() const { return std::chrono::nanoseconds(busy_ns_.load()); }

  // Stops accepting, wakes stalled replies, closes every connection and joins the threads.
  // Idempotent; the destructor calls it.
  void stop();

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  struct Connection {
    int fd = -1;  // guarded by connections_mutex_; -1 once closed
    std::uint64_t id = 0;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  enum class WaitResult { elapsed, peer_closed, stopping };

  void accept_loop();
  void serve(Connection& connection);
  bool answer(int fd, const RecordedRequest& request, bool keep_alive);
  Reply dispatch(const RecordedRequest& request) const;
  WaitResult wait(int fd, std::optional<std::chrono::milliseconds> duration) const;
  void record(std::shared_ptr<const RecordedRequest> request);
  void reap_finished_connections();

  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd: readable once stop() begins
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> connections_accepted_{0};
  std::atomic<std::int64_t> busy_ns_{0};
  std::thread accept_thread_;

  mutable std::mutex routes_mutex_;
  std::vector<Route> routes_;                       // guarded by routes_mutex_
  std::map<std::string, UpgradeHandler> upgrades_;  // guarded by routes_mutex_

  mutable std::mutex requests_mutex_;
  mutable std::condition_variable requests_changed_;
  // Shared with the connection that answers it, so that logging a large upload costs no copy on the
  // path a latency benchmark measures. Guarded by requests_mutex_.
  std::vector<std::shared_ptr<const RecordedRequest>> requests_;

  std::mutex connections_mutex_;
  std::list<std::unique_ptr<Connection>> connections_;  // guarded by connections_mutex_
  std::mutex stop_mutex_;                               // serialises stop()
};

}  // namespace vellorand::fake_service
