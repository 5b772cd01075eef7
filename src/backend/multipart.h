// multipart/form-data bodies, built in memory or streamed with their files read as they go out, and the
// MIME type of an upload's file name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/http_client.h"
#include "backend/upload_file.h"
#include "base/result.h"

namespace vellorand::backend {

// The MIME type for a file name's extension (the text after the last "." of the last path
// component, without regard to case); "application/octet-stream" when there is none or it is unknown.
std::string_view mime_type_for_filename(std::string_view filename);

// A Content-Disposition parameter value made safe inside its double quotes: quote and backslash as
// quoted-pairs, CR and LF percent-encoded, so outside text cannot end the value, add parameters,
// forge header lines or parts.
std::string escape_disposition_value(std::string_view value);

class MultipartForm {
 public:
  // A stretch of the body: text, then a streamed file's bytes when there is one.
  struct Piece {
    std::string text;
    std::optional<UploadFile> file;
  };

  // A file part with a field name, a file name and a content type. A content type that is not a
  // plain "type/subtype[; params]" (control characters, no "/") is rejected with a message.
  Result<void> add_file(std::string name, std::string filename, std::string content_type, std::string bytes);
  // The same with bytes the caller keeps alive until encode(): a recording is copied once, into the body.
  Result<void> add_file_view(std::string name, std::string filename, std::string content_type,
                             std::string_view bytes);
  // The same with the bytes read from `file` while the body is sent (encode_stream only).
  Result<void> add_file_stream(std::string name, std::string filename, std::string content_type,
                               UploadFile file);
  // A text part: field name and text, no content type.
  void add_text(std::string name, std::string value);

  struct Encoded {
    std::string content_type;  // "multipart/form-data; boundary=…"
    std::string body;
  };
  // A form without streamed files, in memory. The boundary is random and chosen so that it occurs in
  // no part.
  Encoded encode() const;

  struct Streamed {
    std::string content_type;
    std::shared_ptr<BodyStream> body;  // reads the files' descriptors at their own offsets
  };
  // Any form, its files read as the body goes out. The boundary is checked against the parts in
  // memory only: a file is not read ahead for it, and 122 random bits do not occur in it by chance.
  Streamed encode_stream() const;

 private:
  struct Part {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string owned;
    std::optional<std::string_view> borrowed;
    std::optional<UploadFile> file;
    std::string_view content() const { return borrowed ? *borrowed : std::string_view(owned); }
  };
  Result<void> add_file_part(Part part);
  std::pair<std::string, std::vector<Piece>> layout() const;

  std::vector<Part> parts_;
};

}  // namespace vellorand::backend
