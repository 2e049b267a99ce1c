/*
 * Builds an element tree in memory and writes it out as XML text with no added whitespace. Each
 * element owns its children, which are either a heap-allocated child element or a text string, and
 * keeps its attributes as name/value pairs in the order each name was first set. Child elements
 * point back to their parent, which lets the namespace lookups walk up the tree. Serialize writes
 * depth-first into one string; attribute values and text go through one escaping routine that
 * decodes UTF-8 and writes U+FFFD for anything XML 1.0 cannot carry.
 */
#include "soap/xml_tree.h"

#include "soap/unicode.h"

namespace soap {

// Setting a name that is already present replaces its value in place, so the attribute keeps its
// first position; only a new name is added at the end.
void XmlElement::SetAttribute(std::string name, std::string value) {
  for (auto& a : attrs_) {
    if (a.first == name) {
      a.second = std::move(value);
      return;
    }
  }
  attrs_.emplace_back(std::move(name), std::move(value));
}

const std::string* XmlElement::Attribute(std::string_view name) const {
  for (const auto& a : attrs_)
    if (a.first == name) return &a.second;
  return nullptr;
}

// The child lives on the heap behind a unique_ptr, so the returned reference stays valid when
// children_ later grows.
XmlElement& XmlElement::AppendElement(std::string qname) {
  Child c;
  c.element = std::make_unique<XmlElement>(std::move(qname));
  c.element->parent_ = this;
  children_.push_back(std::move(c));
  return *children_.back().element;
}

// Adjacent text children are not merged, and an empty string still counts as a child.
void XmlElement::AppendText(std::string text) {
  Child c;
  c.text = std::move(text);
  children_.push_back(std::move(c));
}

// The match is exact and case-sensitive: prefix "soap" needs the attribute named "xmlns:soap", 10
// characters. A default declaration "xmlns" has 5 characters and never matches.
static bool IsDeclarationOf(const std::string& attr, std::string_view prefix) {
  return attr.size() == 6 + prefix.size() && attr.compare(0, 6, "xmlns:") == 0 &&
         std::string_view(attr).substr(6) == prefix;
}

const std::string* XmlElement::DeclaredNamespace(std::string_view prefix) const {
  for (const auto& a : attrs_)
    if (IsDeclarationOf(a.first, prefix)) return &a.second;
  return nullptr;
}

// Only this element is searched, not its ancestors, and only prefixed declarations, since the name
// must be longer than "xmlns:".
const std::string* XmlElement::PrefixFor(std::string_view uri, std::string& prefixOut) const {
  for (const auto& a : attrs_) {
    if (a.first.compare(0, 6, "xmlns:") == 0 && a.first.size() > 6 &&
        EqualsIgnoreAsciiCase(a.second, uri)) {
      prefixOut = a.first.substr(6);
      return &a.second;
    }
  }
  return nullptr;
}

bool XmlElement::PrefixInScope(std::string_view prefix) const {
  for (const XmlElement* e = this; e; e = e->parent_)
    if (e->DeclaredNamespace(prefix)) return true;
  return false;
}

// Attributes are written in stored order within double quotes. An element with no children becomes
// "<a/>", but one holding a single empty text child becomes "<a></a>", because children_ is then
// not empty.
void XmlElement::Serialize(std::string& out) const {
  out += '<';
  out += qname_;
  for (const auto& a : attrs_) {
    out += ' ';
    out += a.first;
    out += "=\"";
    AppendEscapedAttribute(out, a.second);
    out += '"';
  }
  if (children_.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const auto& c : children_) {
    if (c.element) {
      c.element->Serialize(out);
    } else {
      AppendEscapedText(out, c.text);
    }
  }
  out += "</";
  out += qname_;
  out += '>';
}

namespace {

// XML 1.0 Char production.
inline bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// A carriage return is always written as a reference, so a reader's line-end handling cannot turn
// it into a line feed. In attributes, tab and line feed are referenced too, since attribute
// normalisation would otherwise turn them into spaces. The character '>' is never escaped.
inline void AppendCodePoint(std::string& out, char32_t c, bool attribute) {
  switch (c) {
    case '&':
      out += "&amp;";
      return;
    case '<':
      out += "&lt;";
      return;
    case '\r':
      out += "&#13;";
      return;
    case '"':
      if (attribute) {
        out += "&quot;";
        return;
      }
      break;
    case '\n':
      if (attribute) {
        out += "&#10;";
        return;
      }
      break;
    case '\t':
      if (attribute) {
        out += "&#9;";
        return;
      }
      break;
    default:
      break;
  }
  AppendUtf8(out, IsXmlChar(c) ? c : 0xFFFD);
}

void AppendEscaped(std::string& out, std::string_view s, bool attribute) {
  // Fast path for the common pure-ASCII, nothing-to-escape run.
  size_t i = 0;
  const size_t n = s.size();
  // Each pass copies a run of bytes needing no treatment, then handles exactly one character.
  while (i < n) {
    size_t start = i;
    while (i < n) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      if (b >= 0x80 || b < 0x20 || b == '&' || b == '<' || (attribute && b == '"')) break;
      ++i;
    }
    out.append(s.data() + start, i - start);
    if (i >= n) break;
    unsigned char b = static_cast<unsigned char>(s[i]);
    // Control bytes also arrive here: tab, LF and CR follow the rules above, and any other, such
    // as 0x01, fails IsXmlChar and becomes U+FFFD.
    if (b < 0x80) {
      AppendCodePoint(out, b, attribute);
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; anything malformed is one U+FFFD per byte.
    size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    char32_t cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // A sequence cut off by the end of the input fails here. An invalid lead byte (len 0) fails as
    // well.
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Indexed by sequence length, this rejects overlong forms: C0 80 decodes to 0, below 0x80, and
    // is written as U+FFFD. Encoded surrogates such as ED A0 80 are rejected by the range check.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      AppendUtf8(out, 0xFFFD);
      // Only the lead byte is consumed. Each following continuation byte then has len 0 and gets
      // its own U+FFFD, so a trailing "\xE2\x82" gives two.
      ++i;
      continue;
    }
    AppendCodePoint(out, cp, attribute);
    i += len;
  }
}

}  // namespace

void AppendEscapedText(std::string& out, std::string_view utf8) {
  AppendEscaped(out, utf8, false);
}
void AppendEscapedAttribute(std::string& out, std::string_view utf8) {
  AppendEscaped(out, utf8, true);
}

}  // namespace soap
