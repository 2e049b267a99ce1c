#include "soap/xml_parse.h"

#include <libxml/SAX2.h>
#include <libxml/dict.h>
#include <libxml/encoding.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "soap/errors.h"
#include "soap/unicode.h"

namespace soap {

namespace {

// Nothing outside the document is ever read: every external entity, DTD or
// parameter entity request is refused, whatever the parser options say.
xmlParserInputPtr RefuseExternal(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

// libxml2 prints some problems (encoding conversion, I/O) straight to stderr
// through its generic handler; every problem we report goes through the
// structured handler instead, so the generic one stays quiet.
void Quiet(void*, const char*, ...) {}

void InitParserOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(RefuseExternal);
    xmlThrDefSetGenericErrorFunc(nullptr, Quiet);
  });
  // The handler is per thread; the service parses on its worker threads.
  xmlSetGenericErrorFunc(nullptr, Quiet);
}

// One reason why the document is rejected, as first reported.
struct Problem {
  bool set = false;
  std::string reason;
  int line = 0;
  std::string encoding;  // the decoder in use on the document at that moment, if any
};

struct ParseState {
  xmlParserCtxtPtr docCtxt = nullptr;  // the document's own context (entities get inner ones)
  std::string_view bytes;
  size_t readPos = 0;
  Problem fatal;          // not well-formed, or the parser had to stop
  Problem namespace_;     // well-formed, but not namespace-well-formed
  xmlEntity plainText{};  // stands in for an internal entity of plain text
};

// The parse under way on this thread. Callbacks also run on the inner contexts
// libxml2 makes for entity content, so the state is not kept on a context.
thread_local ParseState* tCurrent = nullptr;

ParseState& State() {
  return *tCurrent;
}

// The line in the document, also while an entity's replacement text is being parsed.
int DocumentLine(const ParseState& st) {
  const xmlParserCtxtPtr c = st.docCtxt;
  if (c && c->inputNr > 0 && c->inputTab[0]) return c->inputTab[0]->line;
  return 1;
}

std::string DocumentEncoding(const ParseState& st) {
  const xmlParserCtxtPtr c = st.docCtxt;
  if (c && c->inputNr > 0 && c->inputTab[0] && c->inputTab[0]->buf &&
      c->inputTab[0]->buf->encoder && c->inputTab[0]->buf->encoder->name)
    return c->inputTab[0]->buf->encoder->name;
  return {};
}

void Record(ParseState& st, Problem& p, std::string reason) {
  if (p.set) return;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  p.set = true;
  p.reason = std::move(reason);
  p.line = DocumentLine(st);
  p.encoding = DocumentEncoding(st);
}

// The first fatal error is the cause; later ones are mostly its consequences.
// Namespace errors leave libxml2's document "well-formed", but a namespace-aware
// DOM rejects them, and the reader depends on namespace URIs.
void OnError(void*, xmlErrorPtr err) {
  if (!err || !tCurrent) return;
  ParseState& st = State();
  const char* message = err->message ? err->message : "The document is not well-formed.";
  if (err->level == XML_ERR_FATAL || err->code == XML_ERR_NO_MEMORY)
    Record(st, st.fatal, message);
  else if (err->domain == XML_FROM_NAMESPACE && err->level >= XML_ERR_ERROR)
    Record(st, st.namespace_, message);
}

// libxml2 caps a text node at 10 MB unless XML_PARSE_HUGE, which would also lift
// the entity amplification limits. Long text arrives in many pieces; past the
// cap this appends them the way libxml2 itself does below it, so an answer
// with a large field is read while every other limit stays in force.
void OnCharacters(void* ctx, const xmlChar* ch, int len) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  xmlNode* last = ctxt->node ? ctxt->node->last : nullptr;
  const bool appending = last && last->type == XML_TEXT_NODE && last->name == xmlStringText &&
                         ctxt->nodemem != 0 && last->content;
  const size_t total = static_cast<size_t>(ctxt->nodelen) + static_cast<size_t>(len);
  // libxml2 counts in int: at 2 GB its own path fails cleanly with its own error.
  if (!appending || total <= XML_MAX_TEXT_LENGTH || total >= static_cast<size_t>(INT_MAX)) {
    xmlSAX2Characters(ctx, ch, len);
    return;
  }
  if (last->content == reinterpret_cast<xmlChar*>(&last->properties)) {
    last->content = xmlStrdup(last->content);
    last->properties = nullptr;
  } else if (ctxt->nodemem == ctxt->nodelen + 1 && xmlDictOwns(ctxt->dict, last->content)) {
    last->content = xmlStrdup(last->content);
  }
  if (!last->content) {
    Record(State(), State().fatal, "Out of memory");
    xmlStopParser(ctxt);
    return;
  }
  if (total >= static_cast<size_t>(ctxt->nodemem)) {
    size_t size = std::min<size_t>(total * 2, INT_MAX);
    auto* grown = static_cast<xmlChar*>(xmlRealloc(last->content, size));
    if (!grown) {
      Record(State(), State().fatal, "Out of memory");
      xmlStopParser(ctxt);
      return;
    }
    last->content = grown;
    ctxt->nodemem = static_cast<int>(size);
  }
  std::memcpy(last->content + ctxt->nodelen, ch, static_cast<size_t>(len));
  ctxt->nodelen = static_cast<int>(total);
  last->content[total] = 0;
}

// Whether an internal entity's replacement text is plain character data.
bool IsPlainText(const xmlEntity* ent) {
  if (!ent->content) return false;
  const char* text = reinterpret_cast<const char*>(ent->content);
  return !std::strpbrk(text, "<&") && !std::strstr(text, "]]>");
}

// libxml2 inserts each reference to an internal entity by appending a copy to
// the text before it, at the cost of that whole text each time: an answer of
// 1 MB full of short references keeps it busy for many seconds before its copy
// limit stops it. Plain text is handed to the text callback instead, which
// appends in amortised constant time, and is counted against the same limit
// libxml2 sets on entity copies.
xmlEntityPtr AsCharacters(xmlParserCtxtPtr ctxt, xmlEntityPtr ent) {
  ParseState& st = State();
  ctxt->sizeentcopy += static_cast<unsigned long>(ent->length) + 5;
  unsigned long consumed = ctxt->sizeentities;
  if (ctxt->input)
    consumed +=
        ctxt->input->consumed + static_cast<unsigned long>(ctxt->input->cur - ctxt->input->base);
  st.plainText = xmlEntity{};
  st.plainText.type = XML_ENTITY_DECL;
  st.plainText.etype = XML_INTERNAL_PREDEFINED_ENTITY;
  st.plainText.name = ent->name;
  if (ctxt->sizeentcopy >= XML_MAX_TEXT_LENGTH && ctxt->sizeentcopy >= 10 * consumed) {
    Record(st, st.fatal, "Detected an entity reference loop");
    xmlStopParser(ctxt);
    return &st.plainText;  // no content: nothing is inserted
  }
  st.plainText.content = ent->content;
  st.plainText.length = ent->length;
  return &st.plainText;
}

xmlEntityPtr OnGetEntity(void* ctx, const xmlChar* name) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  if (ctxt->inSubset == 0 && ctxt->instate == XML_PARSER_CONTENT && ctxt->myDoc &&
      !xmlGetPredefinedEntity(name)) {
    xmlEntityPtr ent = xmlGetDocEntity(ctxt->myDoc, name);
    // An external entity is never loaded, so it cannot be expanded. As in a
    // DOM, its reference stays in the tree as an entity reference node: it
    // shows in a field's markup and is not mistaken for an empty text.
    if (ent && ent->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY) {
      xmlSAX2Reference(ctx, name);
      return ent;
    }
    if (ent && ent->etype == XML_INTERNAL_GENERAL_ENTITY && IsPlainText(ent))
      return AsCharacters(ctxt, ent);
  }
  return xmlSAX2GetEntity(ctx, name);
}

int ReadInput(void* context, char* buffer, int len) {
  auto& st = *static_cast<ParseState*>(context);
  size_t n = std::min(static_cast<size_t>(len), st.bytes.size() - st.readPos);
  std::memcpy(buffer, st.bytes.data() + st.readPos, n);
  st.readPos += n;
  return static_cast<int>(n);
}

bool IsBlank(const xmlChar* p) {
  for (; p && *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  return true;
}

// Drops text nodes of white space only, everywhere under node. (libxml2 has
// already merged adjacent text, expanded entities included.) Depth is bounded
// by libxml2's nesting limit.
void DropBlankText(xmlNode* node) {
  xmlNode* child = node->children;
  while (child) {
    xmlNode* next = child->next;
    if (child->type == XML_TEXT_NODE && IsBlank(child->content)) {
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    } else if (child->type == XML_ELEMENT_NODE) {
      // Not into entity reference nodes: they share their entity's content.
      DropBlankText(child);
    }
    child = next;
  }
}

struct ByteOrder {
  size_t skip = 0;  // byte-order mark length
  size_t unit = 1;  // code unit size
  bool bigEndian = false;
  bool utf8 = true;  // otherwise decoded through a libxml2 handler, or as UTF-16
};

ByteOrder DetectLayout(std::string_view b, const std::string& encoding) {
  ByteOrder o;
  auto at = [&](size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100; };
  if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    o.skip = 3;
  } else if (at(0) == 0xFF && at(1) == 0xFE) {
    o = {2, 2, false, false};
  } else if (at(0) == 0xFE && at(1) == 0xFF) {
    o = {2, 2, true, false};
  } else if (at(0) == '<' && at(1) == 0 && at(2) == '?' && at(3) == 0) {
    o = {0, 2, false, false};
  } else if (at(0) == 0 && at(1) == '<' && at(2) == 0 && at(3) == '?') {
    o = {0, 2, true, false};
  } else if (!encoding.empty() && !EqualsIgnoreAsciiCase(encoding, "UTF-8")) {
    o.utf8 = false;
  }
  return o;
}

// The first 40 characters of a line of the input, decoded as the parser decoded it.
std::string LineText(std::string_view bytes, int line, const std::string& encoding) {
  const ByteOrder o = DetectLayout(bytes, encoding);
  auto unitAt = [&](size_t i) -> unsigned {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i;
    if (o.unit == 1) return p[0];
    return o.bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
  };
  size_t pos = o.skip;
  const size_t end = bytes.size() - (bytes.size() - o.skip) % o.unit;
  for (int l = 1; l < line; ++l) {
    while (pos < end && unitAt(pos) != '\n') pos += o.unit;
    if (pos >= end) return {};
    pos += o.unit;
  }
  size_t stop = pos;
  // 40 characters take at most 40 * 8 bytes in any encoding libxml2 reads.
  while (stop < end && stop - pos < 40 * 8 && unitAt(stop) != '\n' && unitAt(stop) != '\r')
    stop += o.unit;
  std::string_view raw = bytes.substr(pos, stop - pos);

  std::u16string text;
  if (o.unit == 2) {
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
      text.push_back(static_cast<char16_t>(unitAt(pos + i)));
  } else if (o.utf8) {
    text = ToUtf16(raw);
  } else if (xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(encoding.c_str())) {
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> in(xmlBufferCreate(), xmlBufferFree);
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> out(xmlBufferCreate(), xmlBufferFree);
    if (in && out) {
      xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(raw.data()),
                   static_cast<int>(raw.size()));
      xmlCharEncInFunc(h, out.get(), in.get());
      text = ToUtf16(std::string_view(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
                                      static_cast<size_t>(xmlBufferLength(out.get()))));
    }
    xmlCharEncCloseFunc(h);
  } else {
    text = ToUtf16(raw);
  }
  // Characters, not UTF-16 units: a surrogate pair is never cut in half.
  size_t units = 0;
  for (int chars = 0; units < text.size() && chars < 40; ++chars)
    units += (text[units] >= 0xD800 && text[units] <= 0xDBFF && units + 1 < text.size()) ? 2 : 1;
  text.resize(units);
  return ToUtf8(text);
}

[[noreturn]] void ThrowParseError(std::string reason, int line, std::string src) {
  std::string message = reason + "\r\n" + "Line" + ": " + std::to_string(line) + "\r\n" + src;
  throw EDOMParseError(std::move(message), std::move(reason), line, std::move(src));
}

[[noreturn]] void ThrowProblem(std::string_view bytes, const Problem& p) {
  ThrowParseError(p.reason, p.line, LineText(bytes, p.line, p.encoding));
}

struct CtxtDeleter {
  void operator()(xmlParserCtxt* c) const {
    if (c->myDoc) xmlFreeDoc(c->myDoc);
    c->myDoc = nullptr;
    xmlFreeParserCtxt(c);
  }
};

}  // namespace

XmlDocPtr ParseXml(std::string_view bytes) {
  InitParserOnce();
  // libxml2 has no error of its own for zero bytes.
  if (bytes.empty()) ThrowParseError("Document is empty", 1, "");

  ParseState st;
  st.bytes = bytes;
  // Read in pieces: no size limit from an int length, and no second copy of the whole answer.
  std::unique_ptr<xmlParserCtxt, CtxtDeleter> ctxt(
      xmlCreateIOParserCtxt(nullptr, nullptr, ReadInput, nullptr, &st, XML_CHAR_ENCODING_NONE));
  if (!ctxt) throw Exception("Out of memory");
  st.docCtxt = ctxt.get();
  struct CurrentGuard {
    explicit CurrentGuard(ParseState* st) { tCurrent = st; }
    ~CurrentGuard() { tCurrent = nullptr; }
  } current(&st);
  // NOENT expands the internal subset's entities as a DOM would; the refusing
  // loader keeps external ones out. No HUGE: libxml2's amplification limits stay.
  xmlCtxtUseOptions(ctxt.get(),
                    XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
  ctxt->loadsubset = 0;
  ctxt->validate = 0;
  xmlSAXHandler* sax = ctxt->sax;
  sax->serror = OnError;
  sax->characters = OnCharacters;
  // Same callback for both: white space is dropped afterwards by one exact rule,
  // not by libxml2's blank heuristic.
  sax->ignorableWhitespace = OnCharacters;
  sax->getEntity = OnGetEntity;

  xmlParseDocument(ctxt.get());

  if (st.fatal.set) ThrowProblem(bytes, st.fatal);
  if (!ctxt->wellFormed || !ctxt->myDoc) {
    Problem p;
    Record(st, p, "The document is not well-formed.");
    ThrowProblem(bytes, p);
  }
  if (st.namespace_.set) ThrowProblem(bytes, st.namespace_);

  XmlDocPtr doc(ctxt->myDoc);
  ctxt->myDoc = nullptr;
  for (xmlNode* n = doc->children; n; n = n->next)
    if (n->type == XML_ELEMENT_NODE) DropBlankText(n);
  return doc;
}

namespace {
int AppendOutput(void* context, const char* buffer, int len) {
  static_cast<std::string*>(context)->append(buffer, static_cast<size_t>(len));
  return len;
}
}  // namespace

std::string NodeMarkup(xmlNode* node) {
  std::string out;
  // Written straight into the string: no intermediate buffer with an int size.
  xmlSaveCtxtPtr save = xmlSaveToIO(AppendOutput, nullptr, &out, "UTF-8", XML_SAVE_NO_DECL);
  if (!save) throw Exception("Out of memory");
  xmlSaveTree(save, node);
  xmlSaveClose(save);
  return out;
}

}  // namespace soap
