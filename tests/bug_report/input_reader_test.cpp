// The strict reader of the bundle command's argument and its two nested records.
#include <gtest/gtest.h>

#include "bug_report/bundle.h"

namespace vellorand::bug_report {
namespace {

// The reader's view of a page argument: the text parsed as the bridge parses it, then the record read.
std::string read(const char* text) {
  try {
    const auto in = create_bug_report_bundle_input_from_json(json::parse_strict(text));
    std::string out = in.title + "|" + in.description + "|" + in.locale;
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal prefixed to a string.
    for (const auto& s : in.selected_transcriptions) {
      out += '|';
      out += std::to_string(s.id);
      if (s.include_audio) out += "+a";
    }
    for (const auto& i : in.clipboard_images)
      out += "|" + i.filename + "," + i.mime_type + "," + i.bytes_base64 + "," +
             (i.size_bytes ? std::to_string(*i.size_bytes) : "-");
    return out;
  } catch (const json::JsonError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(CreateBugReportBundleInputReader, StrictWithTheArrayFormAndUnknownKeys) {
  const std::pair<const char*, std::string> cases[] = {
      {R"({"title":"t","description":"d","locale":"fr","selectedTranscriptions":[],"clipboardImages":[],"x":1})",
       "t|d|fr"},
      {R"(["t","d","en",[[-5,true],{"id":9223372036854775807,"includeAudio":false,"extra":0}],
          [["a.png","image/png","QQ==",null],{"filename":"b","mimeType":"m","bytesBase64":""}]])",
       "t|d|en|-5+a|9223372036854775807|a.png,image/png,QQ==,-|b,m,,-"},
      {R"(["t","d","fr",[],[{"filename":"a","mimeType":"m","bytesBase64":"","sizeBytes":12}]])",
       "t|d|fr|a,m,,12"},
      {R"({"title":"t","description":"d","locale":"fr","selectedTranscriptions":[]})",
       "error: CreateBugReportBundleInput: missing field `clipboardImages`"},
      {R"({"title":"t","description":"d","selectedTranscriptions":[],"clipboardImages":[]})",
       "error: CreateBugReportBundleInput: missing field `locale`"},
      {R"(["t","d","fr",[{"id":1}],[]])",
       "error: CreateBugReportBundleInput: BugReportSelectedTranscriptionInput: missing field "
       "`includeAudio`"},
      {R"(["t","d","fr",[{"id":1.0,"includeAudio":true}],[]])",
       "error: CreateBugReportBundleInput: BugReportSelectedTranscriptionInput: invalid type: floating point "
       "`1.0`, expected i64"},
      {R"(["t","d","fr",[{"id":9223372036854775808,"includeAudio":true}],[]])",
       "error: CreateBugReportBundleInput: BugReportSelectedTranscriptionInput: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {R"(["t","d","fr",[],[{"filename":"a","mimeType":"m","bytesBase64":"","sizeBytes":-1}]])",
       "error: CreateBugReportBundleInput: BugReportImageInput: invalid value: integer `-1`, expected u64"},
      {R"(["t","d","fr",[],[{"filename":"a","bytesBase64":""}]])",
       "error: CreateBugReportBundleInput: BugReportImageInput: missing field `mimeType`"},
      {R"({"title":3,"description":"d","locale":"fr","selectedTranscriptions":[],"clipboardImages":[]})",
       "error: CreateBugReportBundleInput: invalid type: integer `3`, expected a string"},
      {R"(["t","d","fr",{},[]])",
       "error: CreateBugReportBundleInput: invalid type: map, expected a sequence"},
      {R"("t")",
       "error: CreateBugReportBundleInput: invalid type: string \"t\", expected struct "
       "CreateBugReportBundleInput"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read(text), expected);
  }
  // A key given twice never reaches the reader: the text is refused as it is parsed.
  EXPECT_THROW(json::parse_strict(R"(["t","d","fr",[{"id":1,"id":2,"includeAudio":true}],[]])"),
               json::JsonError);
}

}  // namespace
}  // namespace vellorand::bug_report
