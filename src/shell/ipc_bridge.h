// The loopback bridge between the pages and the back-end: an HTTP server on 127.0.0.1 at a port
// chosen at start. It serves the embedded front-end with the content-security policy, carries page
// calls (POST /ipc/invoke) and page emits (POST /ipc/emit), and streams each window's events
// (GET /ipc/events, Server-Sent Events).
//
// Only the embedded pages may call: every IPC request needs the per-run token, a Host naming the
// bridge itself (no DNS rebinding) and an Origin of the bridge (or, in a development build, of the
// front-end's development server). Anything else is refused with 403 and a log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/tasks.h"
#include "shell/embedded_assets.h"
#include "shell/event_hub.h"
#include "shell/invocation.h"

namespace httplib {
class Server;
}

namespace vellorand::shell {

struct BridgeOptions {
  std::uint16_t port = 0;  // 0: any free port
  std::vector<std::string> window_labels = {"main", "badge"};
  AssetTable assets{};
  std::string csp;
  PageAddresses page_addresses;  // handed to the windows' documents
  // Accept calls from the development server's pages; ignored in a release build.
  bool accept_dev_server = true;
  std::string token;  // empty: a random one
  // A connection's whole request must have arrived this long after it was accepted, or it is closed.
  std::chrono::milliseconds request_deadline = std::chrono::seconds(5);
  // The connections' threads (see TaskRuntime::default_sizes for the reasons of the caps).
  WorkerPool::Limits connections = TaskRuntime::default_sizes().bridge;
  // Event streams open at once; more are refused (503). Well below the parked connections, which calls
  // awaiting their answer and slow requests share.
  std::size_t max_event_streams = 32;
  // Paces the refusals' log lines.
  const Clock* clock = &system_clock();
};

class IpcBridge {
 public:
  // Called on an HTTP thread with each accepted call; the answer goes through invocation.reply,
  // from any thread, whenever it is ready.
  using InvokeSink = std::function<void(Invocation invocation)>;
  using EmitSink = std::function<void(const std::string& event, const json::OrderedJson& payload)>;

  IpcBridge(BridgeOptions options, EventHub& hub, InvokeSink invoke, EmitSink emit);
  ~IpcBridge();
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;

  Result<void> start();
  // Closes the event streams, stops accepting and waits for the server threads.
  void stop();

  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // The page of a window: "<origin>/?window=<label>#token=<token>".
  std::string window_url(const std::string& label) const;
  // The same page on the development server, told where the bridge is.
  std::string dev_window_url(const std::string& dev_url, const std::string& label) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string token_;
  std::uint16_t port_ = 0;
};

// A random token of 32 bytes from the system's cryptographic generator, as 64 hexadecimal digits.
std::string new_bridge_token();

}  // namespace vellorand::shell
