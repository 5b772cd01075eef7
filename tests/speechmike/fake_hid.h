// A scriptable HID layer: the devices hid_enumerate lists, paths whose open fails, per-path scripts of
// reads (a report, nothing, or an error), writes that fail, and a record of opens, closes, reads and
// writes.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "speechmike/hid_api.h"

namespace vellorand::speechmike::testing {

// Answers HID calls in tests from scripts and records them. A test sets devices, reads and
// failures by path; opening a path yields a Handle working on the same shared Data, so later
// scripting also reaches handles already open. One mutex guards that Data, which lets a listener
// thread use the fake while the test scripts it or looks at the record. A scripted read is either
// a report or this error, whose text the failing read returns.
struct ReadError {
  std::string text;
};
// One scripted read: a report (empty: no report within the time-out) or an error.
using ScriptedRead = std::variant<std::vector<std::uint8_t>, ReadError>;

class FakeHid final : public HidApi {
 public:
  struct Write {
    std::string path;
    std::vector<std::uint8_t> bytes;
  };

  // Scripting (before or between calls).
  HidDeviceInfo& add_device(std::string path, std::uint16_t vid, std::uint16_t pid, std::uint16_t usage_page,
                            int interface_number = 0) {
    std::lock_guard lock(data_->mutex);
    HidDeviceInfo info;
    info.path = std::move(path);
    info.vendor_id = vid;
    info.product_id = pid;
    info.usage_page = usage_page;
    info.interface_number = interface_number;
    data_->devices.push_back(info);
    // The reference points into the device vector, so it holds only until the next add_device or
    // remove_all_devices.
    return data_->devices.back();
  }
  // Affects later enumerations only. A handle already open goes on answering, so a test that plays
  // an unplugging also scripts a ReadError.
  void remove_all_devices() {
    std::lock_guard lock(data_->mutex);
    data_->devices.clear();
  }
  void fail_open(const std::string& path) {
    std::lock_guard lock(data_->mutex);
    data_->failing_opens.push_back(path);
  }
  // Entries queue up per path, not per handle: what one handle leaves unread goes to the next one
  // opened on that path.
  void script_read(const std::string& path, ScriptedRead read) {
    std::lock_guard lock(data_->mutex);
    data_->reads[path].push_back(std::move(read));
  }
  // Lasts for all later writes to the path; a second call replaces the text.
  void fail_writes(const std::string& path, std::string text) {
    std::lock_guard lock(data_->mutex);
    data_->write_errors[path] = std::move(text);
  }
  // hid_init fails with `text` from now on; none lets it succeed again.
  void fail_init(std::optional<std::string> text) {
    std::lock_guard lock(data_->mutex);
    data_->init_error = std::move(text);
  }

  // Record.
  std::vector<std::string> opened() const { return copy(&Data::opened); }
  std::vector<std::string> closed() const { return copy(&Data::closed); }
  std::vector<Write> writes() const { return copy(&Data::writes); }
  std::vector<int> read_timeouts() const { return copy(&Data::read_timeouts); }
  int enumerations() const {
    std::lock_guard lock(data_->mutex);
    return data_->enumerations;
  }
  int init_calls() const {
    std::lock_guard lock(data_->mutex);
    return data_->init_calls;
  }

  Result<void> init() override {
    std::lock_guard lock(data_->mutex);
    // Counted before the failure check, so failed starts show in init_calls as well.
    ++data_->init_calls;
    if (data_->init_error) return Err{*data_->init_error};
    return {};
  }
  std::vector<HidDeviceInfo> enumerate() override {
    std::lock_guard lock(data_->mutex);
    ++data_->enumerations;
    return data_->devices;
  }
  Result<std::unique_ptr<HidHandle>> open_path(const std::string& path) override {
    std::lock_guard lock(data_->mutex);
    const auto& failing = data_->failing_opens;
    // A failing open returns before it is recorded and makes no Handle, so its path enters neither
    // opened nor closed. A path is not checked against the device list.
    if (std::find(failing.begin(), failing.end(), path) != failing.end()) return Err{"open failed: " + path};
    data_->opened.push_back(path);
    return std::unique_ptr<HidHandle>(std::make_unique<Handle>(data_, path));
  }

 private:
  // Held jointly by the fake and its handles, so a handle that outlives the FakeHid can still
  // record its closing.
  struct Data {
    std::mutex mutex;
    std::vector<HidDeviceInfo> devices;
    std::vector<std::string> failing_opens;
    std::map<std::string, std::deque<ScriptedRead>> reads;
    std::map<std::string, std::string> write_errors;
    std::optional<std::string> init_error;
    int init_calls = 0;
    std::vector<std::string> opened, closed;
    std::vector<Write> writes;
    std::vector<int> read_timeouts;
    int enumerations = 0;
  };

  class Handle final : public HidHandle {
   public:
    Handle(std::shared_ptr<Data> data, std::string path) : data_(std::move(data)), path_(std::move(path)) {}
    // Destruction is the close, so the closed list follows the order in which handles are
    // released.
    ~Handle() override {
      std::lock_guard lock(data_->mutex);
      data_->closed.push_back(path_);
    }
    Result<std::size_t> read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) override {
      std::lock_guard lock(data_->mutex);
      // The time-out is recorded but not waited for; the call returns at once.
      data_->read_timeouts.push_back(timeout_ms);
      auto& script = data_->reads[path_];
      // An exhausted script reads as 0 bytes, the same as a scripted empty report.
      if (script.empty()) return std::size_t{0};
      ScriptedRead next = std::move(script.front());
      script.pop_front();
      if (auto* error = std::get_if<ReadError>(&next)) return Err{error->text};
      const auto& bytes = std::get<std::vector<std::uint8_t>>(next);
      // A report longer than the buffer is cut to its size and the rest is dropped: 12 bytes into
      // a buffer of 10 return 10.
      const std::size_t n = std::min(bytes.size(), buffer.size());
      std::copy_n(bytes.begin(), n, buffer.begin());
      return n;
    }
    Result<void> write(std::span<const std::uint8_t> report) override {
      std::lock_guard lock(data_->mutex);
      // Recorded before the error lookup, so a write that fails is in the record too.
      data_->writes.push_back({path_, std::vector<std::uint8_t>(report.begin(), report.end())});
      if (auto it = data_->write_errors.find(path_); it != data_->write_errors.end()) return Err{it->second};
      return {};
    }

   private:
    std::shared_ptr<Data> data_;
    std::string path_;
  };

  // Copies the chosen member under the lock, so the caller's list stays as it was while other
  // threads go on recording.
  template <class T>
  T copy(T Data::*member) const {
    std::lock_guard lock(data_->mutex);
    return (*data_).*member;
  }

  std::shared_ptr<Data> data_ = std::make_shared<Data>();
};

}  // namespace vellorand::speechmike::testing
