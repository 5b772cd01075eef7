// Shared pieces of the dictation context tests: the session slot, the client slot aimed at a fake
// service, a fake clock that runs the freeze's waits instantly, and a record of the events emitted.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backend/service_fixture.h"
#include "base/clock.h"
#include "base/tasks.h"
#include "context_capture/dictation_context_session.h"

namespace vellorand::context_capture {

struct EmittedEvent {
  std::string name;
  std::string payload;  // compact JSON text
};

// Collects what would go to the windows; safe from any thread.
class EventRecorder final : public window_events::WindowEvents {
 public:
  window_events::WindowEvents* emitter() { return this; }
  Result<void> emit_to_all_windows(std::string_view name, const json::OrderedJson& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), json::to_text(payload)});
    }
    if (on_emit) on_emit();
    return {};
  }
  // The context sends to every window only: an event to one window is kept under its label.
  Result<void> emit_to_window(std::string_view label, std::string_view name,
                              const json::OrderedJson& payload) override {
    return emit_to_all_windows(std::string(label) + ":" + std::string(name), payload);
  }
  std::function<void()> on_emit;  // runs after each event is kept, as the shell would deliver it

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const EmittedEvent& event : events()) out.push_back(event.payload);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<EmittedEvent> events_;
};

template <class T>
void poison(Guarded<T>& guarded) {
  try {
    auto guard = guarded.lock();
    throw std::runtime_error("task failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(guarded.is_poisoned());
}

inline DictationContextTerm term(std::string id, std::string value, std::string status = "proposed",
                                 std::string source = "detected") {
  return {std::move(id), std::move(value), "term", std::move(source), std::move(status)};
}

inline DictationContextSession session(std::string workflow_id, std::string status = "ready") {
  DictationContextSession s;
  s.workflow_id = std::move(workflow_id);
  s.status = std::move(status);
  return s;
}

class ContextTest : public backend::ServiceTest {
 protected:
  ContextTest()
      : backend_(client("k"), std::string(kBackendLockPoisoned)),
        state_{slot_, backend_, recorder_.emitter(), clock_} {}

  void store(std::optional<DictationContextSession> value) {
    auto guard = slot_.lock();
    ASSERT_TRUE(guard.ok());
    **guard = std::move(value);
  }
  std::optional<DictationContextSession> stored() {
    auto guard = slot_.lock();
    if (!guard.ok()) throw std::logic_error("context slot poisoned");
    return **guard;
  }
  // Requests that reached the fake service, as "METHOD path".
  std::vector<std::string> request_lines() const {
    std::vector<std::string> out;
    for (const auto& request : service_.requests()) out.push_back(request.method + " " + request.target);
    return out;
  }

  ContextSessionSlot slot_{std::string(kContextSessionLockError)};
  Guarded<backend::BackendClient> backend_;
  EventRecorder recorder_;
  FakeClock clock_{true};
  DictationContextState state_;
  TaskRuntime tasks_{TaskRuntime::default_sizes()};  // the blocking pool the captures run on
};

}  // namespace vellorand::context_capture
