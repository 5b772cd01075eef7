// The context prefetch beside real voice dictations, against the dev service on the simulated desktop:
// the text around the caret goes to the service, the document is scanned once, and nothing of it holds
// up the recording.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dictation/workflow_fixture.h"
#include "fake_service/fake_service.h"
#include "support/log_capture.h"
#include "support/patience.h"

namespace vellorand::workflow_testing {
namespace {

using namespace std::chrono_literals;
using fake_service::Reply;
using json::Json;

constexpr const char* kCompletePath = "/transcriptions/context/complete";
constexpr const char* kLookupPath = "/transcriptions/context/document-memory/lookup";
constexpr const char* kRefreshPath = "/transcriptions/context/document-memory/refresh";
constexpr const char* kDocument = "Dear Alice,\r\nthe Berlin budget is ready.";

class ContextPrefetchDictation : public WorkflowFixture {
 protected:
  void SetUp() override {
    context_prefetch = true;
    WorkflowFixture::SetUp();
    desktop->set_text(app_window.edit, kDocument);
    desktop->set_selection(app_window.edit, 5, 5);  // after "Dear "
  }

  std::vector<fake_service::RecordedRequest> requests_to(const std::string& path) {
    std::vector<fake_service::RecordedRequest> out;
    for (const auto& request : service.requests())
      if (request.path == path) out.push_back(request);
    return out;
  }
  void wait_for(const std::string& path, std::size_t count) {
    drive_until([&] { return requests_to(path).size() >= count; });
  }
};

TEST_F(ContextPrefetchDictation, TextAroundTheCaretGoesOutAndTheDocumentIsScannedOnce) {
  vellorand::testing::LogCapture logs;
  ASSERT_TRUE(start_voice(1).ok());
  wait_for(kRefreshPath, 1);
  record_for(1500ms);
  auto first = finish_voice();
  ASSERT_TRUE(first.ok()) << first.error();

  const auto complete = requests_to(kCompletePath);
  ASSERT_EQ(complete.size(), 1u);
  const Json body = *complete[0].json();
  EXPECT_EQ(body["recording_mode"], "voice");
  EXPECT_EQ(body["profile_id"], 1);
  const Json& context = body["raw_context"]["uiAutomation"]["textContext"];
  EXPECT_EQ(context["beforeText"], "Dear ");
  EXPECT_EQ(context["afterText"], "Alice,\r\nthe Berlin budget is ready.");
  EXPECT_EQ(body["raw_context"]["foregroundWindow"]["processName"], "notepad.exe");

  // The service did not know the document: it was scanned whole and sent with the same raw context.
  const auto refresh = requests_to(kRefreshPath);
  ASSERT_EQ(refresh.size(), 1u);
  const Json sent = *refresh[0].json();
  EXPECT_EQ(sent["raw_context"], body["raw_context"]);
  EXPECT_EQ(sent["document_scan"]["text"], kDocument);
  EXPECT_EQ(sent["document_scan"]["source"], "win32FullText");
  EXPECT_EQ(refresh[0].header("x-workflow-id"), complete[0].header("x-workflow-id"));
  EXPECT_TRUE(logs.contains("status=missing | window_key=notepad.exe|Untitled"));

  // A second dictation into the same document: the service knows it now.
  ASSERT_TRUE(start_voice(1).ok());
  drive_until([&] { return logs.contains("status=ready | window_key=notepad.exe|Untitled"); });
  record_for(1500ms);
  ASSERT_TRUE(finish_voice().ok());
  EXPECT_EQ(requests_to(kCompletePath).size(), 2u);
  EXPECT_EQ(requests_to(kLookupPath).size(), 2u);
  EXPECT_EQ(requests_to(kRefreshPath).size(), 1u);
}

TEST_F(ContextPrefetchDictation, AStalledCompleteCallDoesNotDelayTheStop) {
  fake_service::HeldReplies held;
  service.route("POST", kCompletePath, held.answer(Reply::json({{"status", "ready"}})));
  ASSERT_TRUE(start_voice(1).ok());
  ASSERT_TRUE(held.wait_for_held(1, testing::kPatience));
  record_for(1500ms);
  auto reply = finish_voice();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(edit_text().find((*reply)["text"].get<std::string>()), 5u);
  EXPECT_EQ(held.held(), 1u);  // still pending when the text landed
  EXPECT_TRUE(requests_to(kLookupPath).empty());

  // Once the service answers, the prefetch goes on to the document memory.
  held.release();
  wait_for(kLookupPath, 1);
}

class ContextPrefetchMockBackend : public ContextPrefetchDictation {
 protected:
  void SetUp() override {
    mock_backend = true;
    ContextPrefetchDictation::SetUp();
  }
};

TEST_F(ContextPrefetchMockBackend, StillPostsToTheConfiguredService) {
  ASSERT_TRUE(start_voice(1).ok());
  wait_for(kRefreshPath, 1);
  EXPECT_EQ(requests_to(kCompletePath).size(), 1u);
  record_for(1500ms);
  ASSERT_TRUE(finish_voice().ok());
}

}  // namespace
}  // namespace vellorand::workflow_testing
