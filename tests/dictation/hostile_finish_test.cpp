// Replies a hostile service or a broken proxy could send, and failures inside the finish itself: every
// one ends the dictation as a failed one, with its row and audio, and the program goes on.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "backend/http_client.h"
#include "dictation/dual_workflow.h"
#include "dictation/interrupted_uploads.h"
#include "dictation/voice_finish.h"
#include "dictation/voice_start.h"
#include "dictation/workflow_fixture.h"
#include "support/log_capture.h"

namespace vellorand::workflow_testing {
namespace {

using namespace std::chrono_literals;

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

fake_service::Reply json_text(std::string body) {
  return fake_service::Reply::text(std::move(body), 200, "application/json");
}

class HostileFinish : public WorkflowFixture {
 protected:
  HostileFinish() {
    hooks.finish_step = [this](std::string_view step) {
      if (step == throw_at) throw std::runtime_error("injected at " + std::string(step));
    };
  }

  std::string last_state() {
    const auto states = events->payloads("recording_state");
    return states.empty() ? std::string() : states.back()["state"].get<std::string>();
  }

  // One voice dictation; the failure's text when it failed.
  std::optional<std::string> dictate() {
    events->clear();
    EXPECT_TRUE(start_voice(1).ok());
    record_for(1s);
    auto finished = finish_voice();
    if (finished.ok()) return std::nullopt;
    return finished.error();
  }

  // The failure ended as a failed dictation: one "dictation" error, the state settled, the row with
  // its audio holding the error.
  void expect_failed_dictation(const std::string& error, std::size_t rows_before) {
    const auto errors = events->payloads("recording_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["source"], "dictation");
    EXPECT_EQ(errors[0]["message"], error);
    EXPECT_EQ(errors[0]["audio_saved"], true);
    EXPECT_EQ(errors[0]["history_recorded"], true);
    EXPECT_EQ(last_state(), "error");
    const auto rows = history_rows();
    ASSERT_EQ(rows.size(), rows_before + 1);
    EXPECT_EQ(rows.back().status, "failed");
    EXPECT_EQ(rows.back().error, error);
    EXPECT_TRUE(rows.back().has_audio);
  }

  std::string throw_at;
};

TEST_F(HostileFinish, HostileUploadRepliesEndAsFailedDictations) {
  struct Case {
    const char* name;
    fake_service::Reply reply;
    const char* message_part;  // found in the request_error's message
  };
  fake_service::Reply endless = json_text(std::string(64 * 1024, ' '));
  endless.with_fault(fake_service::Fault::endless_body);
  const std::string limit = std::to_string(backend::kMaxJsonReplyBytes);
  const std::vector<Case> cases = {
      {"number overflow", json_text(R"({"text":"hello","confidence":1e999})"), "number overflow"},
      {"100,000 levels deep", json_text(R"({"text":)" + nested(100'000) + "}"), "nesting deeper than 512"},
      {"endless body", endless, limit.c_str()},
      {"over the cap", json_text(R"({"text":")" + std::string(backend::kMaxJsonReplyBytes, 'a') + R"("})"),
       limit.c_str()},
      {"malformed JSON", fake_service::Reply::malformed_json(), "error decoding response body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.route("POST", "/transcriptions", c.reply);
    const std::size_t rows_before = history_rows().size();
    const auto error = dictate();
    ASSERT_TRUE(error);
    const auto failure = json::parse_strict(*error);
    EXPECT_EQ(failure["type"], "request_error");
    EXPECT_NE(failure["message"].get<std::string>().find(c.message_part), std::string::npos) << *error;
    expect_failed_dictation(*error, rows_before);
    EXPECT_TRUE(events->payloads("transcription_result").empty());
  }
  EXPECT_EQ(edit_text(), "");
}

TEST_F(HostileFinish, HostileContextRepliesNeverReachThePageRaw) {
  // The session read before the freeze: the freeze is skipped and the dictation goes on.
  service.route("GET", "/transcriptions/context/session", json_text(R"({"status":1e999})"));
  EXPECT_FALSE(dictate());
  ASSERT_FALSE(history_rows().empty());
  EXPECT_EQ(history_rows().back().status, "completed");
  EXPECT_EQ(last_state(), "idle");

  // The begin: the start is refused with a request_error the page can read.
  for (const std::string& body : {std::string(R"({"ok":1e999})"), R"({"ok":)" + nested(100'000) + "}"}) {
    events->clear();
    service.route("POST", "/transcriptions/context/begin", json_text(body));
    auto started = start_voice(1);
    ASSERT_FALSE(started.ok());
    const std::string prefix = "context prefetch begin failed: ";
    ASSERT_TRUE(started.error().starts_with(prefix)) << started.error();
    EXPECT_EQ(json::parse_strict(started.error().substr(prefix.size()))["type"], "request_error");
    EXPECT_EQ(events->payloads("recording_error").at(0)["message"], started.error());
    EXPECT_EQ(last_state(), "error");
  }
}

TEST_F(HostileFinish, AFailureAtAnyStepOfTheVoiceFinishKeepsTheDictation) {
  for (const char* step : {"freeze_context", "upload", "read_reply", "insertion", "history"}) {
    SCOPED_TRACE(step);
    throw_at = step;
    const std::size_t rows_before = history_rows().size();
    const auto error = dictate();
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, std::string("dictation failed unexpectedly: injected at ") + step);
    expect_failed_dictation(*error, rows_before);
  }
  // Without a fault the next dictation completes.
  throw_at.clear();
  EXPECT_FALSE(dictate());
  EXPECT_EQ(history_rows().back().status, "completed");
}

TEST_F(HostileFinish, AFailureAtAnyStepOfTheDualFinishKeepsTheDictation) {
  for (const char* step : {"freeze_context", "upload", "read_reply", "history"}) {
    SCOPED_TRACE(step);
    throw_at = step;
    events->clear();
    const std::size_t rows_before = history_rows().size();
    ASSERT_TRUE(drive([&] { return dictation::start_recording_workflow(app); }).ok());
    record_for(1s);
    auto stopped = drive([&] { return dictation::stop_recording_workflow(app, 3); });
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), std::string("dictation failed unexpectedly: injected at ") + step);
    expect_failed_dictation(stopped.error(), rows_before);
  }
}

TEST_F(HostileFinish, ACredentialEchoedByTheServiceIsMaskedEverywhere) {
  // The configured key as sent in x-api-key, and a device token as sent in a bearer header.
  for (const std::string credential : {"test-key", "vello_0123456789abcdef"}) {
    SCOPED_TRACE(credential);
    {
      auto client = app->backend.lock();
      **client = backend::BackendClient::create(service.base_url(), credential);
    }
    service.route("POST", "/transcriptions",
                  fake_service::Reply::json({{"detail", "credential " + credential + " is not valid"}}, 401));
    vellorand::testing::LogCapture logs;
    const std::size_t rows_before = history_rows().size();
    const auto error = dictate();
    ASSERT_TRUE(error);
    EXPECT_EQ(json::parse_strict(*error)["message"], "credential *** is not valid");
    expect_failed_dictation(*error, rows_before);
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find(credential), std::string::npos) << line;
  }
}

// A quit while the service has not answered: the row is written then, once, and the answer that comes
// after it adds nothing. A dictation that completed leaves nothing for the quit.
TEST_F(HostileFinish, AQuitDuringTheUploadKeepsTheDictationOnce) {
  ASSERT_FALSE(dictate());
  EXPECT_EQ(dictation::record_interrupted_uploads(*app), 0);
  const std::size_t rows_before = history_rows().size();
  const std::string text_before = edit_text();

  fake_service::HeldReplies held;
  service.route("POST", "/transcriptions", held.answer(fake_service::Reply::json({{"text", "too late"}})));
  events->clear();
  ASSERT_TRUE(start_voice(1).ok());
  record_for(1s);
  auto finish = std::async(std::launch::async,
                           [&] { return dictation::finish_voice_transcription(app, std::nullopt); });
  drive_until([&] { return held.held() == 1; });

  EXPECT_EQ(dictation::record_interrupted_uploads(*app), 1);
  auto rows = history_rows();
  ASSERT_EQ(rows.size(), rows_before + 1);
  EXPECT_EQ(rows.back().status, "failed");
  EXPECT_EQ(rows.back().error, dictation::kUploadInterruptedText);
  EXPECT_TRUE(rows.back().has_audio);
  EXPECT_EQ(rows.back().profile_id, 1);

  held.release();
  drive_until([&] { return finish.wait_for(0s) == std::future_status::ready; });
  EXPECT_FALSE(finish.get().ok());
  EXPECT_EQ(history_rows().size(), rows_before + 1);
  EXPECT_TRUE(events->payloads("transcription_result").empty());
  EXPECT_EQ(edit_text(), text_before);
}

}  // namespace
}  // namespace vellorand::workflow_testing
