#include "speechmike/speechmike_device.h"

#include <array>

#include "base/debug_text.h"
#include "base/log.h"
#include "speechmike/hid_trace.h"
#include "speechmike/speechmike_config.h"

namespace vellorand::speechmike {

namespace {

constexpr std::size_t kReportBufferBytes = 64;
constexpr int kReadTimeoutMs = 10;
constexpr int kTestReadTimeoutMs = 1;
constexpr std::size_t kLedReportBytes = 10;
constexpr std::size_t kSpeechMikeReportBytes = 10;

auto device_logger() {
  return log::get(kRealDeviceLogTarget);
}

// An info line that also goes to the trace file (callers check the trace switch).
void trace_info(const std::string& line) {
  device_logger()->info("{}", line);
  append_hid_trace(line);
}

int score_of(const HidDeviceInfo& info, bool matches_ids, const HidOverrides& overrides) {
  int score = 0;
  if (matches_ids) score += 100;
  if (overrides.usage_page && *overrides.usage_page == info.usage_page) score += 1000;
  if (overrides.interface_number && *overrides.interface_number == info.interface_number) score += 1000;
  if (info.usage_page >= 0xFF00) {
    score += 50;
    if (info.usage_page == 0xFF80) score += 80;
  }
  if (info.usage_page == 0x000C) score += 20;
  if (info.usage_page == 0x0001) score += 10;
  return score;
}

struct Candidate {
  std::unique_ptr<HidHandle> handle;
  const HidDeviceInfo* info = nullptr;
  bool matches_ids = false;
  std::size_t read_len = 0;
  int score = 0;
};

// An interface with the configured ids always beats one of another vendor (whose vendor-page points
// could otherwise outscore it); among equals the strictly higher score wins, so a tie keeps the earlier.
bool beats(const Candidate& candidate, const Candidate& best) {
  if (candidate.matches_ids != best.matches_ids) return candidate.matches_ids;
  return candidate.score > best.score;
}

}  // namespace

std::string SpeechMikeError::message() const {
  switch (kind) {
    case SpeechMikeErrorKind::DeviceUnavailable:
      return "device unavailable";
    case SpeechMikeErrorKind::ReadFailed:
      return "device read failed: " + detail;
    case SpeechMikeErrorKind::LedFailed:
      return "led update failed: " + detail;
  }
  return "device unavailable";
}

std::string_view SpeechMikeError::debug_name() const {
  switch (kind) {
    case SpeechMikeErrorKind::DeviceUnavailable:
      return "DeviceUnavailable";
    case SpeechMikeErrorKind::ReadFailed:
      return "ReadFailed";
    case SpeechMikeErrorKind::LedFailed:
      return "LedFailed";
  }
  return "DeviceUnavailable";
}

std::string report_text(const Report& report) {
  std::string text = "[";
  for (std::size_t i = 0; i < report.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(report[i]);
  }
  return text + "]";
}

HidSpeechMikeDevice::HidSpeechMikeDevice(std::unique_ptr<HidHandle> handle)
    : handle_(std::move(handle), "speechmike hid device") {}

std::optional<Report> HidSpeechMikeDevice::read_speechmike_report() {
  auto handle = handle_.lock();
  if (!handle.ok()) return std::nullopt;
  std::array<std::uint8_t, kReportBufferBytes> buffer{};
  auto read = (*handle.value())->read_timeout(buffer, kReadTimeoutMs);
  if (!read.ok()) {
    device_logger()->debug("SpeechMike read error: {}", read.error());
    connected_.store(false);
    return std::nullopt;
  }
  if (read.value() == 0) return std::nullopt;
  return Report(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read.value()));
}

std::optional<SpeechMikeError> HidSpeechMikeDevice::write_speechmike_led(bool on) {
  auto handle = handle_.lock();
  if (!handle.ok()) return SpeechMikeError{SpeechMikeErrorKind::LedFailed, "lock"};
  std::array<std::uint8_t, kLedReportBytes> report{};
  report[1] = 0x02;
  report[7] = on ? 0x0C : 0x00;
  auto written = (*handle.value())->write(report);
  if (!written.ok()) {
    connected_.store(false);
    return SpeechMikeError{SpeechMikeErrorKind::LedFailed, written.error()};
  }
  return std::nullopt;
}

bool HidSpeechMikeDevice::speechmike_hid_connected() const {
  return connected_.load();
}

std::optional<Report> MockSpeechMikeDevice::read_speechmike_report() {
  auto queue = queue_.lock();
  if (!queue.ok() || queue.value()->empty()) return std::nullopt;
  Report report = std::move(queue.value()->front());
  queue.value()->pop_front();
  return report;
}

std::optional<SpeechMikeError> MockSpeechMikeDevice::write_speechmike_led(bool on) {
  led_.store(on);
  return std::nullopt;
}

bool MockSpeechMikeDevice::speechmike_report_may_be_ready() const {
  auto queue = queue_.lock();
  return !queue.ok() || !queue.value()->empty();  // a poisoned queue is left to the read to report
}

Result<void> MockSpeechMikeDevice::queue_report(Report report) {
  auto queue = queue_.lock();
  if (!queue.ok()) return Err{queue.error()};
  queue.value()->push_back(std::move(report));
  return {};
}

OpenedDevice open_speechmike_device(HidApi& hid, std::uint16_t vendor_id, std::uint16_t product_id) {
  const OpenedDevice unavailable{nullptr, SpeechMikeError{SpeechMikeErrorKind::DeviceUnavailable, {}}};
  if (auto initialised = hid.init(); !initialised.ok()) {
    device_logger()->debug("SpeechMike HID init failed: {}", initialised.error());
    return unavailable;
  }
  const std::vector<HidDeviceInfo> devices = hid.enumerate();
  const HidOverrides overrides = hid_overrides_from_env();
  const bool trace = hid_trace_enabled();

  if (trace) {
    for (const auto& d : devices) {
      trace_info(
          fmt::format("HID device vid=0x{:04x} pid=0x{:04x} product={} manufacturer={} usage={} "
                      "usage_page={} interface={}",
                      d.vendor_id, d.product_id, debug_text::debug_optional(d.product),
                      debug_text::debug_optional(d.manufacturer), d.usage, d.usage_page, d.interface_number));
    }
  }

  std::optional<Candidate> best;
  for (const auto& info : devices) {
    const bool matches_ids = info.vendor_id == vendor_id && info.product_id == product_id;
    if (overrides.usage_page && !(matches_ids && info.usage_page == *overrides.usage_page)) continue;
    if (overrides.interface_number && !(matches_ids && info.interface_number == *overrides.interface_number))
      continue;
    auto opened = hid.open_path(info.path);
    if (!opened.ok()) continue;
    Candidate candidate{std::move(opened.value()), &info, matches_ids, 0,
                        score_of(info, matches_ids, overrides)};

    std::array<std::uint8_t, kReportBufferBytes> buffer{};
    auto read = candidate.handle->read_timeout(buffer, kTestReadTimeoutMs);
    if (read.ok()) {
      candidate.read_len = read.value();
      if (candidate.read_len == kSpeechMikeReportBytes) {
        candidate.score += 30;
      } else if (candidate.read_len != 0) {
        candidate.score += 5;
      }
    }
    // Another vendor's interface counts only when it reads like a SpeechMike; otherwise it is closed here.
    if (!matches_ids && candidate.read_len != kSpeechMikeReportBytes) continue;
    if (trace) {
      trace_info(
          fmt::format("HID candidate vid=0x{:04x} pid=0x{:04x} usage_page=0x{:04x} interface={} "
                      "read_len={} score={}",
                      info.vendor_id, info.product_id, info.usage_page, info.interface_number,
                      candidate.read_len, candidate.score));
    }
    // The replaced best (or the losing candidate) closes here.
    if (!best || beats(candidate, *best)) best = std::move(candidate);
  }

  if (!best) {
    if (overrides.any()) {
      const std::string line = "SpeechMike HID override specified but no matching device found";
      device_logger()->warn("{}", line);
      if (trace) append_hid_trace(line);
    } else if (trace) {
      const std::string line = "SpeechMike HID open failed: no suitable HID interface found";
      device_logger()->warn("{}", line);
      append_hid_trace(line);
    }
    return unavailable;
  }
  const std::string selected = fmt::format(
      "SpeechMike HID selected vid=0x{:04x} pid=0x{:04x} usage_page=0x{:04x} interface={} "
      "read_len={} score={}",
      best->info->vendor_id, best->info->product_id, best->info->usage_page, best->info->interface_number,
      best->read_len, best->score);
  device_logger()->info("{}", selected);
  if (trace) append_hid_trace(selected);
  return OpenedDevice{std::make_shared<HidSpeechMikeDevice>(std::move(best->handle)), std::nullopt};
}

}  // namespace vellorand::speechmike
