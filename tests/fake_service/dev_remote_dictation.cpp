/*
 * Carries text typed on a small web page to clients that hold a WebSocket open on the dev server.
 * One route issues a ticket; the listen handshake uses it up, and the connection then joins a
 * shared set of listeners while its handler reads frames until the client closes or goes away. The
 * phone route copies that set and writes one text frame to each listener in it. One mutex guards
 * the tickets, the set and the ticket counter, and each listener has a second one for its socket,
 * because pongs, close replies and dictated text come from different handlers.
 */
#include "fake_service/dev_remote_dictation.h"

#include <openssl/evp.h>
#include <sys/socket.h>

#include <cerrno>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/ids.h"
#include "fake_service/minisign_signer.h"

namespace vellorand::fake_service {
namespace {

using nlohmann::json;

constexpr const char* kListenPath = "/remote-dictations/listen";
// A listener's frames are small JSON texts; a longer one ends the connection.
constexpr std::size_t kMaxFrameBytes = 1024 * 1024;

// The values sit in the low four bits of a frame's first byte. Control opcodes start at 0x8, which
// the `>= kClose` test in FrameReader relies on.
enum Opcode : unsigned char { kContinuation = 0x0, kText = 0x1, kClose = 0x8, kPing = 0x9, kPong = 0xA };

// send() may accept only part of the data, so the loop drops what went out and goes on with the
// rest. MSG_NOSIGNAL turns a vanished peer into a failed call; without it SIGPIPE could end the
// whole process.
bool send_bytes(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// One unmasked frame, as a server sends it.
std::string frame(Opcode opcode, std::string_view payload) {
  // 0x80 marks the frame as final, since messages are never split here: a text frame starts with
  // 0x81.
  std::string out(1, static_cast<char>(0x80 | opcode));
  // The length takes the shortest of three forms, high byte first: 5 is the single byte 5, 300 is
  // 126 then 01 2C, and 70000 is 127 then eight bytes ending in 01 11 70.
  if (payload.size() < 126) {
    out += static_cast<char>(payload.size());
  } else if (payload.size() <= 0xFFFF) {
    out += static_cast<char>(126);
    for (int shift : {8, 0}) out += static_cast<char>((payload.size() >> shift) & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((payload.size() >> shift) & 0xFF);
  }
  return out.append(payload);
}

// The handshake's answer to `key`: Base64 of SHA-1 of the key and the protocol's GUID (RFC 6455).
std::string accept_key(const std::string& key) {
  // The key goes in as the text the client sent, without decoding its Base64 first; a client
  // compares the result exactly.
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
  return base64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string query_value(const RecordedRequest& request, const std::string& name) {
  for (const auto& [key, value] : request.query_pairs) {
    if (key == name) return value;
  }
  return {};
}

// A connected listener: frames to it are written whole under its lock.
struct Listener {
  int fd = -1;
  std::string device_id;
  std::mutex write_mutex;

  bool send(Opcode opcode, std::string_view payload) {
    std::lock_guard lock(write_mutex);
    return send_bytes(fd, frame(opcode, payload));
  }
};

struct RemoteDictation {
  std::mutex mutex;
  std::set<std::string> tickets;                  // issued, not yet used; guarded by mutex
  std::set<std::shared_ptr<Listener>> listeners;  // guarded by mutex
  std::uint64_t issued = 0;                       // guarded by mutex
};

// Reads the client's frames (masked, as RFC 6455 asks of clients) until it closes or goes away.
class FrameReader {
 public:
  // `pending` is parsed ahead of anything received later, so bytes already read from the socket
  // are not lost.
  FrameReader(int fd, std::string pending) : fd_(fd), buffer_(std::move(pending)) {}

  // The next whole message and its opcode; none at the end of the connection or on a protocol fault.
  std::optional<std::pair<Opcode, std::string>> next() {
    // Fragments gather here, and `first` keeps the opcode of the opening one because continuations
    // carry 0x0: "Hel" without the final bit, then "lo" with it, comes back as kText "Hello".
    std::string message;
    std::optional<Opcode> first;
    while (true) {
      auto head = take(2);
      if (!head) return std::nullopt;
      const bool fin = ((*head)[0] & 0x80) != 0;
      const auto opcode = static_cast<Opcode>((*head)[0] & 0x0F);
      const bool masked = ((*head)[1] & 0x80) != 0;
      std::uint64_t length = static_cast<unsigned char>((*head)[1]) & 0x7F;
      if (length >= 126) {
        auto extended = take(length == 126 ? 2 : 8);
        if (!extended) return std::nullopt;
        length = 0;
        // The cast stops a byte of 0x80 or more from being sign-extended over the higher bits.
        // Bytes 01 2C give 300.
        for (char byte : *extended) length = (length << 8) | static_cast<unsigned char>(byte);
      }
      // Tested before the payload is read. Earlier fragments count too, so 600 KiB followed by 500
      // KiB ends the reading.
      if (!masked || message.size() + length > kMaxFrameBytes) return std::nullopt;
      auto mask = take(4);
      auto payload = take(static_cast<std::size_t>(length));
      if (!mask || !payload) return std::nullopt;
      for (std::size_t i = 0; i < payload->size(); ++i) (*payload)[i] ^= (*mask)[i % 4];
      if (opcode >= kClose) return std::pair{opcode, std::move(*payload)};  // control frames are whole
      if (!first) first = opcode;
      message += *payload;
      if (fin) return std::pair{*first, std::move(message)};
    }
  }

 private:
  // Returns exactly `count` bytes and leaves any surplus in the buffer for the next call. A count
  // of 0 succeeds without reading, as a frame with an empty payload needs.
  std::optional<std::string> take(std::size_t count) {
    while (buffer_.size() < count) {
      char chunk[16 * 1024];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    std::string out = buffer_.substr(0, count);
    buffer_.erase(0, count);
    return out;
  }

  int fd_;
  std::string buffer_;
};

void refuse(int fd, const char* status) {
  send_bytes(fd, std::string("HTTP/1.1 ") + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

void serve_listener(RemoteDictation& state, int fd, const RecordedRequest& request, std::string pending) {
  const std::string device_id = query_value(request, "device_id");
  const std::string ticket = query_value(request, "ticket");
  const auto key = request.header("Sec-WebSocket-Key");
  // Comes before the ticket is looked up, so a request refused here leaves its ticket usable.
  if (device_id.empty() || !key) return refuse(fd, "400 Bad Request");
  {
    std::lock_guard lock(state.mutex);
    // Erasing checks the ticket and uses it up in one step under the lock, so two connections
    // cannot both get in with the same one.
    if (state.tickets.erase(ticket) == 0) return refuse(fd, "401 Unauthorized");
  }
  // The 101 answer must go out before the listener joins the set, or a dictation sent meanwhile
  // could put a frame ahead of the handshake.
  if (!send_bytes(fd,
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                      accept_key(*key) + "\r\n\r\n"))
    return;
  auto listener = std::make_shared<Listener>();
  listener->fd = fd;
  listener->device_id = device_id;
  {
    std::lock_guard lock(state.mutex);
    state.listeners.insert(listener);
  }
  std::cerr << "mobile dictation listener connected: " << device_id << std::endl;
  FrameReader reader(fd, std::move(pending));
  while (auto message = reader.next()) {
    const auto& [opcode, payload] = *message;
    if (opcode == kClose) {
      // The first two bytes of a close payload are the status code; they are echoed without the
      // reason text. An empty payload gives an empty reply.
      listener->send(kClose, payload.substr(0, 2));
      break;
    }
    if (opcode == kPing) listener->send(kPong, payload);
    if (opcode == kText) std::cerr << "mobile dictation listener sent: " << payload << std::endl;
  }
  {
    std::lock_guard lock(state.mutex);
    state.listeners.erase(listener);
  }
  std::cerr << "mobile dictation listener gone: " << device_id << std::endl;
}

// The script reads `sent` from a successful reply and `detail` from a refused one, so both names
// must match the send route below.
constexpr const char* kPhonePage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Dev service: mobile dictation</title>
<style>body{font:16px system-ui,sans-serif;max-width:36rem;margin:2rem auto}textarea{width:100%;height:8rem}</style>
</head><body>
<h1>Mobile dictation</h1>
<p>Stands in for the phone app: the text goes to every desktop listening on this dev service, which inserts
it into the application in front.</p>
<textarea id="text" placeholder="Dictated text"></textarea>
<p><button id="send">Send</button> <span id="result" role="status"></span></p>
<script>
document.getElementById('send').onclick = async () => {
  const result = document.getElementById('result');
  try {
    const reply = await fetch('/remote-dictations/phone/send', {
      method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({text: document.getElementById('text').value}),
    });
    const body = await reply.json();
    result.textContent = reply.ok ? 'Sent to ' + body.sent + ' listener(s).' : body.detail;
  } catch (error) {
    result.textContent = String(error);
  }
};
</script>
</body></html>
)";

}  // namespace

void install_dev_remote_dictation(FakeService& service, const AddRoute& add) {
  auto state = std::make_shared<RemoteDictation>();
  add("POST", "/remote-dictations/listener-ticket", [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    // The counter only rises, so tickets run "dev-ticket-1", "dev-ticket-2" and do not repeat.
    std::string ticket = "dev-ticket-" + std::to_string(++state->issued);
    state->tickets.insert(ticket);
    return Reply::json({{"ticket", ticket}, {"expires_in_seconds", 60}});
  });
  add("GET", "/remote-dictations/phone",
      [](const RecordedRequest&) { return Reply::text(kPhonePage, 200, "text/html; charset=utf-8"); });
  add("POST", "/remote-dictations/phone/send", [state](const RecordedRequest& request) {
    const auto body = request.json();
    // The order matters: `[]` on a const json needs an existing key, and get<std::string>() needs
    // a string. Blank text is refused, but accepted text is sent untrimmed.
    if (!body || !body->is_object() || !body->contains("text") || !(*body)["text"].is_string() ||
        (*body)["text"].get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos)
      return Reply::json({{"detail", "a non-empty \"text\" is required"}}, 422);
    const std::string frame_text = json{
        {"type", "final_text_ready"},
        {"remote_dictation_id", "dev-" + ids::new_uuid_v4()},
        {"text", (*body)["text"]}}.dump();
    std::set<std::shared_ptr<Listener>> listeners;
    {
      std::lock_guard lock(state->mutex);
      // Copied so that the writes below run without the state lock: a slow socket then does not
      // hold up new tickets or connections.
      listeners = state->listeners;
    }
    int sent = 0;
    for (const auto& listener : listeners) sent += listener->send(kText, frame_text) ? 1 : 0;
    return Reply::json({{"sent", sent}});
  });
  // Registered on the service itself because it needs the raw socket, so whatever `add` wraps
  // around a handler does not apply here.
  service.upgrade(kListenPath, [state](int fd, const RecordedRequest& request, std::string pending) {
    serve_listener(*state, fd, request, std::move(pending));
  });
}

}  // namespace vellorand::fake_service
