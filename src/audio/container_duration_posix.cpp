// libavformat's half of the duration probe on Linux: the library is loaded at the first probe, reads only
// the descriptor it is given (no protocol layer, no nested opens, audio containers only) and logs nothing.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "audio/container_duration.h"
#include "audio/header_duration.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
}

namespace vellorand::audio {
namespace {

constexpr int kIoBufferSize = 64 * 1024;
// The demuxers of the audio containers a user may pick. Playlists, concat lists, image sequences and
// network formats are not among them, so no file can make libavformat reach for another file or URL.
constexpr const char* kAudioDemuxers = "ogg,mp3,wav,flac,mov,matroska,asf,aac,aiff";

// libavformat and the codec libraries it pulls in weigh about ten megabytes resident once mapped, and
// only a file picked for transcription needs them: they are loaded at the first such probe, not at start.
struct Libav {
#define VELLORAND_LIBAV_FUNCTIONS(X) \
  X(av_find_best_stream)             \
  X(av_free)                         \
  X(av_freep)                        \
  X(av_log_set_callback)             \
  X(av_malloc)                       \
  X(av_packet_alloc)                 \
  X(av_packet_free)                  \
  X(av_packet_unref)                 \
  X(av_read_frame)                   \
  X(av_strdup)                       \
  X(av_strerror)                     \
  X(avformat_alloc_context)          \
  X(avformat_close_input)            \
  X(avformat_find_stream_info)       \
  X(avformat_open_input)             \
  X(avio_alloc_context)              \
  X(avio_context_free)
#define VELLORAND_LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
  VELLORAND_LIBAV_FUNCTIONS(VELLORAND_LIBAV_MEMBER)
#undef VELLORAND_LIBAV_MEMBER
};

constexpr const char* kLibavformatName = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

// The loaded library's functions, or why it could not be loaded. Loaded once; never unloaded.
const Result<Libav>& load_libav() {
  static const Result<Libav> loaded = []() -> Result<Libav> {
    void* handle = ::dlopen(kLibavformatName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      return Err{std::string("cannot load ") + kLibavformatName + ": " + (why ? why : "unknown error")};
    }
    Libav lib;
    std::string missing;
    // dlsym on the handle also searches the libraries it depends on (libavcodec, libavutil).
#define VELLORAND_LIBAV_LOOKUP(name)                                       \
  lib.name = reinterpret_cast<decltype(lib.name)>(::dlsym(handle, #name)); \
  if (lib.name == nullptr) missing += std::string(missing.empty() ? "" : ", ") + #name;
    VELLORAND_LIBAV_FUNCTIONS(VELLORAND_LIBAV_LOOKUP)
#undef VELLORAND_LIBAV_LOOKUP
    if (!missing.empty()) return Err{std::string(kLibavformatName) + " lacks " + missing};
    lib.av_log_set_callback([](void*, int, const char*, va_list) {});
    return lib;
  }();
  return loaded;
}

// Only called once load_libav() succeeded.
const Libav& av() {
  return load_libav().value();
}

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av().av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return text;
}

// The file libavformat reads, through callbacks on a descriptor we opened.
class FileSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  static int read(void* opaque, std::uint8_t* buffer, int size) {
    const int fd = static_cast<FileSource*>(opaque)->fd_;
    while (true) {
      const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(size));
      if (got > 0) return static_cast<int>(got);
      if (got == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }

  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<FileSource*>(opaque)->fd_;
    if (whence == AVSEEK_SIZE) {
      struct stat st {};
      return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
  }

 private:
  int fd_;
};

struct IoContextCloser {
  void operator()(AVIOContext* io) const {
    av().av_freep(&io->buffer);
    av().avio_context_free(&io);
  }
};

struct FormatCloser {
  void operator()(AVFormatContext* format) const { av().avformat_close_input(&format); }
};

struct PacketFree {
  void operator()(AVPacket* packet) const { av().av_packet_free(&packet); }
};

// Nested opens (a playlist's entries, a movie's external references) are refused.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

double seconds_in(std::uint64_t ticks, AVRational time_base) {
  return static_cast<double>(ticks) * time_base.num / time_base.den;
}

std::uint64_t saturating_end(std::int64_t pts, std::int64_t duration) {
  const auto start = static_cast<std::uint64_t>(pts < 0 ? 0 : pts);
  const auto length = static_cast<std::uint64_t>(duration < 0 ? 0 : duration);
  return length > std::numeric_limits<std::uint64_t>::max() - start
             ? std::numeric_limits<std::uint64_t>::max()
             : start + length;
}

// Every packet of the track: the largest time stamp plus duration, converted at the end of the file.
Result<double> scan_packets(AVFormatContext* format, int track) {
  const AVStream* stream = format->streams[track];
  std::optional<AVRational> time_base;
  if (stream->time_base.num > 0 && stream->time_base.den > 0) {
    time_base = stream->time_base;
  } else if (stream->codecpar->sample_rate > 0) {
    time_base = AVRational{1, stream->codecpar->sample_rate};
  }
  std::unique_ptr<AVPacket, PacketFree> packet(av().av_packet_alloc());
  if (!packet) return metadata_error(av_error_text(AVERROR(ENOMEM)));
  std::optional<std::uint64_t> largest_end;
  while (true) {
    const int read = av().av_read_frame(format, packet.get());
    if (read == AVERROR_EOF) break;
    if (read == AVERROR(EAGAIN)) continue;
    if (read < 0) return metadata_error(av_error_text(read));
    if (packet->stream_index == track) {
      const std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (pts != AV_NOPTS_VALUE) {
        const std::uint64_t end = saturating_end(pts, packet->duration);
        if (!largest_end || end > *largest_end) largest_end = end;
      }
    }
    av().av_packet_unref(packet.get());
  }
  if (!time_base || !largest_end) return metadata_error("duration unavailable");
  return seconds_in(*largest_end, *time_base);
}

}  // namespace

Result<double> container_duration(const std::filesystem::path& path) {
  if (const auto& lib = load_libav(); !lib.ok()) return metadata_error(lib.error());
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return metadata_error(std::generic_category().message(errno));
  FileSource source(fd);

  auto* buffer = static_cast<unsigned char*>(av().av_malloc(kIoBufferSize));
  if (buffer == nullptr) return metadata_error(av_error_text(AVERROR(ENOMEM)));
  std::unique_ptr<AVIOContext, IoContextCloser> io(av().avio_alloc_context(
      buffer, kIoBufferSize, 0, &source, &FileSource::read, nullptr, &FileSource::seek));
  if (!io) {
    av().av_free(buffer);
    return metadata_error(av_error_text(AVERROR(ENOMEM)));
  }

  AVFormatContext* raw = av().avformat_alloc_context();
  if (raw == nullptr) return metadata_error(av_error_text(AVERROR(ENOMEM)));
  raw->pb = io.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->format_whitelist = av().av_strdup(kAudioDemuxers);
  raw->protocol_whitelist = av().av_strdup("");
  raw->io_open = refuse_nested_open;
  // The name only hints at the format through its extension; nothing is opened by it.
  const std::string hint = "input" + path.extension().string();
  if (const int opened = av().avformat_open_input(&raw, hint.c_str(), nullptr, nullptr); opened < 0) {
    return metadata_error(av_error_text(opened));  // the context was freed by the failed open
  }
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);

  // Reads the first packets so that raw streams (ADTS AAC, MP3 without a header) know their rate. It
  // may also guess a duration from the bit rate; such a guess is ignored below.
  if (const int found = av().avformat_find_stream_info(format.get(), nullptr); found < 0) {
    return metadata_error(av_error_text(found));
  }
  const int track = av().av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (track < 0) return metadata_error("no default track");

  // A container's stated length is only a claim (a header may say 1 s of a 25-minute file): every
  // packet is read as well, and its end counts when it is later by more than the rounding and
  // padding that make the two differ in a real file.
  const AVStream* stream = format->streams[track];
  const bool stated = format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
  std::optional<double> claimed;
  if (stated && stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && stream->time_base.num > 0 &&
      stream->time_base.den > 0) {
    claimed = seconds_in(static_cast<std::uint64_t>(stream->duration), stream->time_base);
  }
  auto scanned = scan_packets(format.get(), track);
  constexpr double kPaddingAllowance = 1.0;
  if (!claimed) return scanned;
  if (!scanned.ok() || scanned.value() <= *claimed + kPaddingAllowance) return *claimed;
  return scanned.value();
}

Result<double> probe_container_duration(const std::filesystem::path& path) {
  // libavformat's packet scan takes an Ogg Vorbis file of one second for six days.
  if (auto stated = header_duration(path)) return std::move(*stated);
  return container_duration(path);
}

}  // namespace vellorand::audio
