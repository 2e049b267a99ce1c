/*
 * Extracts the root part's body from a multipart/related answer. MultipartRootPart splits the body
 * at "--" plus the unquoted boundary into header and body views, and it stops at the closing
 * delimiter. It then returns the part whose Content-ID equals the content type's start parameter,
 * or else the first part. Parameter, Unquote and StripAngles normalise header values, and each
 * structural failure is raised through Malformed as ESOAPDomConvertError.
 */
#include "soap/multipart.h"

#include <vector>

#include "soap/errors.h"
#include "soap/unicode.h"

namespace soap {

namespace {

// Trims spaces and tabs, then drops one pair of surrounding quotes: ` "a b" ` becomes `a b`.
std::string Unquote(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// The value of a parameter of a header value ("multipart/related; start=x").
std::string Parameter(std::string_view value, std::string_view name) {
  // Names are matched on a lower-cased copy, so any case is accepted, while the value is cut from
  // the original text and keeps its case.
  std::string lower = AsciiLower(value);
  std::string key = ";" + AsciiLower(name) + "=";
  size_t searchFrom = 0;
  for (;;) {
    size_t semi = lower.find(';', searchFrom);
    if (semi == std::string::npos) return {};
    size_t p = semi + 1;
    while (p < lower.size() && (lower[p] == ' ' || lower[p] == '\t')) ++p;
    // After a ';' and optional blanks, the whole "name=" must follow, so "restart=" never matches
    // "start". In "multipart/related; start=<root>; type=x", the value is "<root>", ending at the
    // next ';'.
    if (lower.compare(p, key.size() - 1, key.substr(1)) == 0) {
      size_t start = p + key.size() - 1;
      size_t end = value.find(';', start);
      return Unquote(value.substr(start, end == std::string_view::npos ? end : end - start));
    }
    searchFrom = semi + 1;
  }
}

std::string StripAngles(std::string v) {
  if (v.size() >= 2 && v.front() == '<' && v.back() == '>') v = v.substr(1, v.size() - 2);
  return v;
}

[[noreturn]] void Malformed(const std::string& why) {
  throw ESOAPDomConvertError("Malformed multipart answer: " + why);
}

struct Part {
  std::string_view headers;
  std::string_view body;
};

}  // namespace

std::string MultipartRootPart(std::string_view body, std::string_view boundary,
                              std::string_view contentType) {
  const std::string delimiter = "--" + Unquote(boundary);
  // A delimiter of only "--" means the boundary was empty or just quotes.
  if (delimiter.size() <= 2) Malformed("empty boundary");

  std::vector<Part> parts;
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) Malformed("boundary not found");
  for (;;) {
    size_t after = pos + delimiter.size();
    // A "--" directly after the delimiter marks the closing delimiter.
    if (body.substr(after, 2) == "--") break;  // closing delimiter
    // The rest of the delimiter line is skipped; headers begin on the next line.
    size_t lineEnd = body.find("\r\n", after);
    if (lineEnd == std::string_view::npos) Malformed("part without headers");
    size_t headersStart = lineEnd + 2;
    // The CR LF before the next delimiter belongs to that delimiter and is excluded from the part.
    size_t next = body.find("\r\n" + delimiter, headersStart);
    if (next == std::string_view::npos) Malformed("missing closing boundary");
    std::string_view partText = body.substr(headersStart, next - headersStart);
    Part part;
    // A part that begins with an empty line has no headers.
    if (partText.substr(0, 2) == "\r\n") {
      part.body = partText.substr(2);
    } else {
      size_t split = partText.find("\r\n\r\n");
      if (split == std::string_view::npos) Malformed("part headers not terminated");
      part.headers = partText.substr(0, split);
      part.body = partText.substr(split + 4);
    }
    parts.push_back(part);
    // Skips the CR LF so that pos points at the next delimiter's "--".
    pos = next + 2;
  }
  if (parts.empty()) Malformed("no parts");

  const std::string start = StripAngles(Parameter(contentType, "start"));
  if (!start.empty()) {
    for (const Part& p : parts) {
      std::string headers(p.headers);
      std::string lower = AsciiLower(headers);
      size_t at = lower.find("content-id:");
      // A Content-ID counts only at the start of the headers or directly after a CR LF.
      if (at != 0 && at != std::string::npos && lower.compare(at - 2, 2, "\r\n") != 0) continue;
      if (at == std::string::npos) continue;
      // 11 is the length of "content-id:".
      size_t valueStart = at + 11;
      size_t valueEnd = headers.find("\r\n", valueStart);
      std::string id = StripAngles(Unquote(std::string_view(headers).substr(
          valueStart, valueEnd == std::string::npos ? std::string::npos : valueEnd - valueStart)));
      if (id == start) return std::string(p.body);
    }
  }
  // Used when there is no start parameter or no part matches it.
  return std::string(parts.front().body);
}

}  // namespace soap
