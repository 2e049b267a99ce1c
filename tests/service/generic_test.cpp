// The description, the reading and the answer are made from the registries,
// not from knowledge of the weighing contract: a second interface registered
// here, with records in two namespaces, external names and a recursive record,
// is described and served as well.
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include "service/description.h"
#include "service/endpoint.h"
#include "soap/errors.h"
#include "soap/namespaces.h"
#include "soap/registry.h"
#include "soap/unicode.h"
#include "soap/xml_parse.h"
#include "tests/service/answer.h"

namespace {

using namespace vorka_test;

// Records are placed in two namespaces, so the description has to produce one schema for each.
const std::string kScaleNs = "urn:test:scale";
const std::string kAxleNs = "urn:test:axles";

// A record registered under kAxleNs; Ticket and Reading refer to it from kScaleNs.
class Axle : public soap::TRemotable {
 public:
  std::u16string Load;
  static const soap::TClassInfo& StaticClassInfo() {
    static const soap::TClassInfo info{"Axle", {soap::StringProp("Load", &Axle::Load)}};
    return info;
  }
  const soap::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

// Next refers to Ticket itself, so one parameter can carry a whole chain of tickets.
class Ticket : public soap::TRemotable {
 public:
  std::u16string Number;
  std::unique_ptr<Axle> Front;
  std::unique_ptr<Ticket> Next;
  static const soap::TClassInfo& StaticClassInfo() {
    static const soap::TClassInfo info{"Ticket",
                                       {soap::StringProp("Number", &Ticket::Number),
                                        soap::RecordProp("Front", "Axle", &Ticket::Front),
                                        soap::RecordProp("Next", "Ticket", &Ticket::Next)}};
    return info;
  }
  const soap::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

class Reading : public soap::TRemotable {
 public:
  std::u16string Total;
  std::unique_ptr<Axle> Heaviest;
  static const soap::TClassInfo& StaticClassInfo() {
    static const soap::TClassInfo info{"Reading",
                                       {soap::StringProp("Total", &Reading::Total),
                                        soap::RecordProp("Heaviest", "Axle", &Reading::Heaviest)}};
    return info;
  }
  const soap::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

// Builds an interface with one method, Weigh, which takes a class parameter named Ticket of type
// paramType and returns a Reading. kGhost passes "Ghost", a type that is never registered.
soap::TIntfDesc Interface(const char* guid, const char* name, const char* paramType) {
  soap::TIntfDesc d;
  d.Guid = *soap::TGUID::Parse(guid);
  d.Name = name;
  soap::TMethodDesc m;
  m.Name = "Weigh";
  m.Params.push_back({"Ticket", soap::TTypeKind::tkClass, paramType, false});
  m.ResultTypeName = "Reading";
  d.Methods.push_back(m);
  return d;
}

const soap::TIntfDesc kScale =
    Interface("{11111111-2222-3333-4444-555555555555}", "ScaleSoap", "Ticket");
const soap::TIntfDesc kGhost =
    Interface("{11111111-2222-3333-4444-666666666666}", "GhostSoap", "Ghost");

class GenericTest : public testing::Test {
 protected:
  // Registers both interfaces and the three records once per suite in the shared registries. Weigh
  // is published as WeighTicket, and Ticket's Number is published as "number". kGhost gets neither
  // an action nor external names.
  static void SetUpTestSuite() {
    auto& inv = soap::InvRegistry();
    inv.RegisterInterface(kScale, kScaleNs, "utf-8");
    inv.RegisterDefaultSOAPAction(kScale.Guid, kScaleNs + "/Weigh");
    inv.RegisterExternalMethName(kScale.Guid, "Weigh", "WeighTicket");
    inv.RegisterInterface(kGhost, kScaleNs, "utf-8");
    auto& rem = soap::RemClassRegistry();
    rem.RegisterXSClass(
        Axle::StaticClassInfo(), [] { return std::make_unique<Axle>(); }, kAxleNs, "Axle");
    rem.RegisterXSClass(
        Ticket::StaticClassInfo(), [] { return std::make_unique<Ticket>(); }, kScaleNs, "Ticket");
    rem.RegisterXSClass(
        Reading::StaticClassInfo(), [] { return std::make_unique<Reading>(); }, kScaleNs,
        "Reading");
    rem.RegisterExternalPropName("Ticket", "Number", "number");
  }

  static soap::TIntfEntry Entry(const soap::TGUID& guid) {
    auto e = soap::InvRegistry().Lookup(guid);
    EXPECT_TRUE(e != nullptr);
    return *e;
  }

  // Answers with the number of tickets in the chain and the front axle.
  static vorka::service::SoapEndpoint Scale() {
    // Counts the tickets along the Next chain into Total, and copies the Load of the first ticket
    // that has a Front into Heaviest. For example, ticket 7 with a Front of 900 linked to ticket 8
    // gives Total "2" and a Heaviest Load of "900".
    vorka::service::SoapEndpoint e(Entry(kScale.Guid), "Scale");
    e.Implement("Weigh", [](const auto& args) {
      auto reading = std::make_unique<Reading>();
      int count = 0;
      for (auto* t = dynamic_cast<const Ticket*>(args.at(0).get()); t; t = t->Next.get()) {
        ++count;
        if (t->Front && !reading->Heaviest) {
          reading->Heaviest = std::make_unique<Axle>();
          reading->Heaviest->Load = t->Front->Load;
        }
      }
      reading->Total = soap::ToUtf16(std::to_string(count));
      return std::unique_ptr<soap::TRemotable>(std::move(reading));
    });
    return e;
  }
};

// Resolves the prefix through the namespaces in scope at n, giving "?" when none is found. For
// "xsd:string" this yields the xsd namespace's URI and "string"; without a colon, npos + 1 wraps
// to 0, so the whole text serves as both prefix and name.
std::pair<std::string, std::string> QName(const xmlNode* n, const std::string& qname) {
  const size_t colon = qname.find(':');
  xmlNs* ns = xmlSearchNs(n->doc, const_cast<xmlNode*>(n),
                          reinterpret_cast<const xmlChar*>(qname.substr(0, colon).c_str()));
  return {ns ? reinterpret_cast<const char*>(ns->href) : "?", qname.substr(colon + 1)};
}

// First child element with the given local name whose name attribute equals name, or nullptr.
const xmlNode* Named(const xmlNode* parent, std::string_view kind, const std::string& name) {
  for (const xmlNode* e : Elements(parent))
    if (Local(e) == kind && Attr(e, "name") == name) return e;
  return nullptr;
}

// The description must hold one schema per namespace, with Ticket's elements in property order and
// using the external name "number". It must also use the WeighTicket message and operation names,
// and give both ports the given address.
TEST_F(GenericTest, DescriptionFollowsWhatIsRegistered) {
  const std::string text =
      vorka::service::WriteDescription(Entry(kScale.Guid), "Scale", "http://h:1/Scale/Scale.asmx");
  auto doc = soap::ParseXml(text);
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  EXPECT_EQ(Attr(root, "targetNamespace"), kScaleNs);

  std::map<std::string, const xmlNode*> schemas;
  // Schemas are keyed by targetNamespace, so two schemas sharing a namespace would collapse into
  // one entry and fail the size check.
  for (const xmlNode* s : Elements(Child(root, "types"))) schemas[Attr(s, "targetNamespace")] = s;
  ASSERT_EQ(schemas.size(), 2u) << text;
  ASSERT_TRUE(schemas.count(kScaleNs) && schemas.count(kAxleNs)) << text;
  EXPECT_NE(Named(schemas[kAxleNs], "complexType", "Axle"), nullptr);
  EXPECT_NE(Named(schemas[kScaleNs], "complexType", "Reading"), nullptr);
  const xmlNode* ticket = Named(schemas[kScaleNs], "complexType", "Ticket");
  ASSERT_NE(ticket, nullptr);
  const auto elements = Elements(Child(ticket, "sequence"));
  ASSERT_EQ(elements.size(), 3u);
  const std::tuple<std::string, std::string, std::string> expected[] = {
      {"number", soap::ns::Xsd2001, "string"},
      {"Front", kAxleNs, "Axle"},
      {"Next", kScaleNs, "Ticket"}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& [name, ns, type] = expected[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(Attr(elements[i], "name"), name);
    EXPECT_EQ(QName(elements[i], Attr(elements[i], "type")), std::make_pair(ns, type));
  }

  const xmlNode* in = Child(Named(root, "message", "WeighTicketSoapIn"), "part");
  ASSERT_NE(in, nullptr) << text;
  EXPECT_EQ(Attr(in, "name"), "Ticket");
  EXPECT_EQ(QName(in, Attr(in, "type")), std::make_pair(kScaleNs, std::string("Ticket")));
  const xmlNode* out = Child(Named(root, "message", "WeighTicketSoapOut"), "part");
  ASSERT_NE(out, nullptr) << text;
  EXPECT_EQ(QName(out, Attr(out, "type")), std::make_pair(kScaleNs, std::string("Reading")));

  EXPECT_NE(Named(root, "portType", "ScaleSoap"), nullptr);
  const xmlNode* op = Named(Named(root, "binding", "ScaleSoap"), "operation", "WeighTicket");
  ASSERT_NE(op, nullptr) << text;
  EXPECT_EQ(Attr(Child(op, "operation"), "soapAction"), kScaleNs + "/Weigh");
  EXPECT_EQ(Attr(Child(Child(op, "input"), "body"), "namespace"), kScaleNs);
  const xmlNode* service = Named(root, "service", "Scale");
  ASSERT_NE(service, nullptr);
  for (const char* port : {"ScaleSoap", "ScaleSoap12"})
    EXPECT_EQ(Attr(Child(Named(service, "port", port), "address"), "location"),
              "http://h:1/Scale/Scale.asmx");
}

// Describing the parameter type Ghost, which no record registration covers, must raise this exact
// message.
TEST_F(GenericTest, UnregisteredRecordCannotBeDescribed) {
  try {
    vorka::service::WriteDescription(Entry(kGhost.Guid), "Ghost", "http://h/Ghost/Ghost.asmx");
    ADD_FAILURE() << "no error";
  } catch (const soap::Exception& e) {
    EXPECT_STREQ(e.what(), "Remotable Type Ghost not registered");
  }
}

// Wraps content in a WeighTicket element in kScaleNs, and places after as further Body children,
// where href targets can live.
std::string ScaleCall(const std::string& content, const std::string& after = "") {
  return "<E:Envelope xmlns:E=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:s=\"" + kScaleNs +
         "\"><E:Body><s:WeighTicket>" + content + "</s:WeighTicket>" + after +
         "</E:Body></E:Envelope>";
}

// A chain of count tickets, each a separate element referring to the next.
std::string TicketChain(int count) {
  // For count 2 this gives Ticket href="#t0", then t0 with number 0 and Next href="#t1", then t1
  // with number 1 and no Next.
  std::string refs;
  for (int i = 0; i < count; ++i) {
    refs +=
        "<s:Ticket id=\"t" + std::to_string(i) + "\"><number>" + std::to_string(i) + "</number>";
    if (i + 1 < count) refs += "<Next href=\"#t" + std::to_string(i + 1) + "\"/>";
    refs += "</s:Ticket>";
  }
  return ScaleCall("<Ticket href=\"#t0\"/>", refs);
}

// The request sends the records nested inline. The reply must come as three Body parts: the
// response, whose return refers to the Reading, then the Reading, whose Heaviest refers to the
// Axle. The Axle is written in its own namespace with an xsi:type.
TEST_F(GenericTest, NestedRecordsTravelBothWays) {
  const auto reply =
      Scale().Call(ScaleCall("<Ticket><number>7</number><Front><Load>900</Load></Front>"
                             "<Next><number>8</number></Next></Ticket>"),
                   kScaleNs + "/Weigh");
  ASSERT_EQ(reply.Status, 200) << reply.Body;
  auto doc = soap::ParseXml(reply.Body);
  const auto parts = Elements(AnswerBody(doc.get()));
  ASSERT_EQ(parts.size(), 3u) << reply.Body;
  EXPECT_EQ(Local(parts[0]), "WeighTicketResponse");
  EXPECT_EQ(Attr(Child(parts[0], "return"), "href"), "#" + Attr(parts[1], "id"));
  EXPECT_EQ(Ns(parts[1]), kScaleNs);
  EXPECT_EQ(Text(Child(parts[1], "Total")), "2");
  EXPECT_EQ(Attr(Child(parts[1], "Heaviest"), "href"), "#" + Attr(parts[2], "id"));
  EXPECT_EQ(Ns(parts[2]), kAxleNs);
  EXPECT_EQ(QName(parts[2], Attr(parts[2], "type", soap::ns::Xsi2001)),
            std::make_pair(kAxleNs, std::string("Axle")));
  EXPECT_EQ(Text(Child(parts[2], "Load")), "900");
}

// A chain of 1000 tickets is 1000 records and is accepted, with Total 1000; one more ticket is
// refused with a 500 fault.
TEST_F(GenericTest, RecordCountPerCallIsBounded) {
  const auto accepted = Scale().Call(TicketChain(1000), kScaleNs + "/Weigh");
  ASSERT_EQ(accepted.Status, 200) << accepted.Body.substr(0, 500);
  EXPECT_NE(accepted.Body.find(">1000</Total>"), std::string::npos);

  const auto refused = Scale().Call(TicketChain(1001), kScaleNs + "/Weigh");
  EXPECT_EQ(refused.Status, 500);
  EXPECT_EQ(ReadAnswer(refused.Body).FaultString, "The request holds more than 1000 records");
}

}  // namespace
