#include "audio/duration_probe.h"

#include <sndfile.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "audio/container_duration.h"
#include "audio/mpeg_audio_frames.h"
#include "base/env.h"

namespace vellorand::audio {
namespace {

// libsndfile reads through a stream opened by the path itself, so a Windows path reaches the system as the
// wide string it is (sf_open takes a narrow one).
class StreamSource {
 public:
  explicit StreamSource(const std::filesystem::path& path) : stream_(path, std::ios::binary) {}
  bool is_open() const { return stream_.is_open(); }

  static SF_VIRTUAL_IO callbacks() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* self) -> sf_count_t {
      auto& s = stream(self);
      s.clear();
      const auto at = s.tellg();
      s.seekg(0, std::ios::end);
      const auto end = s.tellg();
      s.seekg(at);
      return static_cast<sf_count_t>(end);
    };
    io.seek = [](sf_count_t offset, int whence, void* self) -> sf_count_t {
      auto& s = stream(self);
      s.clear();
      const auto dir = whence == SEEK_SET   ? std::ios::beg
                       : whence == SEEK_CUR ? std::ios::cur
                                            : std::ios::end;
      s.seekg(offset, dir);
      return s ? static_cast<sf_count_t>(s.tellg()) : -1;
    };
    io.read = [](void* buffer, sf_count_t count, void* self) -> sf_count_t {
      auto& s = stream(self);
      s.read(static_cast<char*>(buffer), static_cast<std::streamsize>(count));
      return static_cast<sf_count_t>(s.gcount());
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* self) -> sf_count_t {
      auto& s = stream(self);
      s.clear();
      return static_cast<sf_count_t>(s.tellg());
    };
    return io;
  }

 private:
  static std::ifstream& stream(void* self) { return static_cast<StreamSource*>(self)->stream_; }
  std::ifstream stream_;
};

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// frames ÷ rate of a file libsndfile opens as WAV; none when it does not, or its rate or channel
// count is 0 (the container probe then has its turn).
std::optional<double> wav_duration(const std::filesystem::path& path) {
  StreamSource source(path);
  if (!source.is_open()) return std::nullopt;
  SF_VIRTUAL_IO io = StreamSource::callbacks();
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_virtual(&io, SFM_READ, &info, &source));
  if (!file) return std::nullopt;
  const int major = info.format & SF_FORMAT_TYPEMASK;
  // libsndfile also reads Ogg, FLAC and others whatever their name: only a real WAV counts here.
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64) return std::nullopt;
  if (info.samplerate <= 0 || info.channels <= 0) return std::nullopt;
  return static_cast<double>(info.frames) / static_cast<double>(info.samplerate);
}

bool has_wav_extension(const std::filesystem::path& path) {
  // As UTF-8: a Windows name's extension need not fit the narrow code page.
  const std::u8string bytes = path.extension().u8string();
  const std::string extension = env::ascii_lower(std::string(bytes.begin(), bytes.end()));
  return extension == ".wav" || extension == ".wave";
}

}  // namespace

Result<double> probe_audio_duration(const std::filesystem::path& path) {
  if (has_wav_extension(path)) {
    if (auto seconds = wav_duration(path)) return *seconds;
  }
  // MPEG audio by its frames before any container reader, which would guess a plain MP3's length.
  if (auto seconds = mpeg_audio_duration(path)) return *seconds;
  return container_duration(path);
}

}  // namespace vellorand::audio
