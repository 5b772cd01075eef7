#include "backend/recording_upload.h"

#include <charconv>

#include "base/env.h"

namespace vellorand::backend {
namespace {

constexpr std::chrono::seconds kDefaultUploadTimeout{30};
constexpr std::chrono::seconds kMaxUploadTimeout{60};

}  // namespace

std::chrono::seconds transcribe_timeout(std::optional<std::string_view> value) {
  if (!value) return kDefaultUploadTimeout;
  std::string_view digits = env::trim_unicode(*value);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return kDefaultUploadTimeout;
  std::uint64_t seconds = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (ec != std::errc() || end != digits.data() + digits.size() || seconds == 0) return kDefaultUploadTimeout;
  return seconds >= static_cast<std::uint64_t>(kMaxUploadTimeout.count()) ? kMaxUploadTimeout
                                                                          : std::chrono::seconds(seconds);
}

std::chrono::seconds transcribe_timeout_from_env() {
  const auto value = env::env_var("VELLORAND_TRANSCRIBE_TIMEOUT_SECS");
  return transcribe_timeout(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

std::chrono::milliseconds upload_timeout(const BackendClient& client) {
  return client.timeouts().upload.value_or(
      std::chrono::duration_cast<std::chrono::milliseconds>(transcribe_timeout_from_env()));
}

Result<MultipartForm::Encoded> build_transcription_form(
    std::span<const std::uint8_t> audio, const std::string& filename, std::optional<std::uint64_t> profile_id,
    const std::optional<std::string>& audio_input_device) {
  MultipartForm form;
  const std::string_view bytes(reinterpret_cast<const char*>(audio.data()), audio.size());
  if (auto added = form.add_file_view("file", filename, std::string(mime_type_for_filename(filename)), bytes);
      !added.ok()) {
    return Err{added.error()};
  }
  if (profile_id) form.add_text("profile_id", std::to_string(*profile_id));
  if (audio_input_device) {
    const std::string_view device = env::trim_unicode(*audio_input_device);
    if (!device.empty()) form.add_text("audio_input_device", std::string(device));
  }
  return form.encode();
}

RequestResult transcribe_file(const BackendClient& client, std::span<const std::uint8_t> audio,
                              const std::string& filename, std::optional<std::uint64_t> profile_id,
                              const std::optional<std::string>& workflow_id,
                              const std::optional<std::string>& audio_input_device) {
  auto form = build_transcription_form(audio, filename, profile_id, audio_input_device);
  if (!form.ok()) return backend_request_error(form.error());
  HeaderList headers = build_request_headers(client, workflow_id);
  headers.insert(headers.begin(), {"content-type", form->content_type});
  const HttpOutcome outcome = client.http().perform(
      HttpRequest{HttpMethod::post, client.base_url() + "/transcriptions", std::move(headers),
                  std::move(form).value().body, upload_timeout(client)});
  return handle_reply(outcome, ReplyForm::upload);
}

}  // namespace vellorand::backend
