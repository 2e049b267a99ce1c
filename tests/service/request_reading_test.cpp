// Reading requests of the shapes different SOAP stacks send: multi-reference
// or inline records, typed or not, qualified or not; and the references and
// contents that are refused.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "contract/vorka_0602.h"
#include "service/weighing.h"
#include "tests/service/answer.h"
#include "tests/support/fixtures.h"

namespace {

using vorka::ServiceNamespace;
using vorka::ServiceSoapAction;
using vorka_test::ReadAnswer;

// The worked example's values, written in this order by Fields. They agree with each other: JWGHT
// 17400 is MWGHT 23000 minus VWGHT 5600, and the second weighing at 114608 follows the first at
// 114449 on the same date. So any request built from them unchanged is accepted as document
// 1000000499.
const std::pair<const char*, const char*> kFields[] = {
    {"SHNUMBER", "1000000499"}, {"MNGST", "I"},        {"STSFD", "1"},      {"VEHICLE", "1000473"},
    {"VWGHT", "5600"},          {"VWGDT", "20061031"}, {"VWGTM", "114449"}, {"MWGHT", "23000"},
    {"MWGDT", "20061031"},      {"MWGTM", "114608"},   {"JWGHT", "17400"},  {"JWGDT", "20061031"},
    {"JWGTM", "114608"}};

// The thirteen fields; replace swaps the elements of some fields for other markup.
std::string Fields(const std::string& attrs = "", const std::string& prefix = "",
                   const std::map<std::string, std::string>& replace = {}) {
  std::string out;
  // Keys of replace that are not among the thirteen names are never looked up, so they add
  // nothing; a replaced field keeps its place in the order.
  for (const auto& [name, value] : kFields) {
    if (auto it = replace.find(name); it != replace.end()) {
      out += it->second;
      continue;
    }
    // attrs is pasted straight after the name, so it must start with a space: with the typed
    // attribute and no prefix, SHNUMBER comes out as <SHNUMBER
    // xsi:type="xsd:string">1000000499</SHNUMBER>. The prefix goes on both tags.
    out += "<" + prefix + name + attrs + ">" + value + "</" + prefix + name + ">";
  }
  return out;
}

// An envelope declaring n: for the service namespace and the xsi/xsd prefixes.
std::string Envelope(const std::string& body, const std::string& header = "") {
  // The header, when given, lands inside the Envelope before the Body. The prefixes are declared
  // on the root so that every body and record built by the other helpers can use n:, xsi: and xsd:
  // without declaring them.
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:n=\"" +
         ServiceNamespace + "\">" + header + "<SOAP-ENV:Body>" + body +
         "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The operation element in the service namespace, with its content inserted as given.
std::string Operation(const std::string& content) {
  return "<n:SubmitDocument_0602>" + content + "</n:SubmitDocument_0602>";
}

// The request as multi-reference elements, the car-weight content given.
std::string MultiRef(const std::string& carContent) {
  // The parameter points by href to a separate record with id 1, whose IM_CARWGHT accessor points
  // to id 2; both records sit beside the operation inside the Body. The refusal tests below edit
  // the strings #2 and id="2", so those ids must stay as they are.
  return Envelope(Operation("<VORKA_0602_Req href=\"#1\"/>") +
                  "<n:VORKA_0602_Req id=\"1\"><IM_CARWGHT href=\"#2\"/></n:VORKA_0602_Req>"
                  "<n:IM_CARWGHT id=\"2\">" +
                  carContent + "</n:IM_CARWGHT>");
}

// The same records nested under unqualified accessors, with no href or id.
std::string Inline(const std::string& carContent) {
  return Envelope(
      Operation("<VORKA_0602_Req><IM_CARWGHT>" + carContent + "</IM_CARWGHT></VORKA_0602_Req>"));
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  // Only the first occurrence is swapped, and from must occur: when find returns npos,
  // std::string::replace throws std::out_of_range.
  return s.replace(s.find(from), from.size(), to);
}

vorka_test::Answer Call(const std::string& body,
                        const std::optional<std::string>& action = "\"" + ServiceSoapAction +
                                                                   "\"") {
  // A new endpoint per call, called directly with no HTTP server; only the reply body is read, so
  // the HTTP status is not checked here. The default action is quoted while several cases below
  // pass it bare, so both forms are expected to be accepted.
  return ReadAnswer(vorka::service::WeighingEndpoint().Call(body, action).Body);
}

TEST(RequestReadingTest, ShapesOfOtherStacksAreRead) {
  // The leading space is needed because Fields appends attrs directly after the element name.
  const std::string typed = " xsi:type=\"xsd:string\"";
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> action;
  };
  // Every case must give the same acceptance. The reverse-order case puts the car record before
  // the record that refers to it and uses names as ids, so references are resolved over the whole
  // Body. The zeep case builds its own envelope with other prefixes and no xsi or xsd
  // declarations. &#49; is the character 1, so VEHICLE still reads 1000473. Header A has
  // mustUnderstand 0 and B names another actor, so neither may cause a fault.
  const Case cases[] = {
      {"as this client writes it",
       vorka_test::WorkedExampleRequest(ServiceNamespace, ServiceNamespace),
       "\"" + ServiceSoapAction + "\""},
      {"multi-reference, records in reverse order, other ids",
       Envelope(Operation("<VORKA_0602_Req href=\"#req\"/>") +
                "<n:IM_CARWGHT id=\"car\" xsi:type=\"n:IM_CARWGHT\">" + Fields(typed) +
                "</n:IM_CARWGHT><n:VORKA_0602_Req id=\"req\" xsi:type=\"n:VORKA_0602_Req\">"
                "<IM_CARWGHT href=\"#car\"/></n:VORKA_0602_Req>"),
       ServiceSoapAction},
      {"inline and typed",
       Envelope(Operation("<VORKA_0602_Req xsi:type=\"n:VORKA_0602_Req\"><IM_CARWGHT "
                          "xsi:type=\"n:IM_CARWGHT\">" +
                          Fields(typed) + "</IM_CARWGHT></VORKA_0602_Req>")),
       ServiceSoapAction},
      {"inline and untyped, as zeep sends it",
       "<soap-env:Envelope xmlns:soap-env=\"http://schemas.xmlsoap.org/soap/envelope/\">"
       "<soap-env:Body><ns0:SubmitDocument_0602 xmlns:ns0=\"" +
           ServiceNamespace + "\"><VORKA_0602_Req><IM_CARWGHT>" + Fields() +
           "</IM_CARWGHT></VORKA_0602_Req></ns0:SubmitDocument_0602></soap-env:Body>"
           "</soap-env:Envelope>",
       "\"" + ServiceSoapAction + "\""},
      {"qualified accessors",
       Envelope(Operation("<n:VORKA_0602_Req><n:IM_CARWGHT>" + Fields("", "n:") +
                          "</n:IM_CARWGHT></n:VORKA_0602_Req>")),
       ServiceSoapAction},
      {"CDATA and character references",
       Inline(Fields("", "",
                     {{"SHNUMBER", "<SHNUMBER><![CDATA[1000000499]]></SHNUMBER>"},
                      {"VEHICLE", "<VEHICLE>&#49;000473</VEHICLE>"}})),
       ServiceSoapAction},
      {"unknown elements alongside",
       Envelope(Operation("<Other>x</Other><VORKA_0602_Req><IM_CARWGHT><Remark>r</Remark>" +
                          Fields() + "</IM_CARWGHT></VORKA_0602_Req>")),
       ServiceSoapAction},
      {"header entries that need no understanding",
       Envelope(
           Operation("<VORKA_0602_Req><IM_CARWGHT>" + Fields() + "</IM_CARWGHT></VORKA_0602_Req>"),
           "<SOAP-ENV:Header><t:A xmlns:t=\"urn:t\" SOAP-ENV:mustUnderstand=\"0\"/>"
           "<t:B xmlns:t=\"urn:t\" SOAP-ENV:mustUnderstand=\"1\" "
           "SOAP-ENV:actor=\"urn:someone-else\"/></SOAP-ENV:Header>"),
       ServiceSoapAction},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto a = Call(k.body, k.action);
    // The fault string is printed on failure to show why a shape was refused.
    EXPECT_FALSE(a.IsFault) << a.FaultString;
    EXPECT_EQ(a.EX_SUBRC, "0");
    EXPECT_EQ(a.BTSSTATUS, "Document 1000000499 accepted");
  }
}

TEST(RequestReadingTest, AbsentAndNilValuesCountAsMissing) {
  struct Case {
    const char* name;
    std::string body;
    const char* status;
  };
  // A missing value gives a rejected record rather than a fault. A nil parameter counts like an
  // absent one in both the 2001 xsi:nil and the 1999 null forms, and a nil record is found missing
  // after following its reference. An empty or white-space-only field counts as missing too.
  const Case cases[] = {
      {"no parameter", Envelope(Operation("")), "VORKA_0602_Req is missing"},
      {"nil parameter", Envelope(Operation("<VORKA_0602_Req xsi:nil=\"true\"/>")),
       "VORKA_0602_Req is missing"},
      {"nil in the 1999 schema instance namespace",
       Envelope(Operation("<VORKA_0602_Req xmlns:x=\"http://www.w3.org/1999/XMLSchema-instance\" "
                          "x:null=\"1\"/>")),
       "VORKA_0602_Req is missing"},
      {"nil record behind a reference",
       Envelope(Operation("<VORKA_0602_Req href=\"#1\"/>") +
                "<n:VORKA_0602_Req id=\"1\"><IM_CARWGHT href=\"#2\"/></n:VORKA_0602_Req>"
                "<n:IM_CARWGHT id=\"2\" xsi:nil=\"true\"/>"),
       "IM_CARWGHT is missing"},
      {"nil field", MultiRef(Fields("", "", {{"MNGST", "<MNGST xsi:nil=\"true\"/>"}})),
       "MNGST is missing"},
      {"empty field", Inline(Fields("", "", {{"VWGHT", "<VWGHT/>"}})), "VWGHT is missing"},
      {"white-space field", Inline(Fields("", "", {{"JWGDT", "<JWGDT>  \n </JWGDT>"}})),
       "JWGDT is missing"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto a = Call(k.body);
    EXPECT_FALSE(a.IsFault) << a.FaultString;
    // 4 marks a record turned down, where the accepted cases get 0.
    EXPECT_EQ(a.EX_SUBRC, "4");
    EXPECT_EQ(a.BTSSTATUS, k.status);
  }
}

TEST(RequestReadingTest, BrokenReferencesAndContentAreClientFaults) {
  struct Case {
    const char* name;
    std::string body;
    const char* code;
    const char* text;
  };
  // Each case breaks one rule. #9 names no id; a reference with anything before # points outside
  // the message; IM_CARWGHT pointing at #1 points at the record holding it; a and b refer to each
  // other; changing id 2 to 1 gives two elements with id 1; a field holds an element. The last is
  // a mustUnderstand header addressed to the next actor, which, unlike the other actor in the
  // accepted case, means this service.
  const Case cases[] = {
      {"reference without target", Replace(MultiRef(Fields()), "#2", "#9"), "SOAP-ENV:Client",
       "No element has the id of the reference '#9'"},
      {"reference outside the message",
       Envelope(Operation("<VORKA_0602_Req href=\"http://example.test/r#1\"/>")), "SOAP-ENV:Client",
       "The reference 'http://example.test/r#1' points outside the message"},
      {"record that contains itself",
       Envelope(Operation("<VORKA_0602_Req href=\"#1\"/>") +
                "<n:VORKA_0602_Req id=\"1\"><IM_CARWGHT href=\"#1\"/></n:VORKA_0602_Req>"),
       "SOAP-ENV:Client", "'IM_CARWGHT' refers back to a record that contains it"},
      {"references in a ring",
       Envelope(Operation("<VORKA_0602_Req href=\"#a\"/>") +
                "<n:x id=\"a\" href=\"#b\"/><n:x id=\"b\" href=\"#a\"/>"),
       "SOAP-ENV:Client", "goes round in a circle"},
      {"one id twice", Replace(MultiRef(Fields()), "id=\"2\"", "id=\"1\""), "SOAP-ENV:Client",
       "The id '1' is given to more than one element"},
      {"markup in a field", Inline(Fields("", "", {{"SHNUMBER", "<SHNUMBER><b>1</b></SHNUMBER>"}})),
       "SOAP-ENV:Client", "The element 'SHNUMBER' must hold text, not elements"},
      {"header for us that must be understood",
       Envelope(Operation(""),
                "<SOAP-ENV:Header><t:Lock xmlns:t=\"urn:t\" SOAP-ENV:mustUnderstand=\"1\" "
                "SOAP-ENV:actor=\"http://schemas.xmlsoap.org/soap/actor/next\"/>"
                "</SOAP-ENV:Header>"),
       "SOAP-ENV:MustUnderstand", "The header entry 'Lock' must be understood"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The endpoint is called directly here, not through Call, because the HTTP status of the reply
    // is checked as well as its body.
    const auto reply = vorka::service::WeighingEndpoint().Call(k.body, ServiceSoapAction);
    EXPECT_EQ(reply.Status, 500);
    const auto a = ReadAnswer(reply.Body);
    EXPECT_TRUE(a.IsFault);
    EXPECT_EQ(a.FaultCode, k.code);
    // The expected text need only appear somewhere in the fault string, so the ring case matches
    // however its message begins.
    EXPECT_NE(a.FaultString.find(k.text), std::string::npos) << a.FaultString;
  }
}

}  // namespace
