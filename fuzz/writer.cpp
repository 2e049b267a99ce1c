// Random UTF-16 record values written and parsed back: the XML is well formed
// and every value comes back under the writer's mapping (unpaired surrogates
// and characters XML cannot carry become U+FFFD; empty values are not sent).
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <map>

#include "contract/vorka_0602.h"
#include "soap/converter.h"
#include "soap/unicode.h"

namespace {

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The value as a reader sees it after the writer's mapping.
std::string Expected(const std::u16string& v) {
  std::string utf8 = soap::ToUtf8(v);
  std::u16string back = soap::ToUtf16(utf8);
  std::string out;
  for (size_t i = 0; i < back.size(); ++i) {
    char32_t c = back[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < back.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (back[i + 1] - 0xDC00);
      ++i;
    }
    soap::AppendUtf8(out, IsXmlChar(c) ? c : 0xFFFD);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Split the input into up to thirteen UTF-16 values at 0xFFFF code units.
  std::vector<std::u16string> values(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (c == 0xFFFF && values.size() < 13) {
      values.emplace_back();
    } else {
      values.back().push_back(c);
    }
  }
  vorka::VORKA_0602_Req req;
  req.IM_CARWGHT = std::make_unique<vorka::IM_CARWGHT>();
  const auto& props = req.IM_CARWGHT->ClassInfo().Props;
  for (size_t i = 0; i < values.size(); ++i) props[i].SetString(*req.IM_CARWGHT, values[i]);

  using enum soap::TSOAPConvertOption;
  soap::TOPToSoapDomConvert conv;
  conv.Options = {soSendMultiRefObj, soDontSendEmptyNodes, soUTF8EncodeXML};
  soap::TInvContext ctx;
  ctx.Method = &vorka::VORKA_0602SoapDesc().Methods[0];
  ctx.Args = {&req};
  std::string bytes = conv.WriteRequest(vorka::VORKA_0602SoapDesc(), 0, ctx, {})->Bytes();

  xmlDocPtr doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) __builtin_trap();  // not well formed
  std::map<std::string, std::string> seen;
  xmlNodePtr body = xmlDocGetRootElement(doc)->children;
  xmlNodePtr car = body->children->next->next;  // operation, request, car-weight record
  for (xmlNodePtr f = car ? car->children : nullptr; f; f = f->next) {
    xmlChar* content = xmlNodeGetContent(f);
    seen[reinterpret_cast<const char*>(f->name)] = reinterpret_cast<const char*>(content);
    xmlFree(content);
  }
  xmlFreeDoc(doc);
  for (size_t i = 0; i < props.size(); ++i) {
    const std::u16string& v = props[i].GetString(*req.IM_CARWGHT);
    auto it = seen.find(props[i].Name);
    if (v.empty()) {
      if (it != seen.end()) __builtin_trap();
      continue;
    }
    if (it == seen.end() || it->second != Expected(v)) __builtin_trap();
  }
  return 0;
}
