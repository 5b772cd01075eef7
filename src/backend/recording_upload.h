// Uploading one finished recording for transcription: POST /transcriptions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "backend/backend_client.h"
#include "backend/multipart.h"
#include "backend/request.h"

namespace vellorand::backend {

// The upload time-out from the text of VELLORAND_TRANSCRIBE_TIMEOUT_SECS: unset or unusable
// (empty, a word, negative, beyond 64 bits) or 0 gives 30 s; otherwise the value, at most 60 s.
// A leading "+" is accepted; the text is trimmed.
std::chrono::seconds transcribe_timeout(std::optional<std::string_view> value);
// The same, read from the environment (at each upload, so a change takes effect at the next one).
std::chrono::seconds transcribe_timeout_from_env();

// The time-out of one upload: the client's injected one, else the environment's rule.
std::chrono::milliseconds upload_timeout(const BackendClient& client);

// The multipart form of the upload: "file" (the audio, the file name and its MIME type), then
// "profile_id" when given, then "audio_input_device" when given and not blank (trimmed).
Result<MultipartForm::Encoded> build_transcription_form(std::span<const std::uint8_t> audio,
                                                        const std::string& filename,
                                                        std::optional<std::uint64_t> profile_id,
                                                        const std::optional<std::string>& audio_input_device);

// `transcribe_file`: sends the recording from memory with the default headers and `x-workflow-id`
// when given. Blocks the calling task for the exchange. The reply's JSON value unchanged, or a
// failure whose type is "timeout" (the time-out elapsed, also while the body was arriving),
// "request_error" or "backend_response". Takes no lock; the caller passes a copy of the client.
// `audio` is only read: the caller keeps the recording, so the stop makes no extra copy of it.
RequestResult transcribe_file(const BackendClient& client, std::span<const std::uint8_t> audio,
                              const std::string& filename, std::optional<std::uint64_t> profile_id,
                              const std::optional<std::string>& workflow_id,
                              const std::optional<std::string>& audio_input_device);

}  // namespace vellorand::backend
