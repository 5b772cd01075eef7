#include "backend/multipart.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/env.h"
#include "base/ids.h"

namespace vellorand::backend {
namespace {

// The first type the common extension tables list, for the extensions uploads use.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kMimeTypes{{
    {"aac", "audio/aac"},       {"bin", "application/octet-stream"},
    {"csv", "text/csv"},        {"flac", "audio/flac"},
    {"gif", "image/gif"},       {"htm", "text/html"},
    {"html", "text/html"},      {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},      {"json", "application/json"},
    {"log", "text/plain"},      {"m4a", "audio/m4a"},
    {"mp3", "audio/mpeg"},      {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},       {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},      {"pdf", "application/pdf"},
    {"png", "image/png"},       {"txt", "text/plain"},
    {"wav", "audio/wav"},       {"wave", "audio/wav"},
    {"weba", "audio/webm"},     {"webm", "video/webm"},
    {"webp", "image/webp"},     {"wma", "audio/x-ms-wma"},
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
  if (!is_plain_content_type(content_type))
    return Err{"invalid content type for multipart part: " + content_type};
  parts_.push_back({std::move(name), std::move(filename), std::move(content_type), std::move(bytes)});
  return {};
}

void MultipartForm::add_text(std::string name, std::string value) {
  parts_.push_back({std::move(name), std::nullopt, std::nullopt, std::move(value)});
}

MultipartForm::Encoded MultipartForm::encode() const {
  std::string boundary;
  do {
    boundary = "vellorand-" + ids::new_uuid_v4();
  } while (std::any_of(parts_.begin(), parts_.end(),
                       [&](const Part& p) { return p.content.find(boundary) != std::string::npos; }));

  std::size_t size = boundary.size() + 8;
  for (const Part& p : parts_) size += p.content.size() + p.name.size() + 160;
  std::string body;
  body.reserve(size);
  for (const Part& p : parts_) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + escape_disposition_value(p.name) + "\"";
    if (p.filename) body += "; filename=\"" + escape_disposition_value(*p.filename) + "\"";
    body += "\r\n";
    if (p.content_type) body += "Content-Type: " + *p.content_type + "\r\n";
    body += "\r\n";
    body += p.content;
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return {"multipart/form-data; boundary=" + boundary, std::move(body)};
}

}  // namespace vellorand::backend
