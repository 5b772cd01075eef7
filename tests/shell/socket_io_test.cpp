#include "shell/socket_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "support/log_capture.h"
#include "support/patience.h"

namespace vellorand {
namespace {

using shell::ConnectionListener;
using shell::Socket;

const auto kNoSocket = static_cast<Socket>(-1);

// A listening socket on 127.0.0.1 at a port of the system's choice, and clients that connect to it.
class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::start_sockets();
    listening_ = open_listening();
  }
  void TearDown() override {
    for (const Socket s : opened_) shell::shutdown_and_close(s);
  }

  Socket open_listening() {
    const Socket s = keep(::socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_NE(s, kNoSocket);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(s, 8), 0);
    std::string ip;
    EXPECT_TRUE(shell::socket_address(s, false, ip, port_));
    return s;
  }

  Socket connect_client() {
    const Socket client = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(client, kNoSocket);
    opened_.push_back(client);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port_));
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return client;
  }
  Socket keep(Socket s) {
    opened_.push_back(s);
    return s;
  }

  Socket listening_ = kNoSocket;
  int port_ = 0;
  std::vector<Socket> opened_;
};

TEST_F(ListenerTest, HandsOutEachConnectionNonBlockingInTheOrderTheyCame) {
  auto listener = ConnectionListener::open(listening_);
  ASSERT_TRUE(listener.ok()) << listener.error();
  const Socket first_client = connect_client();
  const Socket second_client = connect_client();
  ASSERT_NE(shell::send_some(first_client, "one", 3), -1);
  ASSERT_NE(shell::send_some(second_client, "two", 3), -1);

  for (const std::string expected : {"one", "two"}) {
    const auto accepted = (*listener)->next();
    ASSERT_TRUE(accepted.has_value());
    const Socket server_side = keep(*accepted);
    ASSERT_GT(shell::poll_socket(server_side, POLLIN,
                                 static_cast<int>(std::chrono::milliseconds(testing::kPatience).count())),
              0);
    char text[8] = {};
    ASSERT_EQ(shell::receive_some(server_side, text, sizeof text, false), 3);
    EXPECT_EQ(std::string(text, 3), expected);
    // Nothing more was sent: a read says so at once instead of waiting.
    EXPECT_EQ(shell::receive_some(server_side, text, sizeof text, false), -1);
    EXPECT_TRUE(shell::would_block());
  }
}

// Out of descriptors, each failed accept waits twice as long as the one before, up to 100 ms (a loop
// retrying every millisecond spun about 250 times a second); a taken connection ends the stretch, a
// failure in passing does not wait, a lasting one ends the loop.
TEST(AcceptBackoff, DoublesTheWaitUpToALimit) {
  using shell::AcceptFailure;
  FakeClock clock;
  shell::AcceptBackoff backoff(clock);
  std::vector<long long> waits;
  for (int i = 0; i < 10; ++i) waits.push_back(backoff.after_failure(AcceptFailure::NoDescriptors)->count());
  EXPECT_EQ(waits, (std::vector<long long>{1, 2, 4, 8, 16, 32, 64, 100, 100, 100}));
  EXPECT_EQ(backoff.after_failure(AcceptFailure::Passing), std::chrono::milliseconds(0));
  backoff.after_success();
  EXPECT_EQ(backoff.after_failure(AcceptFailure::NoDescriptors), std::chrono::milliseconds(1));
  EXPECT_FALSE(backoff.after_failure(AcceptFailure::Lasting).has_value());
}

// Under a low descriptor limit every connection waits for one: a failed accept, a connection closes, the
// next is taken, and the next accept fails again. That is one shortage, logged when it begins and, with
// the connections that waited, when a minute has passed without a failure (or the loop ends); a line per
// connection rolled the log's start out within minutes.
TEST(AcceptBackoff, LogsAShortageOnceWhenItBeginsAndOnceWithItsCountWhenItEnds) {
  using shell::AcceptFailure;
  testing::LogCapture logs;
  const auto lines = [&](const std::string& text) {
    std::vector<std::string> found;
    for (const auto& line : logs.lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  };
  FakeClock clock;
  shell::AcceptBackoff backoff(clock);
  const auto starved_connections = [&](int count) {
    for (int i = 0; i < count; ++i) {
      for (int failed = 0; failed < 3; ++failed)
        ASSERT_TRUE(backoff.after_failure(AcceptFailure::NoDescriptors));
      clock.advance(std::chrono::milliseconds(20));
      backoff.after_success();
      // A connection now and then finds a descriptor at once, within the shortage.
      if (i % 10 == 0) backoff.after_success();
    }
  };

  starved_connections(1000);  // 20 s of it
  EXPECT_EQ(lines("Out of descriptors").size(), 1u);
  EXPECT_TRUE(lines("Descriptors available again").empty());
  clock.advance(std::chrono::seconds(59));
  backoff.after_success();
  EXPECT_TRUE(lines("Descriptors available again").empty()) << "less than a minute without a failure";
  clock.advance(std::chrono::seconds(1));
  backoff.after_success();
  auto ended = lines("Descriptors available again");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_NE(ended[0].find("after 19 s out of them: 1000 connections waited for one"), std::string::npos)
      << ended[0];

  // A second shortage, ended by the loop's end: its own lines and count.
  clock.advance(std::chrono::minutes(5));
  starved_connections(3);
  backoff.after_failure(AcceptFailure::NoDescriptors);
  backoff.finish();
  backoff.finish();
  EXPECT_EQ(lines("Out of descriptors").size(), 2u);
  ended = lines("Descriptors available again");
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_NE(ended[1].find(": 3 connections waited for one"), std::string::npos) << ended[1];
}

// A wait ends at the stop, and so does every later one: the bridge's stop cannot be lost, whenever it
// comes.
TEST_F(ListenerTest, AStopEndsTheWaitWheneverItComesAndEveryLaterOne) {
  for (const bool stop_first : {false, true}) {
    SCOPED_TRACE(stop_first ? "stopped before the wait" : "stopped while the other thread waits");
    auto listener = ConnectionListener::open(open_listening());
    ASSERT_TRUE(listener.ok()) << listener.error();
    auto& waiting = **listener;
    if (stop_first) waiting.stop();
    std::promise<std::optional<Socket>> woken;
    std::thread waiter([&] { woken.set_value(waiting.next()); });
    if (!stop_first) waiting.stop();
    waiter.join();
    EXPECT_FALSE(woken.get_future().get().has_value());
    EXPECT_FALSE(waiting.next().has_value());
  }
}

TEST_F(ListenerTest, TwoBuffersGoOutInOneSendInTheirOrder) {
  auto listener = ConnectionListener::open(listening_);
  ASSERT_TRUE(listener.ok()) << listener.error();
  const Socket client = connect_client();
  const auto accepted = (*listener)->next();
  ASSERT_TRUE(accepted.has_value());
  const Socket server_side = keep(*accepted);

  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
  ASSERT_EQ(shell::send_two(server_side, head.data(), head.size(), "body", 4),
            static_cast<long>(head.size() + 4));
  std::string got;
  char chunk[64];
  while (got.size() < head.size() + 4 &&
         shell::poll_socket(client, POLLIN,
                            static_cast<int>(std::chrono::milliseconds(testing::kPatience).count())) > 0) {
    const long n = shell::receive_some(client, chunk, sizeof chunk, false);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, head + "body");
}

}  // namespace
}  // namespace vellorand
