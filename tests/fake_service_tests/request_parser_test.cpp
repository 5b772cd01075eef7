/*
 * Feeds literal strings to the request parser's free functions and compares the parsed heads, form
 * pairs, header parameters and multipart parts. The tests share no state and need no socket or
 * running service. Malformed heads and multipart bodies come back as an empty result, heads with
 * an error text as well, while odd form input is kept as literally as possible.
 */
#include "fake_service/request_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vellorand::fake_service {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(RequestParser, RequestHeadKeepsHeaderOrderAndRejectsGarbage) {
  std::string error;
  // The head is passed without its closing blank line, so the last header ends at the end of the
  // string. Names keep their case, and the repeated B stays as two entries.
  const auto head = parse_request_head("GET /a?b HTTP/1.1\r\nB: 2\r\na: 1\r\nB: 3", error);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/a?b");
  EXPECT_EQ(head->version, "HTTP/1.1");
  EXPECT_THAT(head->headers, ElementsAre(Header{"B", "2"}, Header{"a", "1"}, Header{"B", "3"}));

  for (const char* bad : {"GET /a", "GET /a HTTP/2", "GET  /a HTTP/1.1", "GET /a HTTP/1.1\r\nno colon",
                          "GET /a HTTP/1.1\r\n: empty name", "GET /a HTTP/1.1\r\nbad name: x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_request_head(bad, error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(RequestParser, FormPairsDecodePlusAndPercent) {
  // The empty piece in "&&" yields no pair, "d" without "=" gets an empty value, and the invalid
  // escape "%zz" stays as written.
  EXPECT_THAT(
      parse_form_pairs("a=1&b=x+y&c=%26%3D&&d&e=%zz"),
      ElementsAre(Pair("a", "1"), Pair("b", "x y"), Pair("c", "&="), Pair("d", ""), Pair("e", "%zz")));
  EXPECT_TRUE(parse_form_pairs("").empty());
  // With false as second argument "+" stays a plus; the cut-off escape "%2" at the end is kept.
  EXPECT_EQ(percent_decode("a+b%2Fc%2", false), "a+b/c%2");
}

TEST(RequestParser, HeaderParamsUndoQuotedPairs) {
  EXPECT_THAT(
      parse_header_params(R"(form-data; NAME="file"; filename="a\"b\\c.ogg"; x=plain ;y)"),
      ElementsAre(Pair("name", "file"), Pair("filename", "a\"b\\c.ogg"), Pair("x", "plain"), Pair("y", "")));
  EXPECT_THAT(parse_header_params("multipart/form-data; boundary=abc"), ElementsAre(Pair("boundary", "abc")));
  EXPECT_TRUE(parse_header_params("form-data").empty());
}

TEST(RequestParser, MultipartRejectsBodiesThatDoNotFollowTheBoundary) {
  const char* type = "multipart/form-data; boundary=b";
  EXPECT_FALSE(parse_multipart("application/json", "--b\r\n\r\nx\r\n--b--"));
  EXPECT_FALSE(parse_multipart("multipart/form-data", "--b\r\n\r\nx\r\n--b--"));
  EXPECT_FALSE(parse_multipart(type, "garbage"));
  EXPECT_FALSE(
      parse_multipart(type, "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nunterminated"));
  // A lone closing delimiter is a valid body with zero parts, so callers must tell an empty list
  // from a failed parse.
  const auto empty = parse_multipart(type, "--b--\r\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  const auto bare = parse_multipart(type, "--b\r\n\r\nno headers\r\n--b--");
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->size(), 1u);
  EXPECT_EQ((*bare)[0].body, "no headers");
  EXPECT_EQ((*bare)[0].name, "");
}

}  // namespace
}  // namespace vellorand::fake_service
