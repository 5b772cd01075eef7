// Media Foundation's half of the duration probe: the source reader opens the file with the byte-stream
// handler registered for its container and reports the presentation's duration, in 100 ns units. What the
// system can open is what Windows ships (MP3, MPEG-4/AAC, ASF/WMA, FLAC, WAV) plus installed extensions.
#include <windows.h>
// after windows.h, which they build on
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdint>
#include <optional>

#include "audio/container_duration.h"
#include "audio/header_duration.h"
#include "audio/mpeg_audio_frames.h"
#include "platform/win32/com_scope.h"
#include "platform/win32/handles.h"
#include "platform/win32/win32_error.h"

namespace vellorand::audio {
namespace {

using platform::win32::ComPtr;

constexpr double kTicksPerSecond = 10'000'000.0;

Err hresult_failure(HRESULT hr) {
  return metadata_error(platform::win32::hresult_error(hr).message);
}

// MFStartup / MFShutdown, counted by the system: probes on several threads at once each hold one.
class MediaFoundationScope {
 public:
  MediaFoundationScope() : result_(MFStartup(MF_VERSION, MFSTARTUP_LITE)) {}
  ~MediaFoundationScope() {
    if (SUCCEEDED(result_)) MFShutdown();
  }
  MediaFoundationScope(const MediaFoundationScope&) = delete;
  MediaFoundationScope& operator=(const MediaFoundationScope&) = delete;
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

class PropVariant {
 public:
  PropVariant() { PropVariantInit(&value_); }
  ~PropVariant() { PropVariantClear(&value_); }
  PropVariant(const PropVariant&) = delete;
  PropVariant& operator=(const PropVariant&) = delete;
  PROPVARIANT* get() { return &value_; }
  std::optional<std::uint64_t> as_u64() const {
    if (value_.vt != VT_UI8) return std::nullopt;
    return value_.uhVal.QuadPart;
  }

 private:
  PROPVARIANT value_;
};

}  // namespace

Result<double> container_duration(const std::filesystem::path& path) {
  // Media Foundation works in either apartment model.
  const platform::win32::ComScope com(COINIT_MULTITHREADED);
  if (!com.usable()) return hresult_failure(com.result());
  const MediaFoundationScope media_foundation;
  if (FAILED(media_foundation.result())) return hresult_failure(media_foundation.result());

  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return metadata_error(error.message());
  ComPtr<IMFSourceReader> reader;
  if (const HRESULT hr = MFCreateSourceReaderFromURL(absolute.c_str(), nullptr, reader.out()); FAILED(hr)) {
    return hresult_failure(hr);
  }

  // Only the audio track is read.
  ComPtr<IMFMediaType> audio_type;
  if (FAILED(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, audio_type.out()))) {
    return metadata_error("no default track");
  }
  reader->SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE);
  reader->SetStreamSelection(MF_SOURCE_READER_FIRST_AUDIO_STREAM, TRUE);

  // The duration as the container states it; a source that states none is not measured here. (For MPEG
  // audio and raw ADTS, which state nothing, the source reports a guess from the bit rate.)
  PropVariant duration;
  const HRESULT stated =
      reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, duration.get());
  if (FAILED(stated)) return hresult_failure(stated);
  const auto ticks = duration.as_u64();
  if (!ticks || *ticks == 0) return metadata_error("duration unavailable");
  return static_cast<double>(*ticks) / kTicksPerSecond;
}

Result<double> probe_container_duration(const std::filesystem::path& path) {
  if (auto stated = header_duration(path)) return std::move(*stated);
  if (const auto seconds = mpeg_audio_duration(path)) return *seconds;
  return container_duration(path);
}

}  // namespace vellorand::audio
