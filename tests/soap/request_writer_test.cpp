// The request writer: exact bytes, edge cases of the record, and failures.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include "contract/vorka_0602.h"
#include "soap/converter.h"
#include "soap/errors.h"
#include "soap/registry.h"
#include "soap/unicode.h"
#include "tests/support/fixtures.h"

namespace {

using namespace vorka;
using vorka_test::MakeTestRequest;
using vorka_test::WorkedExampleRequest;

// The options in effect for every call after the cast.
soap::TSOAPConvertOptions CallOptions() {
  using enum soap::TSOAPConvertOption;
  // Option set for every converter the tests build; Write applies it only to its own local
  // converter, so a converter passed in must already carry it.
  return {soSendMultiRefObj, soTryAllSchema, soRootRefNodesToBody, soUTF8InHeader,
          soDontSendEmptyNodes, soCacheMimeResponse, soUTF8EncodeXML};
}

// Stands in for the description view. It records each call in order and answers with fixed service
// and port names, the binding field and inputNs, which stays empty unless a test sets it.
struct FakeView : soap::IDescriptionView {
  std::string binding = "tns:VORKA_0602Soap";
  std::string inputNs;
  std::string recordedOp;
  soap::TGUID recordedIntf;
  std::vector<std::string> calls;
  void SetOperation(const std::string& op, const soap::TGUID& intf) override {
    calls.push_back("SetOperation");
    recordedOp = op;
    recordedIntf = intf;
  }
  std::string GetService() override { return "VORKA_0602"; }
  std::string GetPort() override { return "VORKA_0602Soap"; }
  std::string FindPortBinding(const std::string& s, const std::string& p) override {
    calls.push_back("FindPortBinding " + s + " " + p);
    return binding;
  }
  std::string FindInputNamespace(const std::string& b, const std::string& op) override {
    calls.push_back("FindInputNamespace " + b + " " + op);
    return inputNs;
  }
};

// Writes req as the single argument of the first method. With conv null a fresh converter with
// CallOptions is used; otherwise the caller's converter is used, so repeated calls share its
// state. view is set on whichever converter is used, and null means none. Returns the whole
// request as bytes.
std::string Write(const VORKA_0602_Req* req, soap::IDescriptionView* view = nullptr,
                  soap::TOPToSoapDomConvert* conv = nullptr) {
  soap::TOPToSoapDomConvert local;
  soap::TOPToSoapDomConvert& c = conv ? *conv : local;
  if (!conv) c.Options = CallOptions();
  c.WSDLView = view;
  soap::TInvContext ctx;
  ctx.Method = &VORKA_0602SoapDesc().Methods[0];
  ctx.Args = {req};
  auto stream = c.WriteRequest(VORKA_0602SoapDesc(), 0, ctx, {});
  return stream->Bytes();
}

// Replaces the part of the worked example between two markers.
std::string Splice(std::string text, const std::string& from, const std::string& to,
                   const std::string& with) {
  // Finds from, then the first to at or after it, and replaces everything from the start of from
  // through the end of to. A missing marker is recorded as a test failure.
  auto a = text.find(from);
  auto b = text.find(to, a);
  EXPECT_NE(a, std::string::npos);
  EXPECT_NE(b, std::string::npos);
  return text.replace(a, b + to.size() - a, with);
}

// The same converter writing twice must reproduce the bytes, so ids and namespace prefixes are
// reset for each request.
TEST(RequestWriter, TestRecordGivesTheWorkedExampleByteForByte) {
  auto req = MakeTestRequest();
  const std::string expected = WorkedExampleRequest(ServiceNamespace, ServiceNamespace);
  EXPECT_EQ(Write(req.get()), expected);
  // Two requests in a row: identical bytes, IDs and prefixes start over.
  soap::TOPToSoapDomConvert conv;
  conv.Options = CallOptions();
  EXPECT_EQ(Write(req.get(), nullptr, &conv), expected);
  EXPECT_EQ(Write(req.get(), nullptr, &conv), expected);
  // The caller's record is only read.
  EXPECT_EQ(req->IM_CARWGHT->SHNUMBER, u"1000000499");
}

TEST(RequestWriter, WorkedExampleHasTheFourStandardNamespacesWrittenOut) {
  auto bytes = Write(MakeTestRequest().get());
  // The declaration is 21 characters plus CR LF, 23 bytes.
  EXPECT_EQ(bytes.substr(0, 23), "<?xml version=\"1.0\"?>\r\n");
  for (const char* uri :
       {"xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"",
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"",
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
        "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""})
    EXPECT_NE(bytes.find(uri), std::string::npos) << uri;
  EXPECT_EQ(bytes.find('\n', 23), std::string::npos) << "everything after the declaration is one line";
}

// Each expected text is the worked example with one part spliced out or replaced, so only what
// should change is spelled out.
TEST(RequestWriter, RecordEdgeCases) {
  const std::string base = WorkedExampleRequest(ServiceNamespace, ServiceNamespace);
  struct Case {
    const char* name;
    std::function<std::unique_ptr<VORKA_0602_Req>()> make;
    std::function<std::string()> expected;
  };
  const std::vector<Case> cases = {
      {"empty STSFD leaves no element",
       [] {
         // An empty STSFD removes its whole element, attributes and all.
         auto r = MakeTestRequest();
         r->IM_CARWGHT->STSFD.clear();
         return r;
       },
       [&] { return Splice(base, "<STSFD ", "</STSFD>", ""); }},
      {"all thirteen empty: short form",
       [] {
         // A car-weight record with every field empty is written as a self-closing element that
         // keeps id 2 and its type.
         auto r = std::make_unique<VORKA_0602_Req>();
         r->IM_CARWGHT = std::make_unique<IM_CARWGHT>();
         return r;
       },
       [&] {
         return Splice(base, "<NS2:IM_CARWGHT id", "</NS2:IM_CARWGHT>",
                       "<NS2:IM_CARWGHT id=\"2\" xsi:type=\"NS2:IM_CARWGHT\"/>");
       }},
      {"request without a car-weight record",
       [] { return std::make_unique<VORKA_0602_Req>(); },
       [&] {
         return Splice(base, "<NS2:VORKA_0602_Req id", "</NS2:IM_CARWGHT>",
                       "<NS2:VORKA_0602_Req id=\"1\" xsi:type=\"NS2:VORKA_0602_Req\"/>");
       }},
      {"no request record: nil, no NS2",
       [] { return std::unique_ptr<VORKA_0602_Req>(); },
       [&] {
         std::string e = Splice(base, " xmlns:NS2=\"", "\">", ">");
         return Splice(e, "<VORKA_0602_Req href", "</NS2:IM_CARWGHT>",
                       "<VORKA_0602_Req xsi:nil=\"true\"/></NS1:SubmitDocument_0602>");
       }},
  };
  for (const auto& c : cases) {
    auto req = c.make();
    EXPECT_EQ(Write(req.get()), c.expected()) << c.name;
  }
}

// Only <, & and CR are escaped; > and quotes stay raw, LF and tab stay as they are, and CR becomes
// &#13;. Characters XML 1.0 cannot carry and unpaired surrogates each become the same three-byte
// sequence.
TEST(RequestWriter, TextValuesAreEscapedAndEncoded) {
  struct Case {
    std::u16string value;
    std::string written;
  };
  const std::vector<Case> cases = {
      {u"A&B<C>D\"E'", "A&amp;B&lt;C>D\"E'"},
      {u"\uACF5\uC7A5", "\xEA\xB3\xB5\xEC\x9E\xA5"},       // Korean: three bytes each
      {u"\U0001F600", "\xF0\x9F\x98\x80"},                  // one four-byte sequence
      {u"a\r\nb\tc", "a&#13;\nb\tc"},                       // CR survives line-end normalisation
      {std::u16string(u"x\x01y") + u"\uFFFE", "x\xEF\xBF\xBDy\xEF\xBF\xBD"},  // forbidden chars
      {std::u16string(1, char16_t(0xD800)) + u"z", "\xEF\xBF\xBDz"},          // lone surrogate
      {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD"},
      {u"  spaced  ", "  spaced  "},
  };
  for (const auto& c : cases) {
    auto req = MakeTestRequest();
    req->IM_CARWGHT->MNGST = c.value;
    std::string bytes = Write(req.get());
    std::string expected = "<MNGST xsi:type=\"xsd:string\">" + c.written + "</MNGST>";
    EXPECT_NE(bytes.find(expected), std::string::npos) << soap::ToUtf8(c.value);
    // The first byte must not start a byte order mark; the XML declaration comes first.
    EXPECT_NE(static_cast<unsigned char>(bytes[0]), 0xEF) << "no byte order mark";
  }
}

// Parsing the output back with libxml2 gives the values (under the mapping of
// characters XML cannot carry).
TEST(RequestWriter, OutputParsesBackToTheSameValues) {
  auto req = MakeTestRequest();
  req->IM_CARWGHT->SHNUMBER = u"A&B<C>\"\uD55C\uAE00\U0001F600\r\n";
  req->IM_CARWGHT->MNGST = std::u16string(u"bad\x02") + char16_t(0xDBFF);
  std::string bytes = Write(req.get());
  // NONET keeps the parser off the network; NOBLANKS drops blank text nodes so the walk below
  // meets element children.
  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS);
  ASSERT_NE(doc, nullptr);
  std::map<std::string, std::string> values;
  // Walks Envelope, then Body, then each child of Body, the operation element and the records,
  // collecting every grandchild's text by element name; a later name overwrites an earlier one.
  xmlNodePtr body = xmlDocGetRootElement(doc)->children;
  for (xmlNodePtr rec = body->children; rec; rec = rec->next) {
    for (xmlNodePtr f = rec->children; f; f = f->next) {
      xmlChar* content = xmlNodeGetContent(f);
      values[reinterpret_cast<const char*>(f->name)] = reinterpret_cast<const char*>(content);
      xmlFree(content);
    }
  }
  xmlFreeDoc(doc);
  // SHNUMBER comes back exactly, including the CR written as &#13; and the supplementary
  // character.
  EXPECT_EQ(values["SHNUMBER"], soap::ToUtf8(req->IM_CARWGHT->SHNUMBER));
  // The control character and the lone high surrogate each come back as the same three-byte
  // sequence.
  EXPECT_EQ(values["MNGST"], "bad\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(values["JWGTM"], "114608");
}

// The view is asked in order: SetOperation, then the binding for its service and port, then that
// binding's input namespace. A non-empty namespace replaces the first namespace of the worked
// example; the second stays the registered one.
TEST(RequestWriter, DescriptionViewIsToldFirstAndGivesTheNamespace) {
  auto req = MakeTestRequest();
  FakeView view;
  view.inputNs = "urn:other-namespace";
  std::string bytes = Write(req.get(), &view);
  EXPECT_EQ(bytes, WorkedExampleRequest("urn:other-namespace", ServiceNamespace));
  ASSERT_EQ(view.calls.size(), 3u);
  EXPECT_EQ(view.calls[0], "SetOperation");
  EXPECT_EQ(view.calls[1], "FindPortBinding VORKA_0602 VORKA_0602Soap");
  EXPECT_EQ(view.calls[2], "FindInputNamespace tns:VORKA_0602Soap SubmitDocument_0602");
  EXPECT_EQ(view.recordedOp, "SubmitDocument_0602");
  EXPECT_EQ(view.recordedIntf, VORKA_0602SoapGuid());

  // No binding, or no namespace for the operation: the registered namespace.
  FakeView noBinding;
  noBinding.binding.clear();
  EXPECT_EQ(Write(req.get(), &noBinding), WorkedExampleRequest(ServiceNamespace, ServiceNamespace));
  FakeView noNs;
  EXPECT_EQ(Write(req.get(), &noNs), WorkedExampleRequest(ServiceNamespace, ServiceNamespace));
}

// An exception thrown by the view reaches the caller with exactly its own message.
TEST(RequestWriter, DescriptionFailurePassesUnchanged) {
  struct FailingView : FakeView {
    std::string FindPortBinding(const std::string&, const std::string&) override {
      throw soap::Exception("Unable to load WSDL File/Location: x.  Error [y]");
    }
  } view;
  auto req = MakeTestRequest();
  try {
    Write(req.get(), &view);
    FAIL() << "no error";
  } catch (const soap::Exception& e) {
    EXPECT_STREQ(e.what(), "Unable to load WSDL File/Location: x.  Error [y]");
  }
}

// Records the contract cannot produce, for the failure rows.
struct Unregistered : soap::TRemotable {
  // Never registered, so writing it fails with its class name.
  std::u16string Text;
  const soap::TClassInfo& ClassInfo() const override {
    static const soap::TClassInfo info{"TUnregistered",
                                       {soap::StringProp("Text", &Unregistered::Text)}};
    return info;
  }
};

struct WithOddProperty : soap::TRemotable {
  // Registered by the test, but its one property has kind Unsupported, so the failure names the
  // property's type TColourSet.
  const soap::TClassInfo& ClassInfo() const override {
    static const soap::TClassInfo info = [] {
      soap::TClassInfo i{"TWithOddProperty", {}};
      soap::TPropInfo p;
      p.Name = "Colours";
      p.Kind = soap::TPropKind::Unsupported;
      p.TypeName = "TColourSet";
      i.Props.push_back(p);
      return i;
    }();
    return info;
  }
};

struct Holder : soap::TRemotable {
  std::unique_ptr<soap::TRemotable> Held;
  // Registered itself; the failure comes from the record it holds, so nested records are checked
  // too.
  const soap::TClassInfo& ClassInfo() const override {
    static const soap::TClassInfo info{"THolder",
                                       {soap::RecordProp("Held", "TRemotable", &Holder::Held)}};
    return info;
  }
};

TEST(RequestWriter, FailuresRaiseTheirMessages) {
  // Static so the registrations in the global registry run once per process, even when the test
  // repeats.
  static bool registered = [] {
    soap::RemClassRegistry().RegisterXSClass(WithOddProperty().ClassInfo(), nullptr, "urn:t",
                                             "TWithOddProperty");
    soap::RemClassRegistry().RegisterXSClass(Holder().ClassInfo(), nullptr, "urn:t", "THolder");
    return true;
  }();
  ASSERT_TRUE(registered);

  soap::TIntfDesc intf;
  intf.Guid = *soap::TGUID::Parse("{11111111-2222-3333-4444-555555555555}");
  intf.Name = "ITest";
  soap::TMethodDesc m;
  m.Name = "Op";
  // A method with one class argument; setMethod is the same with a set-typed argument, which the
  // writer refuses.
  m.Params = {{"Arg", soap::TTypeKind::tkClass, "X", false}};
  intf.Methods = {m};
  soap::TMethodDesc setMethod = m;
  setMethod.Params = {{"Flags", soap::TTypeKind::tkSet, "TFlags", false}};
  soap::TIntfDesc setIntf = intf;
  setIntf.Methods = {setMethod};

  Unregistered unregistered;
  WithOddProperty odd;
  Holder holder;
  holder.Held = std::make_unique<Unregistered>();

  struct Case {
    const soap::TIntfDesc* intf;
    const soap::TRemotable* arg;
    std::string message;
  };
  const std::vector<Case> cases = {
      {&intf, &unregistered, "Remotable Type TUnregistered not registered"},
      {&intf, &odd, "Remotable Type TColourSet not registered"},
      {&intf, &holder, "Remotable Type TUnregistered not registered"},
      {&setIntf, nullptr,
       "Datatype of TypeKind: tkSet not supported as argument for remote invocation"},
  };
  soap::TOPToSoapDomConvert conv;
  conv.Options = CallOptions();
  for (const auto& c : cases) {
    soap::TInvContext ctx;
    ctx.Method = &c.intf->Methods[0];
    ctx.Args = {c.arg};
    try {
      // Each failure must be an ESOAPDomConvertError; any other exception type escapes and fails
      // the test.
      conv.WriteRequest(*c.intf, 0, ctx, {});
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const soap::ESOAPDomConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // The reference table was emptied by the failures: the next request is the usual one.
  auto req = MakeTestRequest();
  // Uses the same converter as the failing calls, so any state they left behind would change these
  // bytes.
  EXPECT_EQ(Write(req.get(), nullptr, &conv), WorkedExampleRequest(ServiceNamespace, ServiceNamespace));
}

// Two properties pointing at one record give a single record element with id 2 and two hrefs to
// it.
TEST(RequestWriter, SharedRecordIsWrittenOnceAndReferencedTwice) {
  struct Pair : soap::TRemotable {
    std::unique_ptr<IM_CARWGHT> A;
    IM_CARWGHT* B = nullptr;  // not owned
    const soap::TClassInfo& ClassInfo() const override {
      static const soap::TClassInfo info = [] {
        soap::TClassInfo i{"TPair", {soap::RecordProp("A", "IM_CARWGHT", &Pair::A)}};
        // B copies A's property info and replaces only its getter, so it is written like A but
        // reads the raw pointer.
        soap::TPropInfo b = i.Props[0];
        b.Name = "B";
        b.GetRecord = [](const soap::TRemotable& r) -> const soap::TRemotable* {
          return static_cast<const Pair&>(r).B;
        };
        i.Props.push_back(b);
        return i;
      }();
      return info;
    }
  };
  static bool registered = [] {
    // Registered under ServiceNamespace, so its elements take the NS2 prefix like the contract's
    // records.
    soap::RemClassRegistry().RegisterXSClass(Pair().ClassInfo(), nullptr, ServiceNamespace, "TPair");
    return true;
  }();
  ASSERT_TRUE(registered);
  Pair pair;
  pair.A = std::make_unique<IM_CARWGHT>();
  pair.A->MNGST = u"I";
  pair.B = pair.A.get();
  soap::TOPToSoapDomConvert conv;
  conv.Options = CallOptions();
  soap::TInvContext ctx;
  ctx.Method = &VORKA_0602SoapDesc().Methods[0];
  ctx.Args = {&pair};
  std::string bytes = conv.WriteRequest(VORKA_0602SoapDesc(), 0, ctx, {})->Bytes();
  EXPECT_NE(bytes.find("<NS2:TPair id=\"1\" xsi:type=\"NS2:TPair\"><A href=\"#2\"/><B href=\"#2\"/>"
                       "</NS2:TPair><NS2:A id=\"2\" xsi:type=\"NS2:IM_CARWGHT\">"),
            std::string::npos)
      << bytes;
}

}  // namespace
