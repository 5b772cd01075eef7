/*
 * Runs a small HTTP/1.1 server on the loopback address, so that tests can script replies, inject
 * faults and inspect what a client sent. One thread accepts connections and gives each its own
 * thread, which reads requests in turn, records them, matches them to a route and sends the reply.
 * Routes, recorded requests and connections each have their own mutex, and handlers run with none
 * of them held. Stopping sets a flag, signals an eventfd that every timed wait also polls, shuts
 * the sockets down and joins the threads. A separate helper holds replies back until a test
 * releases them.
 */
#include "fake_service/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "backend/http_status.h"
#include "fake_service/request_parser.h"

namespace vellorand::fake_service {
namespace {

constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 512 * 1024 * 1024;

// Reads errno, so call it straight after the failing call and before any cleanup that could
// overwrite the value.
std::runtime_error system_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return; otherwise SIGPIPE could end the whole test process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Buffered reads from one connection; a recv that returns 0 or fails ends the connection.
class SocketReader {
 public:
  explicit SocketReader(int fd) : fd_(fd) {}

  // Everything up to `delimiter` (excluded; the delimiter is consumed). nullopt on EOF or over `limit`.
  std::optional<std::string> read_until(std::string_view delimiter, std::size_t limit) {
    std::size_t searched = 0;
    while (true) {
      const auto at = buffer_.find(delimiter, searched);
      if (at != std::string::npos) {
        std::string out = buffer_.substr(0, at);
        buffer_.erase(0, at + delimiter.size());
        return out;
      }
      if (buffer_.size() > limit) return std::nullopt;
      // Resume the search just before the end, since the delimiter may be split across two reads.
      // With "abc\r" buffered and "\r\n" wanted, the search restarts at 4 - 2 + 1 = 3, on the
      // '\r'.
      searched = buffer_.size() >= delimiter.size() ? buffer_.size() - delimiter.size() + 1 : 0;
      if (!fill()) return std::nullopt;
    }
  }

  // Returns exactly `count` bytes, from the buffer if it holds enough. On nullopt the bytes read
  // so far are gone, so the caller has to give up the connection.
  std::optional<std::string> read_exact(std::size_t count) {
    if (buffer_.size() >= count) {
      std::string out = buffer_.substr(0, count);
      buffer_.erase(0, count);
      return out;
    }
    // Received in place: a large upload is neither grown chunk by chunk nor copied again.
    std::string out = std::move(buffer_);
    // A moved-from string has an unspecified value, so it is cleared explicitly before later reads
    // append to it.
    buffer_.clear();
    std::size_t have = out.size();
    out.resize(count);
    while (have < count) {
      const ssize_t got = ::recv(fd_, out.data() + have, count - have, 0);
      if (got > 0) {
        have += static_cast<std::size_t>(got);
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        return std::nullopt;
      }
    }
    return out;
  }

  // What was read past the last request (bytes a client sent right after it).
  std::string take_buffered() { return std::exchange(buffer_, {}); }

 private:
  bool fill() {
    char chunk[16 * 1024];
    while (true) {
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(got));
        return true;
      }
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
  }

  int fd_;
  std::string buffer_;
};

// Joins the chunks into one body. Returns nullopt on a malformed size, a missing line end, a
// closed connection or a body over the limit.
std::optional<std::string> read_chunked_body(SocketReader& reader) {
  std::string body;
  while (true) {
    auto size_line = reader.read_until("\r\n", 1024);
    if (!size_line) return std::nullopt;
    std::size_t size = 0;
    // Drops any chunk extension: "1a;name=x" leaves "1a", which the loop below turns into 1 * 16 +
    // 10 = 26.
    const std::string_view digits = std::string_view(*size_line).substr(0, size_line->find(';'));
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
      const int v = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
      // Testing the size before each multiplication keeps it from overflowing, however many digits
      // the client sends.
      if (v < 0 || size > kMaxBodyBytes) return std::nullopt;
      size = size * 16 + static_cast<std::size_t>(v);
    }
    // A zero-size chunk ends the body. The trailer lines are read and discarded, so that the next
    // request starts at the right byte.
    if (size == 0) {
      // Trailer section: lines until an empty one.
      while (true) {
        auto trailer = reader.read_until("\r\n", kMaxHeadBytes);
        if (!trailer) return std::nullopt;
        if (trailer->empty()) return body;
      }
    }
    if (body.size() + size > kMaxBodyBytes) return std::nullopt;
    // The two extra bytes are the line end after the chunk data; they are checked, then left out
    // of the body.
    auto data = reader.read_exact(size + 2);
    if (!data || !data->ends_with("\r\n")) return std::nullopt;
    body.append(*data, 0, size);
  }
}

// Looks for `token` anywhere in the lowercased header value, so the token itself must be passed in
// lowercase.
bool header_has_token(const std::vector<Header>& headers, std::string_view name, std::string_view token) {
  const auto value = find_header(headers, name);
  if (!value) return false;
  std::string lower = *value;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find(token) != std::string::npos;
}

// Keeps empty segments: "/me/macros" gives "", "me", "macros", and a trailing slash adds one more
// empty segment. Patterns and request paths both go through here, so their segments line up.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    segments.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return segments;
    start = slash + 1;
  }
}

std::string reply_head(const Reply& reply, bool keep_alive) {
  const auto status = static_cast<std::uint16_t>(reply.status);
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " ";
  const std::string_view phrase = backend::reason_phrase(status);
  head += phrase.empty() ? std::string_view{"Unknown"} : phrase;
  head += "\r\n";
  for (const Header& h : reply.headers) head += h.name + ": " + h.value + "\r\n";
  // Content-Length is filled in only if the reply sets neither framing header itself; the
  // endless-body fault relies on this when it adds Transfer-Encoding.
  if (!find_header(reply.headers, "Content-Length") && !find_header(reply.headers, "Transfer-Encoding")) {
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  if (!keep_alive) head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

// A constructor that throws never reaches the destructor, so each failure path closes what was
// opened so far.
FakeService::FakeService(std::uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw system_error("socket");
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 128) != 0) {
    // Build the error before closing the socket, because close may change errno.
    const auto error = system_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    ::close(listen_fd_);
    throw error;
  }
  // Port 0 asks the system for a free port, so the real number has to be read back from the bound
  // socket.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    const auto error = system_error("eventfd");
    ::close(listen_fd_);
    throw error;
  }
  // Started last, because the thread uses both descriptors as soon as it runs.
  accept_thread_ = std::thread([this] { accept_loop(); });
}

FakeService::~FakeService() {
  stop();
}

std::string FakeService::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// A second call finds listen_fd_ at -1 and returns. The stop mutex makes concurrent callers wait
// until the first has finished.
void FakeService::stop() {
  std::lock_guard stop_lock(stop_mutex_);
  if (listen_fd_ < 0) return;
  stopping_ = true;
  const std::uint64_t one = 1;
  // Nothing reads this eventfd, so it stays readable and wakes every poll on it, including those
  // that begin later.
  [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  // Joining the accept thread first guarantees that no connection is added after the list is taken
  // below.
  accept_thread_.join();
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard lock(connections_mutex_);
    for (auto& c : connections_) {
      // Shutdown makes a blocked recv or send return while leaving the descriptor open for the
      // thread still using it.
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
    connections.swap(connections_);
  }
  // Join without the mutex, since each connection thread takes it to close its descriptor. The
  // local list keeps the Connection objects alive until then.
  for (auto& c : connections) c->thread.join();
  for (auto& c : connections) {
    if (c->fd >= 0) ::close(c->fd);
  }
  ::close(listen_fd_);
  ::close(wake_fd_);
  listen_fd_ = -1;
  wake_fd_ = -1;
}

void FakeService::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_ || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Turns off Nagle's algorithm, so small writes such as the two-byte pieces of a trickled body
    // go out without being held back.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Must come before the lock below, because it takes the same mutex. Finished threads are
    // therefore collected at the next accept or at stop.
    reap_finished_connections();
    std::lock_guard lock(connections_mutex_);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    connection->id = ++connections_accepted_;
    Connection& ref = *connection;
    connections_.push_back(std::move(connection));
    // The mutex is still held here, and the new thread needs it to set `done`, so nobody can see a
    // finished connection before its thread member is assigned.
    ref.thread = std::thread([this, &ref] {
      serve(ref);
      // Closing and resetting fd under the mutex keeps stop() from shutting down a descriptor
      // number the system has already given to another socket.
      std::lock_guard close_lock(connections_mutex_);
      if (ref.fd >= 0) ::close(ref.fd);
      ref.fd = -1;
      ref.done = true;
    });
  }
}

void FakeService::reap_finished_connections() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard lock(connections_mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // `done` is the last thing a thread sets before it releases the mutex, so these joins return
  // almost at once.
  for (auto& c : finished) c->thread.join();
}

// Handles requests on one connection until the client leaves, a request cannot be read, the reply
// ends the connection or the server stops. Returning is what leads to the socket being closed.
void FakeService::serve(Connection& connection) {
  const int fd = connection.fd;  // stays open until this function returns
  SocketReader reader(fd);
  while (!stopping_) {
    auto head_text = reader.read_until("\r\n\r\n", kMaxHeadBytes);
    if (!head_text) return;
    if (head_text->empty()) continue;  // stray blank line between requests
    // Timing starts once the head has arrived, so idle time between requests is not counted, while
    // reading the body and any scripted delay are.
    const auto began = std::chrono::steady_clock::now();
    std::string error;
    auto head = parse_request_head(*head_text, error);
    if (!head) {
      send_all(fd, reply_head(Reply::text(error, 400), false) + error);
      return;
    }

    // Such a client may hold its body back until it gets this interim response, so it has to go
    // out before the body is read.
    if (header_has_token(head->headers, "Expect", "100-continue")) {
      if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
    }
    std::string body;
    // Chunked encoding takes precedence over Content-Length. With neither header the body is
    // empty.
    if (header_has_token(head->headers, "Transfer-Encoding", "chunked")) {
      auto chunked = read_chunked_body(reader);
      if (!chunked) return;
      body = std::move(*chunked);
    } else if (const auto length = find_header(head->headers, "Content-Length")) {
      std::size_t size = 0;
      try {
        size = std::stoull(*length);
      } catch (const std::exception&) {
        send_all(fd, reply_head(Reply::text("bad Content-Length", 400), false) + "bad Content-Length");
        return;
      }
      if (size > kMaxBodyBytes) return;
      auto data = reader.read_exact(size);
      if (!data) return;
      body = std::move(*data);
    }

    RecordedRequest request;
    request.connection_id = connection.id;
    request.method = head->method;
    request.target = head->target;
    // "/content/feed?locale=en" splits into path "/content/feed" and query "locale=en". Without a
    // '?', substr takes the whole target as the path.
    const auto question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) {
      request.query = request.target.substr(question + 1);
      request.query_pairs = parse_form_pairs(request.query);
    }
    request.headers = std::move(head->headers);
    request.body = std::move(body);
    if (const auto content_type = request.header("Content-Type")) {
      if (auto parts = parse_multipart(*content_type, request.body)) request.parts = std::move(*parts);
    }
    // Only HTTP/1.1 connections are kept open, and only if the client did not ask to close.
    const bool keep_alive =
        head->version == "HTTP/1.1" && !header_has_token(request.headers, "Connection", "close");
    // The log and this thread share one immutable request, so clearing the log cannot invalidate
    // the one being answered.
    auto recorded = std::make_shared<const RecordedRequest>(std::move(request));
    // Recorded before the reply is made, so a test can wait for a request whose answer is still
    // delayed or held.
    record(recorded);
    if (header_has_token(recorded->headers, "Upgrade", "websocket")) {
      UpgradeHandler upgrade;
      {
        // Copy the handler under the lock and call it afterwards; a long-lived upgraded connection
        // would otherwise block route changes and other requests.
        std::lock_guard lock(routes_mutex_);
        if (const auto it = upgrades_.find(recorded->path); it != upgrades_.end()) upgrade = it->second;
      }
      if (upgrade) {
        // Bytes the client sent right after the head are already in the reader's buffer, so they
        // are handed over with the socket. A path with no upgrade handler falls through to the
        // ordinary routes.
        upgrade(fd, *recorded, reader.take_buffered());
        return;
      }
    }
    const bool answered = answer(fd, *recorded, keep_alive);
    busy_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began)
                    .count();
    if (!answered || !keep_alive) return;
  }
}

// Returns true if the connection may carry another request. False means it must close, because of
// a fault, a failed send, a departed client or a stop.
bool FakeService::answer(int fd, const RecordedRequest& request, bool keep_alive) {
  const Reply reply = dispatch(request);
  if (reply.delay.count() > 0 && wait(fd, reply.delay) != WaitResult::elapsed) return false;
  if (reply.fault == Fault::close_before_reply) return false;

  const std::string head = reply_head(reply, keep_alive);
  switch (reply.fault) {
    case Fault::none:
    case Fault::close_before_reply:
      return send_all(fd, head + reply.body);
    case Fault::stall_after_headers:
      // The head already announces the full body. Without a stall_for the wait has no time limit,
      // so the body is never sent and the connection ends when the client leaves or the server
      // stops.
      if (!send_all(fd, head) || wait(fd, reply.stall_for) != WaitResult::elapsed) return false;
      return send_all(fd, reply.body);
    case Fault::stall_mid_body:
    case Fault::close_mid_body: {
      // Rounds up, so a 5-byte body is sent as 3 bytes and then 2, and a 1-byte body goes out
      // whole before the stall.
      const std::size_t half = (reply.body.size() + 1) / 2;
      if (!send_all(fd, head + reply.body.substr(0, half))) return false;
      if (reply.fault == Fault::close_mid_body) return false;
      if (wait(fd, reply.stall_for) != WaitResult::elapsed) return false;
      return send_all(fd, reply.body.substr(half));
    }
    case Fault::trickle_body: {
      if (!send_all(fd, head)) return false;
      const auto pause = reply.stall_for.value_or(std::chrono::milliseconds(50));
      // Sends two bytes per step with a pause after each, the last included: 10 bytes at the
      // default 50 ms take about 250 ms.
      for (std::size_t at = 0; at < reply.body.size(); at += 2) {
        if (!send_all(fd, reply.body.substr(at, 2)) || wait(fd, pause) != WaitResult::elapsed) return false;
      }
      return true;
    }
    case Fault::endless_body: {
      Reply chunked = reply;
      chunked.headers.push_back({"Transfer-Encoding", "chunked"});
      // An empty body is refused before anything is sent, because a zero-size chunk would end the
      // response instead of repeating.
      if (reply.body.empty() || !send_all(fd, reply_head(chunked, keep_alive))) return false;
      std::ostringstream size;
      // Chunk sizes are written in hexadecimal, so a 26-byte body is announced as "1a".
      size << std::hex << reply.body.size();
      const std::string chunk = size.str() + "\r\n" + reply.body + "\r\n";
      // No terminating chunk is sent; the loop runs until a send fails or the server stops.
      while (!stopping_ && send_all(fd, chunk)) {
      }
      return false;
    }
  }
  return false;
}

Reply FakeService::dispatch(const RecordedRequest& request) const {
  Handler handler;
  {
    const std::vector<std::string> segments = split_path(request.path);
    std::lock_guard lock(routes_mutex_);
    // Searches from the newest route back, so a test can override an earlier route by adding
    // another with the same pattern.
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it) {
      if (it->method != request.method || it->segments.size() != segments.size()) continue;
      bool match = true;
      for (std::size_t i = 0; i < segments.size() && match; ++i) {
        match = it->segments[i] == "*" ? !segments[i].empty() : it->segments[i] == segments[i];
      }
      if (match) {
        handler = it->handler;
        break;
      }
    }
  }
  if (!handler) return Reply::json({{"detail", "Not Found"}}, 404);
  try {
    // Runs on a copy taken under the lock, so a handler may block or add routes itself. An
    // exception becomes a 500 reply carrying its message.
    return handler(request);
  } catch (const std::exception& e) {
    return Reply::json({{"detail", e.what()}}, 500);
  }
}

// Sleeps for `duration`, or without limit if it is empty, but returns early when the server stops
// or the client goes away.
FakeService::WaitResult FakeService::wait(int fd, std::optional<std::chrono::milliseconds> duration) const {
  const auto deadline =
      duration ? std::chrono::steady_clock::now() + *duration : std::chrono::steady_clock::time_point::max();
  bool watch_peer = true;
  while (true) {
    if (stopping_) return WaitResult::stopping;
    int timeout_ms = -1;
    if (duration) {
      // Rounding up keeps a remainder such as 0.4 ms from becoming a zero timeout that would make
      // the loop spin.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return WaitResult::elapsed;
      // The cap keeps the value within int; a longer wait simply goes round the loop again with
      // the time still left.
      timeout_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd, static_cast<short>(watch_peer ? POLLIN : 0), 0}};
    const int ready = ::poll(fds, 2, timeout_ms);
    if (ready < 0 && errno != EINTR) return WaitResult::stopping;
    if (fds[0].revents & POLLIN) return WaitResult::stopping;
    if (fds[1].revents & (POLLHUP | POLLERR)) return WaitResult::peer_closed;
    if (fds[1].revents & POLLIN) {
      char byte;
      // Peeking tells a closed connection (0 bytes) from early data, and leaves that data for the
      // next read.
      const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK);
      if (got <= 0) return WaitResult::peer_closed;
      watch_peer = false;  // the client sent more; stop polling for it or we would spin
    }
  }
}

void FakeService::record(std::shared_ptr<const RecordedRequest> request) {
  std::lock_guard lock(requests_mutex_);
  requests_.push_back(std::move(request));
  requests_changed_.notify_all();
}

void FakeService::route(std::string method, std::string pattern, Handler handler) {
  std::lock_guard lock(routes_mutex_);
  routes_.push_back({std::move(method), split_path(pattern), std::move(handler)});
}

// Every matching request gets its own copy of the same fixed reply.
void FakeService::route(std::string method, std::string pattern, Reply reply) {
  route(std::move(method), std::move(pattern),
        [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeService::upgrade(std::string path, UpgradeHandler handler) {
  std::lock_guard lock(routes_mutex_);
  upgrades_[std::move(path)] = std::move(handler);
}

void FakeService::clear_routes() {
  std::lock_guard lock(routes_mutex_);
  routes_.clear();
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(requests_mutex_);
  std::vector<RecordedRequest> copies;
  copies.reserve(requests_.size());
  for (const auto& request : requests_) copies.push_back(*request);
  return copies;
}

std::size_t FakeService::request_count() const {
  std::lock_guard lock(requests_mutex_);
  return requests_.size();
}

RecordedRequest FakeService::last_request() const {
  std::lock_guard lock(requests_mutex_);
  if (requests_.empty()) throw std::logic_error("the fake service received no request");
  return *requests_.back();
}

// Counts all requests in the log, not just new ones, so it returns true at once if enough are
// there already, and false on timeout.
bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(requests_mutex_);
  return requests_changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeService::clear_requests() {
  std::lock_guard lock(requests_mutex_);
  requests_.clear();
}

// Shared between the HeldReplies object and the handlers it made, so a handler still waiting keeps
// it alive after the object is gone.
struct HeldReplies::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::size_t held = 0;
  bool released = false;
};

HeldReplies::HeldReplies() : state_(std::make_shared<State>()) {}

HeldReplies::~HeldReplies() {
  release();
}

// The handler blocks its connection's thread until release. `held` counts the replies waiting at
// that moment, not those ever held.
Handler HeldReplies::answer(Reply reply) const {
  return [state = state_, reply = std::move(reply)](const RecordedRequest&) {
    std::unique_lock lock(state->mutex);
    ++state->held;
    state->changed.notify_all();
    // Bounded, so a test that forgets to release cannot keep the server from stopping for good.
    state->changed.wait_for(lock, std::chrono::minutes(2), [&] { return state->released; });
    --state->held;
    return reply;
  };
}

bool HeldReplies::wait_for_held(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->held >= count; });
}

std::size_t HeldReplies::held() const {
  std::lock_guard lock(state_->mutex);
  return state_->held;
}

// There is no way back: `released` stays true, so later requests to these handlers are answered
// without waiting.
void HeldReplies::release() {
  std::lock_guard lock(state_->mutex);
  state_->released = true;
  state_->changed.notify_all();
}

}  // namespace vellorand::fake_service
