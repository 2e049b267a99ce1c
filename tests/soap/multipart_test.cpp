// Splitting multipart/related answers: the root part, and malformed input.
#include <gtest/gtest.h>

#include "soap/errors.h"
#include "soap/multipart.h"

namespace {

// The body has a preamble before the first delimiter, and the second part writes its header in
// lower case with no space after the colon. Without a start parameter the first part is the root.
// Otherwise start is matched against Content-ID, with or without quotes or angle brackets, and a
// start naming no part falls back to the first part.
TEST(Multipart, ChoosesTheRootPart) {
  const std::string body =
      "preamble\r\n--b1\r\nContent-ID: <first>\r\n\r\nONE\r\n"
      "--b1\r\ncontent-id:<second>\r\nContent-Type: text/xml\r\n\r\nTWO\r\n--b1--\r\n";
  struct Case {
    std::string boundary, contentType, root;
  };
  const std::vector<Case> cases = {
      {"b1", "multipart/related; boundary=b1", "ONE"},
      {"b1", "multipart/related; boundary=b1; start=\"<second>\"", "TWO"},
      {"b1", "multipart/related; start=second; boundary=b1", "TWO"},
      {"\"b1\"", "multipart/related; boundary=\"b1\"; start=<first>", "ONE"},
      {"b1", "multipart/related; boundary=b1; start=<missing>", "ONE"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(soap::MultipartRootPart(body, c.boundary, c.contentType), c.root) << c.contentType;
}

// Each body breaks the format in a different way: no delimiter, no closing delimiter, a delimiter
// with nothing after it, only the closing delimiter, or headers with no blank line after them.
// Each must throw ESOAPDomConvertError rather than return a partial part.
TEST(Multipart, MalformedAnswersAreConvertErrors) {
  for (const std::string& body :
       {std::string("no delimiter"), std::string("--b1\r\nX: y\r\n\r\nbody"), std::string("--b1"),
        std::string("--b1--\r\n"), std::string("--b1\r\nheaders without end\r\n--b1--")}) {
    EXPECT_THROW(soap::MultipartRootPart(body, "b1", "multipart/related; boundary=b1"),
                 soap::ESOAPDomConvertError)
        << body;
  }
}

}  // namespace
