// Resolution of wsdl:import locations against the description that holds them.
#include <filesystem>
#include <string>
#include <string_view>

#include "soap/unicode.h"
#include "soap/wsdl.h"

namespace soap {

namespace {

// The loader trims the same characters before it decides between URL and file.
std::string_view Trim(std::string_view s) {
  auto junk = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; };
  while (!s.empty() && junk(s.front())) s.remove_prefix(1);
  while (!s.empty() && junk(s.back())) s.remove_suffix(1);
  return s;
}

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreAsciiCase(s.substr(0, prefix.size()), prefix);
}

// Exactly the test the loader makes before it fetches instead of opening a file.
bool IsHttpLocation(std::string_view s) {
  return StartsWithIgnoreCase(s, "http://") || StartsWithIgnoreCase(s, "https://");
}

// A URI reference split as in RFC 3986, appendix B.
struct UriRef {
  bool hasScheme = false, hasAuthority = false, hasQuery = false;
  std::string scheme, authority, path, query;
};

UriRef Split(std::string_view s) {
  UriRef r;
  if (size_t hash = s.find('#'); hash != std::string_view::npos) s = s.substr(0, hash);
  size_t colon = s.find_first_of(":/?");
  if (colon != std::string_view::npos && colon > 0 && s[colon] == ':') {
    r.hasScheme = true;
    r.scheme = AsciiLower(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  if (s.starts_with("//")) {
    s.remove_prefix(2);
    size_t end = s.find_first_of("/?");
    r.hasAuthority = true;
    r.authority = std::string(s.substr(0, end));
    s = end == std::string_view::npos ? std::string_view{} : s.substr(end);
  }
  size_t q = s.find('?');
  r.path = std::string(s.substr(0, q));
  if (q != std::string_view::npos) {
    r.hasQuery = true;
    r.query = std::string(s.substr(q + 1));
  }
  return r;
}

// RFC 3986, 5.2.4.
std::string RemoveDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      size_t cut = out.rfind('/');
      out.resize(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t next = in.find('/', 1);
      out.append(in.substr(0, next));
      in = next == std::string_view::npos ? std::string_view{} : in.substr(next);
    }
  }
  return out;
}

// RFC 3986, 5.2.2, for a base that has a scheme and an authority.
std::string ResolveUri(std::string_view baseText, std::string_view refText) {
  UriRef base = Split(baseText), ref = Split(refText), t;
  if (ref.hasScheme) {
    t = ref;
    t.path = RemoveDotSegments(ref.path);
  } else {
    t.hasScheme = true;
    t.scheme = base.scheme;
    if (ref.hasAuthority) {
      t.hasAuthority = true;
      t.authority = ref.authority;
      t.path = RemoveDotSegments(ref.path);
      t.hasQuery = ref.hasQuery;
      t.query = ref.query;
    } else {
      t.hasAuthority = base.hasAuthority;
      t.authority = base.authority;
      if (ref.path.empty()) {
        t.path = base.path;
        t.hasQuery = ref.hasQuery || base.hasQuery;
        t.query = ref.hasQuery ? ref.query : base.query;
      } else {
        if (ref.path.front() == '/') {
          t.path = RemoveDotSegments(ref.path);
        } else if (base.hasAuthority && base.path.empty()) {
          t.path = RemoveDotSegments("/" + ref.path);
        } else {
          size_t slash = base.path.rfind('/');
          std::string merged =
              slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1);
          t.path = RemoveDotSegments(merged + ref.path);
        }
        t.hasQuery = ref.hasQuery;
        t.query = ref.query;
      }
    }
  }
  std::string out = t.scheme + ":";
  if (t.hasAuthority) out += "//" + t.authority;
  out += t.path;
  if (t.hasQuery) out += "?" + t.query;
  return out;
}

}  // namespace

std::optional<std::string> ResolveImportLocation(const std::string& base,
                                                 const std::string& location) {
  std::string_view from = Trim(base), ref = Trim(location);
  if (IsHttpLocation(from)) {
    std::string resolved = ResolveUri(from, ref);
    if (!IsHttpLocation(resolved)) return std::nullopt;
    return resolved;
  }
  // A local description may import URLs and files alike; a relative file name
  // is taken from the importing file's folder, not from the working directory.
  if (IsHttpLocation(ref)) return std::string(ref);
  std::filesystem::path file;
  if (ref.empty()) {
    file = std::filesystem::path(from);
  } else if (ref.starts_with('/') || ref.find(':') != std::string_view::npos) {
    file = std::filesystem::path(ref);
  } else {
    file = std::filesystem::path(from).parent_path() / std::filesystem::path(ref);
  }
  // One spelling per file, so that a cycle through "../" is still a cycle.
  return file.lexically_normal().string();
}

}  // namespace soap
