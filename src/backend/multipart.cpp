#include "backend/multipart.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/env.h"
#include "base/ids.h"
#include "base/native_file.h"

namespace vellorand::backend {
namespace {

// The first type the common extension tables list, for the extensions uploads use (every container
// the audio-file duration probe reads among them).
constexpr std::array<std::pair<std::string_view, std::string_view>, 37> kMimeTypes{{
    {"3gp", "video/3gpp"},
    {"aac", "audio/aac"},
    {"aif", "audio/x-aiff"},
    {"aifc", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},
    {"asf", "video/x-ms-asf"},
    {"bin", "application/octet-stream"},
    {"csv", "text/csv"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"json", "application/json"},
    {"log", "text/plain"},
    {"m4a", "audio/m4a"},
    {"mka", "audio/x-matroska"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpga", "audio/mpeg"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"spx", "audio/ogg"},
    {"txt", "text/plain"},
    {"wav", "audio/wav"},
    {"wave", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"wma", "audio/x-ms-wma"},
    {"zip", "application/zip"},
}};

bool is_plain_content_type(std::string_view type) {
  const auto slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return false;
  return std::all_of(type.begin(), type.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
}

}  // namespace

std::string_view mime_type_for_filename(std::string_view filename) {
  const auto separator = filename.find_last_of("/\\");
  if (separator != std::string_view::npos) filename.remove_prefix(separator + 1);
  const auto dot = filename.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = env::ascii_lower(filename.substr(dot + 1));
  const auto* it = std::find_if(kMimeTypes.begin(), kMimeTypes.end(),
                                [&](const auto& entry) { return entry.first == extension; });
  return it == kMimeTypes.end() ? std::string_view("application/octet-stream") : it->second;
}

std::string escape_disposition_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Result<void> MultipartForm::add_file(std::string name, std::string filename, std::string content_type,
                                     std::string bytes) {
  return add_file_part(
      {std::move(name), std::move(filename), std::move(content_type), std::move(bytes), {}, {}});
}

Result<void> MultipartForm::add_file_view(std::string name, std::string filename, std::string content_type,
                                          std::string_view bytes) {
  return add_file_part({std::move(name), std::move(filename), std::move(content_type), {}, bytes, {}});
}

Result<void> MultipartForm::add_file_stream(std::string name, std::string filename, std::string content_type,
                                            UploadFile file) {
  Part part{std::move(name), std::move(filename), std::move(content_type), {}, {}, {}};
  part.file = std::move(file);
  return add_file_part(std::move(part));
}

Result<void> MultipartForm::add_file_part(Part part) {
  if (!is_plain_content_type(*part.content_type))
    return Err{"invalid content type for multipart part: " + *part.content_type};
  parts_.push_back(std::move(part));
  return {};
}

void MultipartForm::add_text(std::string name, std::string value) {
  parts_.push_back({std::move(name), std::nullopt, std::nullopt, std::move(value), {}, {}});
}

std::pair<std::string, std::vector<MultipartForm::Piece>> MultipartForm::layout() const {
  std::string boundary;
  do {
    boundary = "vellorand-" + ids::new_uuid_v4();
  } while (std::any_of(parts_.begin(), parts_.end(),
                       [&](const Part& p) { return p.content().find(boundary) != std::string_view::npos; }));

  std::vector<Piece> pieces(1);
  std::size_t size = boundary.size() + 8;
  for (const Part& p : parts_) size += p.content().size() + p.name.size() + 160;
  pieces.back().text.reserve(size);
  for (const Part& p : parts_) {
    std::string& body = pieces.back().text;
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + escape_disposition_value(p.name) + "\"";
    if (p.filename) body += "; filename=\"" + escape_disposition_value(*p.filename) + "\"";
    body += "\r\n";
    if (p.content_type) body += "Content-Type: " + *p.content_type + "\r\n";
    body += "\r\n";
    body += p.content();
    if (p.file) {
      pieces.back().file = p.file;
      pieces.emplace_back();
    }
    pieces.back().text += "\r\n";
  }
  pieces.back().text += "--" + boundary + "--\r\n";
  return {"multipart/form-data; boundary=" + boundary, std::move(pieces)};
}

MultipartForm::Encoded MultipartForm::encode() const {
  auto [content_type, pieces] = layout();
  // One piece unless a file is streamed: taken as it is, since a recording's copy costs its size again.
  std::string body = std::move(pieces.front().text);
  for (std::size_t i = 1; i < pieces.size(); ++i) body += pieces[i].text;
  return {std::move(content_type), std::move(body)};
}

namespace {

// Hands out the pieces in order, each file read with pread at its own offset so that nothing else
// moves under it; a file that ends early is a read error, one that grew is cut at its checked size.
class PieceReader {
 public:
  using Piece = MultipartForm::Piece;
  explicit PieceReader(std::vector<Piece> pieces) : pieces_(std::move(pieces)) {}

  std::uint64_t size() const {
    std::uint64_t total = 0;
    for (const Piece& p : pieces_) total += p.text.size() + (p.file ? p.file->size : 0);
    return total;
  }

  void rewind() {
    index_ = 0;
    offset_ = 0;
  }

  std::optional<std::size_t> read(char* into, std::size_t capacity) {
    std::size_t given = 0;
    while (given < capacity && index_ < pieces_.size()) {
      const Piece& piece = pieces_[index_];
      if (offset_ < piece.text.size()) {
        const std::size_t n = std::min(capacity - given, piece.text.size() - offset_);
        std::memcpy(into + given, piece.text.data() + offset_, n);
        given += n;
        offset_ += n;
        continue;
      }
      const std::uint64_t file_size = piece.file ? piece.file->size : 0;
      const std::uint64_t at = offset_ - piece.text.size();
      if (at >= file_size) {
        ++index_;
        offset_ = 0;
        continue;
      }
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(capacity - given, file_size - at));
      const long long got = read_at(piece.file->fd->get(), into + given, want, at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      given += static_cast<std::size_t>(got);
      offset_ += static_cast<std::size_t>(got);
    }
    return given;
  }

 private:
  std::vector<Piece> pieces_;
  std::size_t index_ = 0;
  std::uint64_t offset_ = 0;  // within the current piece: its text, then its file
};

}  // namespace

MultipartForm::Streamed MultipartForm::encode_stream() const {
  auto [content_type, pieces] = layout();
  auto reader = std::make_shared<PieceReader>(std::move(pieces));
  auto body = std::make_shared<BodyStream>();
  body->size = reader->size();
  body->read = [reader](char* into, std::size_t capacity) { return reader->read(into, capacity); };
  body->rewind = [reader] { reader->rewind(); };
  return {std::move(content_type), std::move(body)};
}

}  // namespace vellorand::backend
