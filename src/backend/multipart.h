// multipart/form-data bodies built in memory, and the MIME type of an upload's file name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vellorand::backend {

// The MIME type for a file name's extension (the text after the last "." of the last path
// component, without regard to case); "application/octet-stream" when there is none or it is unknown.
std::string_view mime_type_for_filename(std::string_view filename);

// The whole of a file to be uploaded, or the operating system's error text.
Result<std::string> read_upload_file(const std::string& path);

// A Content-Disposition parameter value made safe inside its double quotes: quote and backslash as
// quoted-pairs, CR and LF percent-encoded, so outside text cannot end the value, add parameters,
// forge header lines or parts.
std::string escape_disposition_value(std::string_view value);

class MultipartForm {
 public:
  // A file part with a field name, a file name and a content type. A content type that is not a
  // plain "type/subtype[; params]" (control characters, no "/") is rejected with a message.
  Result<void> add_file(std::string name, std::string filename, std::string content_type, std::string bytes);
  // The same with bytes the caller keeps alive until encode(): a recording is copied once, into the body.
  Result<void> add_file_view(std::string name, std::string filename, std::string content_type,
                             std::string_view bytes);
  // A text part: field name and text, no content type.
  void add_text(std::string name, std::string value);

  struct Encoded {
    std::string content_type;  // "multipart/form-data; boundary=…"
    std::string body;
  };
  // The boundary is random and chosen so that it occurs in no part.
  Encoded encode() const;

 private:
  struct Part {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string owned;
    std::optional<std::string_view> borrowed;
    std::string_view content() const { return borrowed ? *borrowed : std::string_view(owned); }
  };
  Result<void> add_file_part(Part part);

  std::vector<Part> parts_;
};

}  // namespace vellorand::backend
