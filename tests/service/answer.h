/*
 * Parses a service answer with libxml2 and reduces it to an Answer: either the fault's code and
 * string, or the EX_SUBRC and BTSSTATUS fields of the returned record. The small helpers read an
 * element's local name, namespace URI, attributes and first-child text, and list or search its
 * element children. AnswerBody checks the SOAP 1.1 envelope, and ReadAnswer builds on it and on
 * the helpers. Every problem is reported as a non-fatal gtest failure, and ReadAnswer then returns
 * whatever it had filled in so far.
 */
#pragma once
// Reads the service's answers in tests with libxml2 directly, following the
// result's href the way an RPC/encoded client must.
#include <libxml/tree.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "soap/namespaces.h"
#include "soap/xml_parse.h"

namespace vorka_test {

// Filled by ReadAnswer: IsFault with FaultCode and FaultString for a fault, otherwise the two
// record fields; a field stays empty when its element is absent.
struct Answer {
  bool IsFault = false;
  std::string FaultCode, FaultString;
  std::string EX_SUBRC, BTSSTATUS;
};

inline std::string_view Local(const xmlNode* n) {
  return reinterpret_cast<const char*>(n->name);
}
inline std::string_view Ns(const xmlNode* n) {
  return n->ns ? reinterpret_cast<const char*>(n->ns->href) : "";
}
// Returns the attribute's first text child, or an empty string when the attribute is missing or
// empty; ns is nullptr for an attribute with no namespace.
inline std::string Attr(const xmlNode* n, const char* name, const char* ns = nullptr) {
  xmlAttr* a =
      xmlHasNsProp(n, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(ns));
  if (!a || !a->children || !a->children->content) return {};
  return reinterpret_cast<const char*>(a->children->content);
}
// Reads only the first child's content, so text split across several nodes comes back as its first
// piece.
inline std::string Text(const xmlNode* n) {
  return n->children && n->children->content ? reinterpret_cast<const char*>(n->children->content)
                                             : "";
}
// Skips text, comments and other non-element nodes; a null parent yields an empty list.
inline std::vector<const xmlNode*> Elements(const xmlNode* parent) {
  std::vector<const xmlNode*> out;
  for (const xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  return out;
}
// Returns the first element child with that local name in any namespace, or nullptr.
inline const xmlNode* Child(const xmlNode* parent, std::string_view local) {
  for (const xmlNode* c : Elements(parent))
    if (Local(c) == local) return c;
  return nullptr;
}

// The Body of a SOAP 1.1 answer, or nullptr (with a test failure).
inline const xmlNode* AnswerBody(const xmlDoc* doc) {
  const xmlNode* env = xmlDocGetRootElement(const_cast<xmlDoc*>(doc));
  if (!env || Local(env) != "Envelope" || Ns(env) != soap::ns::SoapEnvelope) {
    ADD_FAILURE() << "not a SOAP 1.1 envelope";
    return nullptr;
  }
  const xmlNode* body = Child(env, "Body");
  // The body is returned even when this check fails, so callers may get nullptr or an element in
  // another namespace.
  if (!body || Ns(body) != soap::ns::SoapEnvelope) ADD_FAILURE() << "no SOAP 1.1 Body";
  return body;
}

// Parses the bytes, takes the first element in Body, and reads it as a fault or as a response. In
// the response it finds the return element and, if that element has an href, reads the record from
// the Body element whose id it names.
inline Answer ReadAnswer(const std::string& bytes) {
  Answer a;
  soap::XmlDocPtr doc;
  try {
    doc = soap::ParseXml(bytes);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "answer is not XML: " << e.what() << "\n" << bytes;
    return a;
  }
  const xmlNode* body = AnswerBody(doc.get());
  const auto children = Elements(body);
  if (children.empty()) {
    ADD_FAILURE() << "empty Body:\n" << bytes;
    return a;
  }
  const xmlNode* first = children.front();
  if (Local(first) == "Fault") {
    a.IsFault = true;
    if (const xmlNode* c = Child(first, "faultcode")) a.FaultCode = Text(c);
    if (const xmlNode* s = Child(first, "faultstring")) a.FaultString = Text(s);
    return a;
  }
  const xmlNode* ret = Child(first, "return");
  if (!ret) {
    ADD_FAILURE() << "no return element:\n" << bytes;
    return a;
  }
  const xmlNode* data = ret;
  // The href is matched as "#" plus each Body element's id, so href "#1" finds id="1". When
  // several elements match, the last one wins.
  if (std::string href = Attr(ret, "href"); !href.empty()) {
    data = nullptr;
    for (const xmlNode* c : children)
      if ("#" + Attr(c, "id") == href) data = c;
    if (!data) {
      ADD_FAILURE() << "href " << href << " has no target:\n" << bytes;
      return a;
    }
  }
  if (const xmlNode* f = Child(data, "EX_SUBRC")) a.EX_SUBRC = Text(f);
  if (const xmlNode* f = Child(data, "BTSSTATUS")) a.BTSSTATUS = Text(f);
  return a;
}

}  // namespace vorka_test
