// The pure pieces of the HTTP node: boundary extraction, the content types a
// SOAP answer may not have, the bypass list, one-line texts, hidden credentials.
#include "soap/http_detail.h"

#include <gtest/gtest.h>

namespace {

using namespace soap::http_detail;

TEST(HttpDetail, MimeBoundaryIsTakenOnlyFromMultipartRelated) {
  struct Case {
    const char* contentType;
    const char* boundary;
  } cases[] = {
      {"multipart/related; type=text/xml; boundary=XYZ; start=abc", "XYZ"},
      {"Multipart/Related; boundary=\"quoted b\"; start=x", "\"quoted b\""},
      {"multipart/related; boundary=end", "end"},
      // A ";" right at the boundary's start belongs to it; the next one cuts.
      {"multipart/related; boundary=;odd;start=x", ";odd"},
      {"multipart/related; Boundary=Case", "Case"},
      {"multipart/related; boundary=", ""},
      {"multipart/related; type=text/xml", ""},
      {"multipart/mixed; boundary=XYZ", ""},
      {"text/xml; boundary=XYZ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MimeBoundaryOf(c.contentType), c.boundary) << c.contentType;
}

TEST(HttpDetail, OnlyBarePlainTextAndHtmlAreRefused) {
  struct Case {
    const char* contentType;
    bool refused;
  } cases[] = {
      {"text/html", true},
      {"TEXT/HTML", true},
      {"Text/Plain", true},
      {"text/html; charset=utf-8", false},
      {"text/plain;charset=x", false},
      {"text/xml", false},
      {"text/xml; charset=utf-8", false},
      {"text/htmlx", false},
      {"", false},
      {"application/soap+xml", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsRefusedContentType(c.contentType), c.refused) << c.contentType;
}

TEST(HttpDetail, BypassListBecomesLibcurlNoProxyList) {
  struct Case {
    const char* byPass;
    const char* noProxy;
  } cases[] = {
      {"", ""},
      {"intra.example; 10.0.0.5", "intra.example,10.0.0.5"},
      {"a.example b.example\tc.example", "a.example,b.example,c.example"},
      {"*.corp.example", ".corp.example"},
      {"*corp.example", ".corp.example"},
      {"10.1.*", "10.1.0.0/16"},
      {"192.168.*.*;172.*", "192.168.0.0/16,172.0.0.0/8"},
      {"<local>", "localhost,127.0.0.1,::1"},
      {"<LOCAL>;localhost", "localhost,127.0.0.1,::1"},
      {"http://proxyless.example:8080", "proxyless.example"},
      {"a.example;*;b.example", "*"},
      // Wildcards libcurl cannot express are left out (those hosts use the proxy).
      {"web*.example;ok.example;10.*.1.*", "ok.example"},
      {" ; ;", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NoProxyList(c.byPass), c.noProxy) << c.byPass;
}

TEST(HttpDetail, ErrorTextsFitOnOneLine) {
  EXPECT_EQ(OneLine("Connection refused\r\n"), "Connection refused");
  EXPECT_EQ(OneLine("a\r\nb\nc\r\n\r\n"), "a b c");
  EXPECT_EQ(OneLine("\r\n"), "");
  EXPECT_EQ(OneLine("plain"), "plain");
}

TEST(HttpDetail, CredentialsAreHiddenInTracedHeads) {
  std::string head =
      "POST /x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n"
      "proxy-authorization: Basic c2VjcmV0\r\nX-Authorization-Note: kept\r\nAccept: */*";
  EXPECT_EQ(HideCredentials(head),
            "POST /x HTTP/1.1\r\nHost: h\r\nAuthorization: ***\r\n"
            "proxy-authorization: ***\r\nX-Authorization-Note: kept\r\nAccept: */*");
  EXPECT_EQ(HideCredentials("Authorization: Bearer t"), "Authorization: ***");
}

}  // namespace
