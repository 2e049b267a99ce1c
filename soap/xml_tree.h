#pragma once
// A small element tree with an exact serializer: attributes stay in the order
// they were set, empty elements take the short form, no whitespace is added.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace soap {

class XmlElement {
 public:
  explicit XmlElement(std::string qname) : qname_(std::move(qname)) {}

  const std::string& QName() const { return qname_; }
  XmlElement* Parent() const { return parent_; }

  void SetAttribute(std::string name, std::string value);
  const std::string* Attribute(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Attributes() const { return attrs_; }

  XmlElement& AppendElement(std::string qname);
  // Text is UTF-8; characters XML cannot carry are mapped on output.
  void AppendText(std::string text);

  // The namespace URI that prefix is bound to on this element, or nullptr.
  const std::string* DeclaredNamespace(std::string_view prefix) const;
  // First prefix declared on this element for uri (ASCII case ignored), or nullptr.
  const std::string* PrefixFor(std::string_view uri, std::string& prefixOut) const;
  // Whether prefix is declared on this element or any ancestor.
  bool PrefixInScope(std::string_view prefix) const;

  void Serialize(std::string& out) const;

 private:
  struct Child {
    std::unique_ptr<XmlElement> element;  // null for text
    std::string text;
  };
  std::string qname_;
  XmlElement* parent_ = nullptr;
  std::vector<std::pair<std::string, std::string>> attrs_;
  std::vector<Child> children_;
};

// Escapes for text content: "&", "<", a carriage return as "&#13;"; characters
// XML 1.0 forbids (and malformed UTF-8) become U+FFFD.
void AppendEscapedText(std::string& out, std::string_view utf8);
// Escapes for attribute values: as text, plus '"', tab and line feed.
void AppendEscapedAttribute(std::string& out, std::string_view utf8);

}  // namespace soap
