// The parser set-up under the reader: how a rejected answer is reported, and
// which nodes the tree keeps.
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <string>

#include "soap/errors.h"
#include "soap/xml_parse.h"

namespace {

// Builds UTF-16LE bytes: each code unit becomes its low byte, then its high byte, and bom prepends
// the two-byte little-endian mark. Characters above U+FFFF must already be surrogate pairs in s.
std::string Utf16Le(std::u16string_view s, bool bom) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// n copies of s; n of zero or less gives an empty string.
std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One input the parser must reject; reason, line and source are the fields expected on the
// EDOMParseError, and what names the row in traces.
struct ParseFailure {
  const char* what;
  std::string bytes;
  std::string reason;
  int line;
  std::string source;  // UTF-8
};

// The rows show that the source text is the reported line, cut at CR or LF and after 40
// characters, and given in UTF-8 whatever the answer's encoding. In the row with 50 x the kept
// text is the three characters of <b> plus 37 x, 40 in all. The row with four-byte characters also
// keeps 37, so the count is by character, not by UTF-16 unit.
const ParseFailure kFailures[] = {
    {"empty body", "", "Document is empty", 1, ""},
    {"white space only", " \r\n\t", "Start tag expected, '<' not found", 2, "\t"},
    {"tag mismatch on line 2", "<a>\n<b>oops</c></a>",
     "Opening and ending tag mismatch: b line 2 and c", 2, "<b>oops</c></a>"},
    {"line text stops at CR LF", "<a>\r\n<b>oops</c>\r\n</a>",
     "Opening and ending tag mismatch: b line 2 and c", 2, "<b>oops</c>"},
    {"line text is cut after 40 characters", "<a>\n<b>" + std::string(50, 'x') + "</c></a>",
     "Opening and ending tag mismatch: b line 2 and c", 2, "<b>" + std::string(37, 'x')},
    {"40 characters, not 40 UTF-16 units", "<a>\n<b>" + Repeat("\U0001F69A", 45) + "</c></a>",
     "Opening and ending tag mismatch: b line 2 and c", 2, "<b>" + Repeat("\U0001F69A", 37)},
    {"line text decoded from a declared ISO-8859-1",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<a>\n<b>\xE9t\xE9</c></a>",
     "Opening and ending tag mismatch: b line 3 and c", 3, "<b>\xC3\xA9t\xC3\xA9</c></a>"},
    {"line text decoded from UTF-16 with a byte-order mark",
     Utf16Le(u"<a>\n<b>\u0412\u0435\u0441</c></a>", true),
     "Opening and ending tag mismatch: b line 2 and c", 2, "<b>\xD0\x92\xD0\xB5\xD1\x81</c></a>"},
    {"an entity's own error is reported at its reference in the answer",
     "<!DOCTYPE a [<!ENTITY bad \"<x>\">]>\n<a>\n  &bad;</a>",
     "Premature end of data in tag x line 1", 3, "  &bad;</a>"},
    {"undeclared namespace prefix", "<SOAP-ENV:Envelope><SOAP-ENV:Body/></SOAP-ENV:Envelope>",
     "Namespace prefix SOAP-ENV on Envelope is not defined", 1,
     "<SOAP-ENV:Envelope><SOAP-ENV:Body/></SOA"},
    {"unknown declared encoding", "<?xml version=\"1.0\" encoding=\"x-unknown\"?><a/>",
     "Unsupported encoding x-unknown", 1, "<?xml version=\"1.0\" encoding=\"x-unknown\""},
    {"an entity that is not declared", "<a>&nbsp;</a>", "Entity 'nbsp' not defined", 1,
     "<a>&nbsp;</a>"},
};

// Each row runs in its own trace scope so a failure names it. A row that parses without throwing
// is a failure, and Message must join reason, line and source with CR LF exactly. Any other
// exception type escapes and fails the test.
TEST(ReaderParse, RejectedInputReportsReasonLineAndSourceText) {
  for (const ParseFailure& f : kFailures) {
    SCOPED_TRACE(f.what);
    try {
      soap::ParseXml(f.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const soap::EDOMParseError& e) {
      EXPECT_EQ(e.Reason, f.reason);
      EXPECT_EQ(e.Line, f.line);
      EXPECT_EQ(e.SrcText, f.source);
      EXPECT_EQ(e.Message(), f.reason + "\r\nLine: " + std::to_string(f.line) + "\r\n" + f.source);
    }
  }
}

// Markup of the root with every node the parser kept.
std::string Kept(std::string_view xml) {
  // The owning pointer keeps the document alive until NodeMarkup has serialised the root and Kept
  // returns.
  soap::XmlDocPtr doc = soap::ParseXml(xml);
  return soap::NodeMarkup(xmlDocGetRootElement(doc.get()));
}

// Text nodes made only of white space go, even inside an xml:space="preserve" element and even
// when written as character references in d. The CDATA blank, the comment and the processing
// instruction stay, as does text with other characters such as " x ".
TEST(ReaderParse, OnlyTextNodesOfWhiteSpaceAreDropped) {
  // libxml2's own blank heuristic would keep the blanks of <b> and <d>.
  EXPECT_EQ(Kept("<a>\r\n <b>\t \r\n</b> x <c><![CDATA[ ]]></c><d>&#32;&#10;</d>\n<!-- k -->\n"
                 "<?pi k?> <e xml:space=\"preserve\"> </e></a>"),
            "<a><b/> x <c><![CDATA[ ]]></c><d/><!-- k --><?pi k?><e xml:space=\"preserve\"/></a>");
}

// Serialising must give back the escaped forms: the quote in the attribute stays &quot;, <, & and
// > stay escaped, and the carriage-return reference stays &#13;.
TEST(ReaderParse, MarkupKeepsCharactersAsTheyAre) {
  EXPECT_EQ(Kept("<a><b t='&quot;'>\xC3\xA9 &lt;&amp;&gt; \xF0\x9F\x9A\x9A&#13;</b></a>"),
            "<a><b t=\"&quot;\">\xC3\xA9 &lt;&amp;&gt; \xF0\x9F\x9A\x9A&#13;</b></a>");
}

// Entity text is expanded in place and joined with neighbouring text, e.g. 1&p;2&p;&p;3 becomes
// 1ab2abab3. &m; expands to an escaped ampersand, but inside CDATA the reference stays literal.
TEST(ReaderParse, InternalEntitiesExpandAndAreMergedIntoTheirText) {
  EXPECT_EQ(Kept("<!DOCTYPE a [<!ENTITY e \"t<i/>u\"><!ENTITY m \"&amp;\"><!ENTITY p \"ab\">"
                 "<!ENTITY n \"<i>&p;</i>&p;\">]>"
                 "<a><b>x&e;&e;y</b><c>&m;&m;</c><d>&m;<![CDATA[&m;]]></d><f>&n;-&n;</f>"
                 "<g>1&p;2&p;&p;3</g></a>"),
            "<a><b>xt<i/>ut<i/>uy</b><c>&amp;&amp;</c><d>&amp;<![CDATA[&m;]]></d>"
            "<f><i>ab</i>ab-<i>ab</i>ab</f><g>1ab2abab3</g></a>");
}

}  // namespace
