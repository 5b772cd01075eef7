/*
 * Decodes a 16-bit PCM WAV into mono floats, keeps the last decoded file, and plays it into a
 * capture sink at real-time pace. The cache notes the file's size and modification time, then
 * compares or decodes under its mutex, so a second caller waits for a running decode. The audio it
 * hands out is shared and const, so a feed can go on reading it after the cache has dropped its
 * own reference.
 */
#include "audio/dev_wav_source.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

#include "base/file_descriptor.h"
#include "base/native_file.h"
#include "base/utf8.h"

namespace vellorand::audio {
namespace {

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

Result<DevWavAudio> read_dev_wav(const std::filesystem::path& path) {
  SF_INFO info{};
  // Opened by its native path here and handed over (libsndfile closes it): its own open takes bytes.
  const int fd = open_file(path, FileOpen::read);
  if (fd < 0) return Err{errno_text(errno)};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_fd(fd, SFM_READ, &info, SF_TRUE));
  if (!file) return Err{sf_strerror(nullptr)};
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) return Err{"not a WAV file"};
  // Read as shorts: libsndfile's float read scales by 32768, not by the 32767 the capture uses.
  if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16) return Err{"expected 16-bit PCM"};
  if (info.channels <= 0 || info.samplerate <= 0) return Err{"invalid WAV header"};

  const auto channels = static_cast<size_t>(info.channels);
  DevWavAudio audio;
  audio.sample_rate = static_cast<uint32_t>(info.samplerate);
  audio.samples.reserve(static_cast<size_t>(std::max<sf_count_t>(info.frames, 0)));
  std::vector<short> chunk(4096 * channels);
  // Averages the channels and scales in one division: a stereo frame of 32767 and 32767 sums to
  // 65534 and gives 1.0, while a mono -32768 lands just below -1.0.
  const float divisor = static_cast<float>(channels) * 32767.0f;
  for (;;) {
    const sf_count_t frames = sf_readf_short(file.get(), chunk.data(), 4096);
    if (frames <= 0) break;
    for (sf_count_t f = 0; f < frames; ++f) {
      int32_t sum = 0;
      for (size_t c = 0; c < channels; ++c) sum += chunk[static_cast<size_t>(f) * channels + c];
      audio.samples.push_back(static_cast<float>(sum) / divisor);
    }
  }
  // The loop ends the same way at the end of the data and on a read error; this check tells them
  // apart, so a partial decode is not returned as a whole one.
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) return Err{sf_strerror(file.get())};
  return audio;
}

Result<std::shared_ptr<const DevWavAudio>> DevWavCache::load(const std::filesystem::path& path) {
  std::error_code error;
  // Taken before the decode: if the size or time changes meanwhile, the entry keeps the old values
  // and the next load decodes again.
  const auto size = std::filesystem::file_size(path, error);
  const auto modified =
      error ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(path, error);
  const bool known = !error;  // a file whose size or time cannot be read is decoded every time
  std::lock_guard lock(mutex_);
  if (known && audio_ && path == path_ && size == size_ && modified == modified_) return audio_;
  // Dropped before decoding, so a failed decode leaves no entry behind.
  audio_.reset();
  auto audio = read_dev_wav(path);
  if (!audio.ok()) {
    failure_ = utf8::from_path(path) + ": " + audio.error();
    return Err{audio.error()};
  }
  failure_.clear();
  auto decoded = std::make_shared<const DevWavAudio>(std::move(audio.value()));
  if (known) {
    path_ = path;
    size_ = size;
    modified_ = modified;
    audio_ = decoded;
  }
  return decoded;
}

std::string DevWavCache::last_failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

void feed_dev_wav(const DevWavAudio& audio, CaptureSink& sink, Receiver<StopMessage>& stop, Clock& clock,
                  Clock::SteadyTime started) {
  constexpr auto kChunkInterval = std::chrono::milliseconds(10);
  // 10 ms of audio: 441 samples at 44100 Hz. The minimum of 1 keeps the offset moving at rates
  // below 100.
  const size_t chunk = std::max<size_t>(audio.sample_rate / 100, 1);
  const std::vector<float> silence(chunk, 0.0f);
  size_t offset = 0;
  for (int64_t k = 0;; ++k) {
    if (offset < audio.samples.size()) {
      const size_t n = std::min(chunk, audio.samples.size() - offset);
      capture_sink_push(sink, std::span(audio.samples).subspan(offset, n));
      offset += n;
    } else {
      capture_sink_push(sink, silence);
    }
    // Counted from the start, not from the previous push, so delays do not add up: the chunk for k
    // = 3 is due at 30 ms however late the one before it was. A late pass waits zero and catches
    // up.
    const auto deadline = started + kChunkInterval * (k + 1);
    const auto now = clock.now();
    const auto wait = deadline > now ? deadline - now : Clock::Duration::zero();
    const auto received = stop.recv_for(wait, clock);
    const auto* error = std::get_if<RecvError>(&received);
    // No error means a stop message arrived. An error other than Disconnected, as when the wait
    // runs out, leads to the next chunk.
    if (error == nullptr || *error == RecvError::Disconnected) return;
  }
}

}  // namespace vellorand::audio
