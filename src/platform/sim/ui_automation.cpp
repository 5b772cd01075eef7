// The simulated desktop: UI Automation elements, their value and text patterns.
#include <algorithm>

#include "platform/sim/desktop.h"
#include "platform/text_encoding.h"

namespace vellorand::platform::sim {
namespace {

struct Document {
  std::u16string text;
};

class SimTextRange final : public UiaTextRange {
 public:
  SimTextRange(std::shared_ptr<const Document> doc, size_t start, size_t end)
      : doc_(std::move(doc)),
        start_(std::min(start, doc_->text.size())),
        end_(std::clamp(end, start_, doc_->text.size())) {}

  std::optional<std::string> get_text(int max_length) override {
    size_t count = end_ - start_;
    if (max_length >= 0) count = std::min(count, static_cast<size_t>(max_length));
    return utf16_to_utf8_lossy(std::u16string_view(doc_->text).substr(start_, count));
  }
  std::unique_ptr<UiaTextRange> clone() override {
    return std::make_unique<SimTextRange>(doc_, start_, end_);
  }
  bool move_endpoint_by_range(TextEndpoint endpoint, const UiaTextRange& target,
                              TextEndpoint target_endpoint) override {
    const auto* other = dynamic_cast<const SimTextRange*>(&target);
    if (other == nullptr || other->doc_ != doc_) return false;
    const size_t position = target_endpoint == TextEndpoint::Start ? other->start_ : other->end_;
    // Moving one end past the other collapses the range there, as UI Automation does.
    if (endpoint == TextEndpoint::Start) {
      start_ = position;
      end_ = std::max(end_, start_);
    } else {
      end_ = position;
      start_ = std::min(start_, end_);
    }
    return true;
  }

 private:
  std::shared_ptr<const Document> doc_;
  size_t start_, end_;
};

class SimTextPattern final : public UiaTextPattern {
 public:
  SimTextPattern(std::shared_ptr<const Document> doc, std::vector<std::pair<size_t, size_t>> selections)
      : doc_(std::move(doc)), selections_(std::move(selections)) {}
  std::unique_ptr<UiaTextRange> document_range() override {
    return std::make_unique<SimTextRange>(doc_, 0, doc_->text.size());
  }
  std::optional<std::vector<std::unique_ptr<UiaTextRange>>> selection() override {
    std::vector<std::unique_ptr<UiaTextRange>> ranges;
    for (auto [start, end] : selections_) ranges.push_back(std::make_unique<SimTextRange>(doc_, start, end));
    return ranges;
  }

 private:
  std::shared_ptr<const Document> doc_;
  std::vector<std::pair<size_t, size_t>> selections_;
};

// Counts itself among the live UI Automation objects of its desktop.
class Alive {
 public:
  explicit Alive(std::shared_ptr<std::atomic<int>> count) : count_(std::move(count)) { ++*count_; }
  ~Alive() { --*count_; }
  Alive(const Alive&) = delete;
  Alive& operator=(const Alive&) = delete;

 private:
  std::shared_ptr<std::atomic<int>> count_;
};

class SimElement final : public UiaElement {
 public:
  SimElement(UiaSpec spec, std::shared_ptr<std::atomic<int>> alive)
      : spec_(std::move(spec)), alive_(std::move(alive)) {}
  std::optional<std::string> name() override { return property(spec_.name); }
  std::optional<std::string> automation_id() override { return property(spec_.automation_id); }
  std::optional<std::string> class_name() override { return property(spec_.class_name); }
  std::optional<std::string> framework_id() override { return property(spec_.framework_id); }
  std::optional<std::string> localized_control_type() override {
    return property(spec_.localized_control_type);
  }
  std::optional<std::string> help_text() override { return property(spec_.help_text); }
  std::optional<bool> has_keyboard_focus() override { return property(spec_.has_keyboard_focus); }
  std::optional<bool> is_enabled() override { return property(spec_.is_enabled); }
  std::optional<bool> is_keyboard_focusable() override { return property(spec_.is_keyboard_focusable); }
  std::optional<Rect> bounding_rectangle() override { return property(spec_.bounding_rectangle); }
  std::optional<std::optional<std::string>> value() override { return spec_.value; }
  std::unique_ptr<UiaTextPattern> text_pattern() override {
    if (!spec_.document) return nullptr;
    auto doc = std::make_shared<Document>(Document{utf8_to_utf16(*spec_.document).value_or(u"\uFFFD")});
    return std::make_unique<SimTextPattern>(std::move(doc), spec_.selections);
  }

 private:
  template <class T>
  std::optional<T> property(const std::optional<T>& value) const {
    return spec_.properties_fail ? std::nullopt : value;
  }
  template <class T>
  std::optional<T> property(const T& value) const {
    return spec_.properties_fail ? std::nullopt : std::optional<T>(value);
  }

  UiaSpec spec_;
  Alive alive_;
};

}  // namespace

// IUIAutomation on the simulated desktop: elements are snapshots of the windows they stand for.
class SimUiaClient final : public UiaClient {
 public:
  explicit SimUiaClient(SimDesktop& desktop) : desktop_(desktop), alive_(desktop.uia_alive_) {}
  std::unique_ptr<UiaElement> element_from_handle(WindowHandle window) override {
    std::lock_guard lock(desktop_.mutex_);
    auto spec = desktop_.uia_spec_locked(window);
    if (!spec) return nullptr;
    return std::make_unique<SimElement>(std::move(*spec), desktop_.uia_alive_);
  }
  std::unique_ptr<UiaElement> focused_element() override {
    std::lock_guard lock(desktop_.mutex_);
    auto spec = desktop_.uia_spec_locked(desktop_.focus_target());
    if (!spec) return nullptr;
    return std::make_unique<SimElement>(std::move(*spec), desktop_.uia_alive_);
  }

 private:
  SimDesktop& desktop_;
  Alive alive_;
};

std::optional<UiaSpec> SimDesktop::uia_spec_locked(WindowHandle handle) {
  Window* window = find(handle);
  if (window == nullptr) return std::nullopt;
  if (window->uia) return window->uia;
  // An element as a plain Win32 window exposes it: its caption and class; an edit control adds the value
  // and text patterns over its content.
  UiaSpec spec;
  spec.name = window->parent == 0 ? utf16_to_utf8_lossy(window->title) : std::string();
  spec.class_name = window->class_name;
  spec.framework_id = "Win32";
  spec.has_keyboard_focus = focus_target() == handle;
  if (is_edit(*window)) {
    const std::string text = utf16_to_utf8_lossy(window->text);
    spec.localized_control_type = "edit";
    spec.value = std::optional<std::string>(text);
    spec.document = text;
    spec.selections = {{window->sel_start, window->sel_end}};
  } else {
    spec.localized_control_type = window->parent == 0 ? "window" : "pane";
  }
  return spec;
}

void SimDesktop::set_com_mode(ComMode mode) {
  std::lock_guard lock(mutex_);
  com_mode_ = mode;
}

void SimDesktop::fail_uia_client(bool fail) {
  std::lock_guard lock(mutex_);
  uia_client_fails_ = fail;
}

void SimDesktop::set_uia(WindowHandle window, UiaSpec spec) {
  std::lock_guard lock(mutex_);
  if (Window* w = find(window)) w->uia = std::move(spec);
}

ComInit SimDesktop::init_com_multithreaded() {
  std::lock_guard lock(mutex_);
  switch (com_mode_) {
    case ComMode::Multithreaded:
      ++com_initializations_;
      return {true, true};
    case ComMode::AlreadySta:
      return {true, false};
    case ComMode::Unavailable:
      return {false, false};
  }
  return {};
}

void SimDesktop::uninitialize_com() {
  std::lock_guard lock(mutex_);
  ++com_uninitializations_;
  uia_alive_at_uninitialize_ = uia_alive_->load();
}

int SimDesktop::com_initializations() {
  std::lock_guard lock(mutex_);
  return com_initializations_;
}

int SimDesktop::com_uninitializations() {
  std::lock_guard lock(mutex_);
  return com_uninitializations_;
}

int SimDesktop::uia_objects_alive_at_uninitialize() {
  std::lock_guard lock(mutex_);
  return uia_alive_at_uninitialize_;
}

std::unique_ptr<UiaClient> SimDesktop::create_client() {
  std::lock_guard lock(mutex_);
  if (uia_client_fails_) return nullptr;
  return std::make_unique<SimUiaClient>(*this);
}

}  // namespace vellorand::platform::sim
