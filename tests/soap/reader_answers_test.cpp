// Reading answers: every shape of answer the reader has a rule for, from
// fixture files, with the exact outcome each one must give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "contract/vorka_0602.h"
#include "soap/registry.h"
#include "tests/soap/reader_outcome.h"
#include "tests/support/fixtures.h"

namespace {

using namespace reader_test;

// One fixture file and the exact outcome reading it must produce.
struct AnswerCase {
  const char* file;  // under tests/data/answers
  Outcome expected;
};

// SOAP 1.1 envelope namespace, used to spell out the expected "DocumentElement ... expected, ...
// found" messages.
const std::string kEnvNs = "http://schemas.xmlsoap.org/soap/envelope/";
// Shared tail of every mustUnderstand fault message; the header's local name is put in front of
// it.
const std::string kMustUnderstand = " with attribute 'mustUnderstand' set to true was not handled";

// Rows are grouped by the reader rule they exercise. Some rows pin choices that are easy to break:
// a lower-case fault element is read as a result wrapper, the last matching fault child wins, a
// duplicated field keeps its first value, field text is neither trimmed nor unescaped twice, and
// an href is followed only when unprefixed and matching in case. The first argument of Rec is the
// EX_SUBRC value.
const AnswerCase kAnswers[] = {
    // What real RPC/encoded and .NET servers send.
    {"rpc_multiref.xml", Rec(u"0", u"Document 1000000499 accepted")},
    {"dotnet_default_namespace.xml", Rec(u"4", u"Vehicle 1000473 is not registered")},
    {"fault_server_500.xml",
     Fault("Document 1000000499 was rejected: weighing date in the future", "SOAP-ENV:Server",
           "http://localhost/VORKA_0602/VORKA_0602.asmx",
           "<detail><e:WeighingError xmlns:e=\"http://localhost/KLOR/SAP/VORKA_0602/errors\">"
           "<e:Code>17</e:Code><e:Field>VWGDT</e:Field></e:WeighingError></detail>")},
    {"fault_dotnet_client.xml",
     Fault("Server was unable to read request. ---> There is an error in XML document (1, 412).",
           "soap:Client", "", "<detail/>")},

    // Faults.
    {"fault_other_namespace.xml", Fault("Rejected", "x:Client")},
    {"fault_lowercase_is_wrapper.xml", Rec(u"7", u"")},
    {"fault_after_wrapper.xml", Rec(u"0", u"OK")},
    {"fault_child_case.xml", Fault("Bad vehicle", "SOAP-ENV:Client", "urn:actor")},
    {"fault_without_faultstring.xml", Fault("", "SOAP-ENV:Server")},
    {"fault_cdata.xml", Fault("a <b> & c")},
    {"fault_element_in_faultstring.xml", DocError()},
    {"fault_mixed_faultcode.xml", DocError()},
    {"fault_last_match_wins.xml", Fault("second", "c2")},
    {"fault_empty_children.xml", Fault("", "", "", "<detail/>")},

    // The Envelope and its children.
    {"empty_body.xml", ParseError("Document is empty\r\nLine: 1\r\n")},
    {"not_soap_html.xml", Convert("DocumentElement " + kEnvNs + ":Envelope expected, :html found")},
    {"soap12_envelope.xml",
     Convert("DocumentElement " + kEnvNs +
             ":Envelope expected, http://www.w3.org/2003/05/soap-envelope:Envelope found")},
    {"envelope_wrong_case.xml",
     Convert("DocumentElement " + kEnvNs + ":Envelope expected, " + kEnvNs + ":envelope found")},
    {"envelope_without_children.xml", Convert("Invalid SOAP request")},
    {"envelope_white_space_only.xml", Convert("Invalid SOAP request")},
    {"envelope_comment_only.xml", None()},
    {"envelope_header_only.xml", None()},
    {"no_body.xml", None()},
    {"two_bodies.xml", Convert("Invalid SOAP response")},
    {"two_headers.xml", Convert("Invalid SOAP response")},

    // Header entries.
    {"header_must_understand_true.xml",
     Fault("Soap header Session" + kMustUnderstand, "MustUnderstand")},
    {"header_after_body_must_understand.xml",
     Fault("Soap header Session" + kMustUnderstand, "MustUnderstand")},
    {"header_must_understand_prefixed.xml", Rec(u"0", u"OK")},
    {"header_entry_href.xml", Fault("Soap header Ticket" + kMustUnderstand, "MustUnderstand")},

    // The Body and the result wrapper.
    {"body_comment_only.xml", None()},
    {"body_empty.xml", None()},
    {"body_text_only.xml", None()},
    {"wrapper_single_child_any_name.xml", Rec(u"0", u"OK")},
    {"wrapper_return_in_capitals.xml", Rec(u"2", u"second")},
    {"wrapper_result_before_return.xml", Rec(u"3", u"")},
    {"wrapper_fields_directly.xml", None()},
    {"wrapper_only_ex_subrc.xml", Rec(u"", u"")},
    {"wrapper_empty.xml", None()},
    {"wrapper_two_unnamed.xml", None()},

    // The result element.
    {"result_empty.xml", None()},
    {"result_nil_true.xml", None()},
    {"result_nil_one_with_fields.xml", None()},
    {"result_null_false_before_nil.xml", Rec(u"0", u"OK")},
    {"result_nil_false.xml", Rec(u"0", u"OK")},
    {"result_nil_old_schema.xml", Rec(u"0", u"OK")},
    {"result_type_attribute.xml", Rec(u"0", u"OK")},

    // Fields.
    {"fields_reversed.xml", Rec(u"rc", u"st")},
    {"field_wrong_case.xml", Rec(u"", u"st")},
    {"fields_prefixed.xml", Rec(u"rc", u"st")},
    {"fields_empty_forms.xml", Rec(u"", u"")},
    {"fields_nil_and_blank.xml", Rec(u"", u"")},
    {"fields_untrimmed_and_escaped.xml", Rec(u"  4 2 ", u"A&B <\u20AC>")},
    {"fields_cdata_and_element.xml",
     Rec(u"<![CDATA[x < y]]>", u"ok <b a=\"1\">bold &amp; &lt;</b><br/>")},
    {"field_duplicated.xml", Rec(u"first", u"st")},
    {"extra_elements.xml", Rec(u"0", u"OK")},

    // References.
    {"href_result_to_body_sibling.xml", Rec(u"10", u"from target")},
    {"href_field.xml", Rec(u"by reference", u"inline")},
    {"href_without_target.xml", Rec(u"own", u"")},
    {"href_empty_without_target.xml", Rec(u"", u"")},
    {"href_chain.xml", Rec(u"end", u"of chain")},
    {"href_case_matters.xml", Rec(u"own", u"")},
    {"href_target_nested_too_deep.xml", Rec(u"own", u"")},
    {"href_nearest_scope_first.xml", Rec(u"in wrapper", u"")},
    {"href_prefixed_is_not_a_reference.xml", Rec(u"own", u"")},

    // Entities: internal ones expand into the text; one that cannot be
    // expanded stays a reference, so it is markup, never a single text node.
    {"entity_internal_field.xml", Rec(u"0", u"a<ok>b")},
    {"entity_unexpandable_field.xml", Rec(u"&ext;", u"a&ext;b")},
    {"entity_unexpandable_faultstring.xml", DocError()},

    // Encodings: from the byte-order mark or the declaration.
    {"encoding_iso_8859_1.xml", Rec(u"0", u"Gew\u00e4hr \u00fcbernommen")},
    {"encoding_utf16le_bom.xml", Rec(u"0", u"\u0412\u0435\u0441 \U0001F69A")},
    {"encoding_utf16be_bom.xml", Rec(u"0", u"\u0412\u0435\u0441 \U0001F69A")},
    {"encoding_utf8_bom_no_declaration.xml", Rec(u"0", u"\u00e4\u20ac")},
};

// SCOPED_TRACE names the fixture, so a failing row shows which file it came from and the loop
// still goes on to the remaining rows.
TEST(ReaderAnswers, EachAnswerGivesItsOutcome) {
  for (const AnswerCase& c : kAnswers) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Read(vorka_test::ReadTestData(std::string("answers/") + c.file)), c.expected);
  }
}

// Any stream, from its first byte, whatever its position.
class ChunkedStream : public soap::TStream {
 public:
  // Takes ownership of the bytes; the position starts at 0.
  explicit ChunkedStream(std::string bytes) : data_(std::move(bytes)) {}
  // Hands out at most 7 bytes per call, so a reader that does not loop until Read returns 0 gets a
  // truncated document. For example, with 20 bytes left and count 4096, n is 7.
  size_t Read(void* buffer, size_t count) override {
    size_t n = std::min({count, size_t{7}, data_.size() - pos_});
    std::memcpy(buffer, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // Writes are dropped; the stream is only ever read.
  void Write(const void*, size_t) override {}
  uint64_t Size() const override { return data_.size(); }
  uint64_t Position() const override { return pos_; }
  // Positions past the end are clamped to the size, so a later Read returns 0 rather than reading
  // out of range.
  void SetPosition(uint64_t pos) override { pos_ = std::min<uint64_t>(pos, data_.size()); }

 private:
  std::string data_;
  size_t pos_ = 0;
};

// The memory stream is left at its end and the chunked one halfway through. Both must still give
// the full record, so the reader has to read from byte 0 whatever the starting position.
TEST(ReaderAnswers, ReadsTheWholeStreamWhateverItsPosition) {
  const std::string bytes = vorka_test::ReadTestData("answers/rpc_multiref.xml");
  soap::TMemoryStream memory(bytes);
  memory.SetPosition(bytes.size());
  EXPECT_EQ(Read(memory), Rec(u"0", u"Document 1000000499 accepted"));

  ChunkedStream chunked(bytes);
  chunked.SetPosition(bytes.size() / 2);
  EXPECT_EQ(Read(chunked), Rec(u"0", u"Document 1000000499 accepted"));
}

// One converter and one context are reused across answers to check that the result slot reflects
// only the latest answer, and that nothing from an earlier read leaks into a later one.
TEST(ReaderAnswers, ResultSlotHoldsOnlyWhatThisAnswerGives) {
  soap::TOPToSoapDomConvert conv;
  const auto& method = vorka::VORKA_0602SoapDesc().Methods[0];
  soap::TInvContext ctx;
  soap::THeaderList headers;
  auto read = [&](const char* file) {
    soap::TMemoryStream s(vorka_test::ReadTestData(std::string("answers/") + file));
    conv.ReadResponse(s, vorka::VORKA_0602SoapDesc(), method, ctx, headers);
  };
  // Filled in advance, so the next check shows that an empty body resets the slot to null rather
  // than leaving the old object in place.
  ctx.Result = std::make_unique<vorka::VORKA_0602_Resp>();
  read("body_empty.xml");
  EXPECT_EQ(ctx.Result, nullptr);

  read("rpc_multiref.xml");
  ASSERT_NE(ctx.Result, nullptr);
  // A fault answer throws, and the record left by the previous read must not survive the
  // exception.
  EXPECT_THROW(read("fault_server_500.xml"), soap::ERemotableException);
  EXPECT_EQ(ctx.Result, nullptr);
  EXPECT_TRUE(headers.empty());

  // The same converter reads the next answer as if it were the first.
  read("dotnet_default_namespace.xml");
  ASSERT_NE(ctx.Result, nullptr);
  // The cast holds because method 0 of the VORKA_0602 description yields a VORKA_0602_Resp, as the
  // non-null check above already requires.
  EXPECT_EQ(static_cast<vorka::VORKA_0602_Resp&>(*ctx.Result).EX_SUBRC, u"4");
}

// A result class the reader has never heard of: found through the operation's
// description and the registry, filled through its own property list.
class TReaderProbeAnswer : public soap::TRemotable {
 public:
  std::u16string Code;
  std::u16string Note;
  std::unique_ptr<vorka::VORKA_0602_Resp> Nested;
  // Function-local static, so the property list is built once and every ClassInfo call returns the
  // same object. The list order is Code, Nested, Note, which differs from the element order in the
  // answer.
  static const soap::TClassInfo& StaticClassInfo() {
    static const soap::TClassInfo info{
        "TReaderProbeAnswer",
        {soap::StringProp("Code", &TReaderProbeAnswer::Code),
         soap::RecordProp("Nested", "VORKA_0602_Resp", &TReaderProbeAnswer::Nested),
         soap::StringProp("Note", &TReaderProbeAnswer::Note)}};
    return info;
  }
  // Returns the static description, so the reader sees the same property list through an instance
  // as through the registry.
  const soap::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

// The result type comes from ResultTypeName and is created through the registry, and the return
// element is found by the name "out". The answer puts an unrelated first child and an upper-case
// OUT in the wrapper. It also gives Code under both its own name and the registered external name
// "code-x", and the expected value 7 shows that the external name is the one read.
TEST(ReaderAnswers, ResultClassAndNamesComeFromTheDescriptionAndRegistry) {
  soap::RemClassRegistry().RegisterXSClass(
      TReaderProbeAnswer::StaticClassInfo(), [] { return std::make_unique<TReaderProbeAnswer>(); },
      "urn:probe", "ProbeAnswer");
  soap::RemClassRegistry().RegisterExternalPropName("TReaderProbeAnswer", "Code", "code-x");

  soap::TMethodDesc method;
  method.Name = "Probe";
  method.ResultTypeName = "TReaderProbeAnswer";
  method.ReturnNames = {"out"};
  const std::string answer =
      "<e:Envelope xmlns:e='" + kEnvNs +
      "'><e:Body><w><first/><OUT><Code>by own name</Code><code-x>7</code-x>"
      "<Nested><EX_SUBRC>1</EX_SUBRC></Nested><Note>n</Note></OUT></w></e:Body></e:Envelope>";
  soap::TMemoryStream stream(answer);
  soap::TOPToSoapDomConvert conv;
  soap::TInvContext ctx;
  soap::THeaderList headers;
  conv.ReadResponse(stream, vorka::VORKA_0602SoapDesc(), method, ctx, headers);
  // dynamic_cast gives null if the registry created any other class, so the next assertion checks
  // which class was made.
  auto* probe = dynamic_cast<TReaderProbeAnswer*>(ctx.Result.get());
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->Code, u"7");
  EXPECT_EQ(probe->Note, u"n");
  EXPECT_EQ(probe->Nested, nullptr);  // record-valued properties are not read

  // A result class nobody registered is an error as soon as a record is due.
  method.ResultTypeName = "TNeverRegistered";
  soap::TMemoryStream again(answer);
  try {
    conv.ReadResponse(again, vorka::VORKA_0602SoapDesc(), method, ctx, headers);
    ADD_FAILURE() << "no error";
  } catch (const soap::ESOAPDomConvertError& e) {
    EXPECT_STREQ(e.what(), "Remotable Type TNeverRegistered not registered");
  }
  // The probe left by the first read is gone after the failed read, so an error never leaves an
  // older result in the slot.
  EXPECT_EQ(ctx.Result, nullptr);
}

}  // namespace
