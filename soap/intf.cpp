/*
 * Parses and prints interface GUIDs in their braced 38-character text form, and maps the type-kind
 * and calling-convention enums to display names. For well-formed text, Parse and ToString
 * round-trip, except that ToString always prints hex digits in upper case.
 */
#include "soap/intf.h"

#include <cstdio>

namespace soap {

// Returns -1 for any non-hex character, which makes Parse reject the whole text.
static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Size, braces and the four dash positions are checked first, so a well-formed text yields 32 hex
// digits read in pairs. For example, "{01234567-89AB-CDEF-0123-456789ABCDEF}" gives D1 0x01234567,
// D2 0x89AB, D3 0xCDEF and D4 01 23 45 67 89 AB CD EF.
std::optional<TGUID> TGUID::Parse(std::string_view t) {
  if (t.size() != 38 || t.front() != '{' || t.back() != '}') return std::nullopt;
  std::string_view body = t.substr(1, 36);
  if (body[8] != '-' || body[13] != '-' || body[18] != '-' || body[23] != '-') return std::nullopt;
  uint8_t bytes[16];
  size_t k = 0;
  for (size_t i = 0; i < body.size();) {
    if (body[i] == '-') {
      ++i;
      continue;
    }
    int hi = HexValue(body[i]), lo = HexValue(body[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[k++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  TGUID g;
  // Bytes combine big-endian, so the first byte in the text becomes the high byte of D1.
  g.D1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  g.D2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.D3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.D4[i] = bytes[8 + i];
  return g;
}

std::string TGUID::ToString() const {
  char buf[40];
  // The 40-byte buffer holds the 38 printed characters plus the terminator.
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3,
                D4[0], D4[1], D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return buf;
}

const char* TypeKindName(TTypeKind kind) {
  switch (kind) {
    case TTypeKind::tkInteger: return "tkInteger";
    case TTypeKind::tkEnumeration: return "tkEnumeration";
    case TTypeKind::tkFloat: return "tkFloat";
    case TTypeKind::tkSet: return "tkSet";
    case TTypeKind::tkRecord: return "tkRecord";
    case TTypeKind::tkClass: return "tkClass";
    case TTypeKind::tkUString: return "tkUString";
    // tkUnknown and any unlisted value share the fallback name below.
    case TTypeKind::tkUnknown: break;
  }
  return "tkUnknown";
}

const char* CallConvName(TCallConv cc) {
  switch (cc) {
    case TCallConv::ccRegister: return "ccReg";
    case TCallConv::ccCdecl: return "ccCdecl";
    case TCallConv::ccPascal: return "ccPascal";
    case TCallConv::ccStdCall: return "ccStdCall";
    case TCallConv::ccSafeCall: return "ccSafeCall";
  }
  return "?";
}

}  // namespace soap
