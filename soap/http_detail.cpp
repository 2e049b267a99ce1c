/*
 * Pure string helpers for the HTTP node: reading a multipart boundary from a content type,
 * refusing answers that are plain text or HTML, turning a proxy bypass list into libcurl's
 * no-proxy form, flattening an error text to one line and masking credentials in a traced request
 * head. Names and media types are compared without regard to ASCII case through Lower and
 * EqualsNoCase. No function keeps state between calls. NoProxyList hands numeric wildcard entries
 * to IPv4WildcardAsCidr and drops the patterns libcurl has no form for.
 */
#include "soap/http_detail.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace soap::http_detail {

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// the C library does not accept.
char Lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Plain left-to-right scan that returns the offset of the first match. An empty search text
// matches at 0, and a search text longer than the text gives npos.
size_t FindNoCase(std::string_view text, std::string_view what) {
  if (what.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + what.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, what.size()), what)) return i;
  return std::string_view::npos;
}

// At most three digits, so the later stoi cannot overflow. Values such as 999 still pass here and
// are refused by the 255 test.
bool AllDigits(std::string_view s) {
  return !s.empty() && s.size() <= 3 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "10.1.*" or "10.1.*.*" as a CIDR block; empty when the entry is not such a pattern.
std::string IPv4WildcardAsCidr(std::string_view entry) {
  // Splits on every dot. "10.1.*" gives "10", "1", "*"; a trailing dot leaves an empty last piece,
  // which fails both the digit test and the "*" test.
  std::vector<std::string_view> octets;
  size_t start = 0;
  while (true) {
    size_t dot = entry.find('.', start);
    octets.push_back(entry.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (octets.size() > 4) return {};
  size_t fixed = 0;
  while (fixed < octets.size() && AllDigits(octets[fixed])) ++fixed;
  // A pattern needs at least one leading number and at least one wildcard after it.
  if (fixed == 0 || fixed == octets.size()) return {};
  // Everything after the numbers must be a lone "*", so "10.*.5" and "10.1*" give no block.
  for (size_t i = fixed; i < octets.size(); ++i)
    if (octets[i] != "*") return {};
  std::string cidr;
  for (size_t i = 0; i < 4; ++i) {
    if (i) cidr += '.';
    if (i < fixed) {
      int v = std::stoi(std::string(octets[i]));
      if (v > 255) return {};
      cidr += std::to_string(v);
    } else {
      cidr += '0';
    }
  }
  return cidr + "/" + std::to_string(8 * fixed);
}

}  // namespace

std::string MimeBoundaryOf(std::string_view contentType) {
  if (!StartsWithNoCase(contentType, "multipart/related")) return {};
  constexpr std::string_view key = "boundary=";
  size_t at = FindNoCase(contentType, key);
  if (at == std::string_view::npos) return {};
  size_t start = at + key.size();
  // A key at the very end leaves no value, so the result is empty.
  if (start >= contentType.size()) return {};
  // A ";" right at the start belongs to the boundary.
  size_t end = contentType.find(';', start + 1);
  // 'multipart/related; boundary="b1"; type="text/xml"' gives '"b1"', which runs up to the next
  // ";".
  return std::string(contentType.substr(start, end == std::string_view::npos ? end : end - start));
}

bool IsRefusedContentType(std::string_view contentType) {
  return EqualsNoCase(contentType, "text/plain") || EqualsNoCase(contentType, "text/html");
}

std::string NoProxyList(std::string_view byPass) {
  std::vector<std::string> out;
  // Keeps the first occurrence and the order of entries, so "<local>;localhost" yields localhost
  // only once.
  auto add = [&](std::string entry) {
    if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(std::move(entry));
  };
  size_t i = 0;
  while (i < byPass.size()) {
    size_t end = byPass.find_first_of("; \t\r\n,", i);
    if (end == std::string_view::npos) end = byPass.size();
    std::string_view entry = byPass.substr(i, end - i);
    // Skips the separator. Runs of separators give empty entries, which are passed over.
    i = end + 1;
    if (entry.empty()) continue;
    for (std::string_view scheme : {"http://", "https://"})
      if (StartsWithNoCase(entry, scheme)) entry.remove_prefix(scheme.size());
    // A port cannot be expressed; the host alone is bypassed.
    if (entry.find('[') == std::string_view::npos &&
        std::count(entry.begin(), entry.end(), ':') == 1)
      entry = entry.substr(0, entry.find(':'));
    if (entry.empty()) continue;
    // A lone "*" bypasses every host and wins over every other entry, including earlier ones.
    if (entry == "*") return "*";
    // "<local>" stands for the loopback host in its three usual spellings.
    if (EqualsNoCase(entry, "<local>")) {
      add("localhost");
      add("127.0.0.1");
      add("::1");
      continue;
    }
    // A host or address without wildcards is passed on as written.
    if (entry.find('*') == std::string_view::npos && entry.find('?') == std::string_view::npos) {
      add(std::string(entry));
      continue;
    }
    if (std::string cidr = IPv4WildcardAsCidr(entry); !cidr.empty()) {
      add(std::move(cidr));
      continue;
    }
    // "*.example.com" and "*example.com": libcurl matches a domain with its
    // sub-domains, which is the closest form it has.
    if (entry.front() == '*') {
      // Both "*.example.com" and "*example.com" become ".example.com". An entry such as
      // "*.ex*.com" or one with "?" is dropped.
      std::string_view rest = entry.substr(1);
      if (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
      if (!rest.empty() && rest.find('*') == std::string_view::npos &&
          rest.find('?') == std::string_view::npos)
        add("." + std::string(rest));
    }
  }
  // An empty result means no host bypasses the proxy.
  std::string list;
  for (const auto& e : out) {
    if (!list.empty()) list += ',';
    list += e;
  }
  return list;
}

// Trailing breaks go first so that they do not turn into a trailing space. "a\r\nb\n" becomes "a
// b", with CRLF counted as one break.
std::string OneLine(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  std::string line;
  line.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      line += ' ';
    } else {
      line += c;
    }
  }
  return line;
}

// Works line by line on LF and keeps each line's own ending. Only the text before the first colon
// is compared, so "Authorization: Basic xyz\r\n" becomes "Authorization: ***\r\n", while a name
// with leading blanks is left unchanged.
std::string HideCredentials(std::string_view head) {
  std::string out;
  out.reserve(head.size());
  size_t i = 0;
  while (i < head.size()) {
    size_t nl = head.find('\n', i);
    size_t end = nl == std::string_view::npos ? head.size() : nl + 1;
    std::string_view line = head.substr(i, end - i);
    i = end;
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      if (EqualsNoCase(name, "Authorization") || EqualsNoCase(name, "Proxy-Authorization")) {
        out.append(name);
        out += ": ***";
        if (line.ends_with("\r\n"))
          out += "\r\n";
        else if (line.ends_with('\n'))
          out += '\n';
        continue;
      }
    }
    out.append(line);
  }
  return out;
}

}  // namespace soap::http_detail
