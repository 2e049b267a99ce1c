#include "soap/xml_parse.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <mutex>

#include "soap/errors.h"
#include "soap/unicode.h"

namespace soap {

namespace {

// Nothing outside the document is ever read: every external entity and DTD
// request is refused, whatever the parser options say.
xmlParserInputPtr RefuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void InstallRefusingLoader() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternal);
  });
}

bool IsBlankText(const xmlNode* n) {
  if (n->type != XML_TEXT_NODE) return false;
  for (const xmlChar* p = n->content; p && *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  return true;
}

// Drops text nodes made only of white space, everywhere in the tree.
void StripBlankText(xmlNode* node) {
  xmlNode* child = node->children;
  while (child) {
    xmlNode* next = child->next;
    if (IsBlankText(child)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      StripBlankText(child);
    }
    child = next;
  }
}

std::string LineText(std::string_view bytes, int line) {
  // Best effort: the line as UTF-8 text from the input (UTF-16 input is decoded).
  std::string text;
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                            (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
    bool le = bytes[0] == '\xFF';
    std::u16string u;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      unsigned char a = bytes[i], b = bytes[i + 1];
      u.push_back(static_cast<char16_t>(le ? (b << 8 | a) : (a << 8 | b)));
    }
    text = ToUtf8(u);
  } else {
    text = std::string(bytes);
  }
  size_t start = 0;
  for (int l = 1; l < line; ++l) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) return {};
    start = nl + 1;
  }
  size_t end = text.find_first_of("\r\n", start);
  std::u16string lineText = ToUtf16(std::string_view(text).substr(
      start, end == std::string::npos ? std::string::npos : end - start));
  if (lineText.size() > 40) lineText.resize(40);
  return ToUtf8(lineText);
}

[[noreturn]] void ThrowParseError(std::string reason, int line, std::string src) {
  std::string message = reason + "\r\nLine: " + std::to_string(line) + "\r\n" + src;
  throw EDOMParseError(std::move(message), std::move(reason), line, std::move(src));
}

}  // namespace

XmlDocPtr ParseXml(std::string_view bytes) {
  InstallRefusingLoader();
  if (bytes.empty()) ThrowParseError("The document is empty.", 0, "");

  std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> ctxt(xmlNewParserCtxt(),
                                                                    xmlFreeParserCtxt);
  if (!ctxt) throw Exception("Out of memory");
  // NOENT expands the internal subset's entities as a DOM would; the loader
  // above keeps external ones out. No HUGE: libxml2's amplification limits stay.
  const int options = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOWARNING |
                      XML_PARSE_NOERROR;
  XmlDocPtr doc(xmlCtxtReadMemory(ctxt.get(), bytes.data(), static_cast<int>(bytes.size()),
                                  nullptr, nullptr, options));
  if (!doc || !ctxt->wellFormed) {
    const xmlError* err = xmlCtxtGetLastError(ctxt.get());
    std::string reason = err && err->message ? err->message : "The document is not well-formed.";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    int line = err ? err->line : 0;
    ThrowParseError(std::move(reason), line, LineText(bytes, line));
  }
  for (xmlNode* n = doc->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) StripBlankText(n);
  return doc;
}

std::string NodeMarkup(xmlNode* node) {
  std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buf(xmlBufferCreate(), xmlBufferFree);
  xmlNodeDump(buf.get(), node->doc, node, 0, 0);
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buf.get())),
                     static_cast<size_t>(xmlBufferLength(buf.get())));
}

}  // namespace soap
