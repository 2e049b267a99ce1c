#pragma once
// Small pure pieces of the HTTP node, kept apart so that they can be checked
// on their own.
#include <string>
#include <string_view>

namespace soap::http_detail {

// The boundary parameter of a multipart/related content type, as written
// (quotes kept); empty for any other type or when there is none.
std::string MimeBoundaryOf(std::string_view contentType);

// True for answers that cannot be SOAP: text/plain or text/html as the whole
// value, in any case. A value with parameters does not count.
bool IsRefusedContentType(std::string_view contentType);

// Converts a proxy bypass list (entries separated by ";" or white space, with
// "*" wildcards and "<local>") into libcurl's comma-separated no-proxy list.
// Patterns libcurl cannot express are left out, so those hosts use the proxy.
std::string NoProxyList(std::string_view byPass);

// Makes an error text fit on one line: trailing CR/LF removed, inner line
// breaks turned into spaces.
std::string OneLine(std::string_view text);

// Replaces the value of Authorization and Proxy-Authorization lines by "***".
std::string HideCredentials(std::string_view head);

}  // namespace soap::http_detail
