#include "audio/duration_probe.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "audio/container_duration.h"
#include "audio/header_duration.h"
#include "base/env.h"
#include "base/native_file.h"
#include "base/utf8.h"

namespace vellorand::audio {
namespace {

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// The bytes one frame of PCM takes in a WAV's data; none for the compressed encodings.
std::optional<std::uint64_t> pcm_frame_bytes(const SF_INFO& info) {
  std::uint64_t sample = 0;
  switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      sample = 1;
      break;
    case SF_FORMAT_PCM_16:
      sample = 2;
      break;
    case SF_FORMAT_PCM_24:
      sample = 3;
      break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
      sample = 4;
      break;
    case SF_FORMAT_DOUBLE:
      sample = 8;
      break;
    default:
      return std::nullopt;
  }
  return sample * static_cast<std::uint64_t>(info.channels);
}

// The length of a file libsndfile opens as WAV; none when it does not, its rate or channel count is 0,
// or its samples are compressed (the container probe then has its turn). The header's frame count can
// claim anything: PCM data is measured by the file's size as well, which counts when it is longer by
// more than the header and metadata chunks a real file carries.
std::optional<double> wav_duration(const std::filesystem::path& path) {
  // Opened by its native path (wide on Windows); libsndfile closes the descriptor with the file.
  const int fd = open_file(path, FileOpen::read);
  if (fd < 0) return std::nullopt;
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_fd(fd, SFM_READ, &info, SF_TRUE));
  if (!file) return std::nullopt;
  const int major = info.format & SF_FORMAT_TYPEMASK;
  // libsndfile also reads Ogg, FLAC and others whatever their name: only a real WAV counts here.
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) return std::nullopt;
  if (info.samplerate <= 0 || info.channels <= 0) return std::nullopt;
  const auto frame_bytes = pcm_frame_bytes(info);
  if (!frame_bytes) return std::nullopt;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  const auto stated = static_cast<std::uint64_t>(std::max<sf_count_t>(info.frames, 0));
  const std::uint64_t measured =
      ec || size < kMetadataAllowance ? 0 : (size - kMetadataAllowance) / *frame_bytes;
  return static_cast<double>(std::max(stated, measured)) / static_cast<double>(info.samplerate);
}

bool has_wav_extension(const std::filesystem::path& path) {
  const std::string extension = env::ascii_lower(utf8::from_path(path.extension()));
  return extension == ".wav" || extension == ".wave";
}

}  // namespace

Result<double> probe_audio_duration(const std::filesystem::path& path) {
  // Before any open: a named pipe would hold the open until a writer comes, a device may never end.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) return metadata_error(ec.message());
  if (!std::filesystem::is_regular_file(status)) return metadata_error("not a regular file");
  if (has_wav_extension(path)) {
    if (auto seconds = wav_duration(path)) return *seconds;
  }
  return probe_container_duration(path);
}

}  // namespace vellorand::audio
