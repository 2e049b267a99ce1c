// The operator actions without a network: the report, the client's settings
// and the error display's text rule.
#include <gtest/gtest.h>

#include "actions/actions.h"
#include "contract/vorka_0602.h"
#include "tests/support/recording_display.h"

namespace {

using vorka_test::RecordingDisplay;

// The cases fit a rule on the last byte: a full stop is added only when it sorts above '.' (0x2E).
// Letters, digits, '/' and a UTF-8 continuation byte get one. '!', ')', space, '-', a quote, a
// line end and '.' itself do not, and empty input stays empty.
TEST(Actions, FullStopRule) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"Interface not supported", "Interface not supported."},
      {"ends with a stop.", "ends with a stop."},
      {"", ""},
      {"wow!", "wow!"},
      {"(404)", "(404)"},
      {"trailing space ", "trailing space "},
      {"dash-", "dash-"},     // '-' is below '.'
      {"slash/", "slash/."},  // '/' is above '.'
      {"digit 7", "digit 7."},
      {"quoted 'x'", "quoted 'x'"},       // '\'' is below '.'
      {"\xED\x95\x9C", "\xED\x95\x9C."},  // non-ASCII last character
      {"line\r\n", "line\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(actions::WithFullStop(c.in), c.out) << c.in;
}

TEST(Actions, ReportListsSixLinesAndTouchesNoNetwork) {
  soap::THTTPRIO rio;
  // A description address nothing listens on: reading the report must not go there.
  actions::ConfigureClient(rio, "http://127.0.0.1:9/VORKA_0602/VORKA_0602.asmx?wsdl");
  RecordingDisplay display;
  actions::ReportConfiguration(rio, display);
  // The report is run twice but still yields exactly six lines, so a second run does not add lines
  // to the first.
  actions::ReportConfiguration(rio, display);
  const std::vector<std::string> expected = {
      "Service    :VORKA_0602",
      "Location   :http://127.0.0.1:9/VORKA_0602/VORKA_0602.asmx?wsdl",
      "Port       :VORKA_0602Soap",
      "URL        :",
      "GetnamePath:HTTPRIO1",
      "ClassName  :THTTPRIO",
  };
  EXPECT_EQ(display.lines, expected);
  EXPECT_EQ(display.selected, 0);
  // Reading the settings for the report must leave the description view inactive.
  EXPECT_FALSE(rio.WSDLItems()->Active());
  // Every label is padded so that its colon sits at index 11.
  for (const auto& line : display.lines) EXPECT_EQ(line.find(':'), 11u) << line;
}

// ConfigureClient with no address falls back to the contract's built-in description URL and leaves
// the endpoint empty.
TEST(Actions, DefaultConfigurationUsesTheBuiltInDescription) {
  using enum soap::TSOAPConvertOption;
  using enum soap::TSOAPInvokeOption;
  soap::THTTPRIO rio;
  actions::ConfigureClient(rio);
  EXPECT_EQ(rio.WSDLLocation(), vorka::ServiceDescriptionUrl);
  EXPECT_EQ(rio.Service(), "VORKA_0602");
  EXPECT_EQ(rio.Port(), "VORKA_0602Soap");
  EXPECT_EQ(rio.URL(), "");
  EXPECT_TRUE(rio.Converter().Options.Contains(soDocument));
  EXPECT_FALSE(rio.Converter().Options.Contains(soLiteralParams));
  EXPECT_TRUE(rio.HTTPWebNode().UseUTF8InHeader);
  EXPECT_FALSE(rio.HTTPWebNode().InvokeOptions.Contains(soIgnoreInvalidCerts));
  EXPECT_EQ(rio.HTTPWebNode().Agent, "VORKA SOAP Client 1.2");
}

}  // namespace
