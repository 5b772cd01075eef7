#include "audio/mic_notices.h"

#include <algorithm>

namespace vellorand::audio {

namespace {

constexpr std::size_t kMaxOutcomes = 5;
constexpr auto kNoticeRepeatAfter = std::chrono::seconds(86400);

}  // namespace

std::optional<std::string> MicNoticeHistory::record(const std::string& device_key,
                                                    const AudioLevelSummary& level, Clock::SteadyTime now) {
  std::lock_guard lock(mutex_);
  Entry& entry = entries_[device_key];
  if (level.frame_count < 100) return std::nullopt;
  Outcome outcome = Outcome::ok;
  if (level.clipped_ratio > 0.001f) {
    outcome = Outcome::clipping;
  } else if (level.speech_level_dbfs < -40.0f) {
    outcome = Outcome::level_low;
  }
  entry.outcomes.push_back(outcome);
  while (entry.outcomes.size() > kMaxOutcomes) entry.outcomes.pop_front();
  if (outcome == Outcome::ok) return std::nullopt;
  const auto same = std::count(entry.outcomes.begin(), entry.outcomes.end(), outcome);
  if (same < 3) return std::nullopt;
  auto raised = entry.raised.find(outcome);
  if (raised != entry.raised.end() && now - raised->second < kNoticeRepeatAfter) return std::nullopt;
  entry.raised[outcome] = now;
  return std::string(outcome == Outcome::clipping ? "mic_clipping" : "mic_level_low");
}

}  // namespace vellorand::audio
