// vellorand-dev-service: the fake service as a program, the service of the default run.
//   vellorand-dev-service [--port N] [--hold-transcriptions] [--hold-health]
//   (N = 0 or absent: an ephemeral port)
// Prints the port it listens on, alone on the first line of standard output, then serves on
// 127.0.0.1 until SIGINT or SIGTERM. --hold-transcriptions never answers an upload and prints
// "held POST /transcriptions" on standard output as each one arrives (an upload the program is still
// waiting for when it ends); --hold-health does the same with GET /health (a stalled service).
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_service/dev_service.h"
#include "fake_service/fake_service.h"

namespace {

std::optional<std::uint16_t> parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned long value = std::stoul(text);
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

int usage(const char* error) {
  if (error) std::cerr << "vellorand-dev-service: " << error << "\n";
  std::cerr << "usage: vellorand-dev-service [--port N] [--hold-transcriptions] [--hold-health]\n";
  return error ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> held_routes;  // method, path
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    if (arg == "--help" || arg == "-h") return usage(nullptr);
    if (arg == "--hold-transcriptions" || arg == "--hold-health") {
      held_routes.push_back(arg == "--hold-health" ? std::pair{"GET", "/health"}
                                                   : std::pair{"POST", "/transcriptions"});
      continue;
    }
    if (arg == "--port") {
      if (i + 1 >= argc) return usage("--port needs a value");
      value = argv[++i];
    } else if (arg.starts_with("--port=")) {
      value = arg.substr(7);
    } else {
      return usage(("unknown argument: " + arg).c_str());
    }
    const auto parsed = parse_port(value);
    if (!parsed) return usage(("invalid port: " + value).c_str());
    port = *parsed;
  }

  // Block the stop signals before any thread starts so that only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    vellorand::fake_service::FakeService service(port);
    vellorand::fake_service::install_dev_routes(service);
    vellorand::fake_service::HeldReplies held;
    for (const auto& [method, path] : held_routes) {
      auto answer = held.answer(vellorand::fake_service::Reply::json({{"text", "held"}}));
      service.route(method, path,
                    [answer, line = "held " + method + " " +
                                    path](const vellorand::fake_service::RecordedRequest& request) {
                      std::cout << line << std::endl;
                      return answer(request);
                    });
    }
    std::cout << service.port() << std::endl;
    std::cerr << "vellorand-dev-service listening on " << service.base_url() << std::endl;
    int signal = 0;
    sigwait(&stop_signals, &signal);
    std::cerr << "vellorand-dev-service stopping (" << strsignal(signal) << ")" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "vellorand-dev-service: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
