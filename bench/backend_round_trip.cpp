// Round trip of a small service request to the fake service on loopback.
//
// RawSocket is the floor: the same request written by hand on one kept-alive socket, so the fake
// service's own cost and the loopback are in it. RequestJson is what a command pays (a copy of the
// client, headers, libcurl, JSON decoding). Their difference is the client's overhead. The
// "connections" counter shows that a whole run uses one TCP connection.
#include <benchmark/benchmark.h>

#include "backend/request.h"
#include "fake_service/fake_service.h"
#include "fake_service_tests/raw_client.h"

namespace {

using vellorand::backend::BackendClient;
using vellorand::backend::HttpMethod;
using vellorand::fake_service::FakeService;
using vellorand::fake_service::Reply;

FakeService& service() {
  static FakeService* instance = [] {
    auto* s = new FakeService();
    s->route("GET", "/health", Reply::json({{"status", "ok"}}));
    return s;
  }();
  return *instance;
}

void RawSocket(benchmark::State& state) {
  FakeService& s = service();
  const auto before = s.connections_accepted();
  RawClient client(s.port());
  std::size_t count = 0;
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nx-api-key: k\r\n\r\n";
  for (auto _ : state) {
    client.send(request);
    auto reply = client.read_reply();
    if (!reply) state.SkipWithError("no reply");
    benchmark::DoNotOptimize(reply);
    if (++count % 4096 == 0) s.clear_requests();  // the fake records every request
  }
  state.counters["connections"] = static_cast<double>(s.connections_accepted() - before);
  s.clear_requests();
}
BENCHMARK(RawSocket)->UseRealTime();

void RequestJson(benchmark::State& state) {
  FakeService& s = service();
  const auto before = s.connections_accepted();
  const BackendClient stored = BackendClient::create(s.base_url(), "key")
                                   .with_device("dev", "windows", "Desk")
                                   .with_session("s", "1.0");
  std::size_t count = 0;
  for (auto _ : state) {
    const BackendClient copy = stored.clone();
    auto result = vellorand::backend::request_json(copy, HttpMethod::get, "/health");
    if (!result.ok()) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(result);
    if (++count % 4096 == 0) s.clear_requests();
  }
  state.counters["connections"] = static_cast<double>(s.connections_accepted() - before);
  s.clear_requests();
}
BENCHMARK(RequestJson)->UseRealTime();

}  // namespace
