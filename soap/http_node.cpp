/*
 * Carries SOAP calls and document fetches over libcurl: THTTPReqResp posts a request or fetches a
 * document, and TStreamLoader reads a document from an http(s) URL or a local file. The endpoint
 * is parsed once into its parts and into a libcurl URL without credentials or fragment. Run keeps
 * one easy handle, sets its options again only when the node's settings change, and hands an
 * Exchange to the callbacks, which feed the body, gather the answer's head, judge the status
 * before any body is stored and measure idleness. Exceptions raised in callbacks are kept in the
 * Exchange and rethrown after the transfer; PostRequest and FetchDocument drop the handle on any
 * failure.
 */
#include "soap/http_node.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "soap/errors.h"
#include "soap/http_detail.h"

namespace soap {

namespace {

using Clock = std::chrono::steady_clock;
using namespace http_detail;

// Nothing may wait forever: these apply when a time-out setting is 0.
constexpr int kDefaultConnectMs = 30000;
// Both idle limits count from the last movement of data, not from the start of the exchange.
constexpr int kDefaultIdleMs = 60000;

// libcurl's global set-up must run before any handle exists and should not be repeated, so it is
// done once per process on the first node.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// One part of a parsed URL; empty when absent.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned flags, bool* present = nullptr) {
  char* text = nullptr;
  // libcurl allocates the text, and curl_free takes null. The present flag lets a caller tell a
  // missing part from one that yields no text.
  bool ok = curl_url_get(url, part, &text, flags) == CURLUE_OK && text;
  if (present) *present = ok;
  std::string value = ok ? text : "";
  curl_free(text);
  return value;
}

// 2xx and interim codes pass. 500 passes because SOAP faults arrive with it. Any 3xx, any 4xx and
// every other 5xx are refused, for example 302 or 404.
bool IsRefusedStatus(long code) {
  return code >= 300 && code != 500;
}

void Append(SlistPtr& list, const char* header) {
  // curl_slist_append returns the list's head, or null while leaving the old list intact. release
  // before reset keeps the head, which may be the same node, from being freed.
  curl_slist* grown = curl_slist_append(list.get(), header);
  if (!grown) throw std::bad_alloc();
  list.release();
  list.reset(grown);
}

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() &&
         (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Tab is allowed; any other byte below 0x20, and DEL, would break a header line.
bool HasControlCharacter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// Dates outside the validity period are accepted; chain and authority are still checked.
CURLcode IgnoreCertificateDates(CURL*, void* sslCtx, void*) {
  // Runs on libcurl's OpenSSL context before the handshake. Only the notBefore and notAfter times
  // are skipped.
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(static_cast<SSL_CTX*>(sslCtx));
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME);
  return CURLE_OK;
}

enum class Verb { Post, Get };
// Records which idle limit ran out, so that Run can name it in the message.
enum class Wait { None, Send, Receive };

// What one exchange carries through libcurl's callbacks.
struct Exchange {
  Verb verb = Verb::Post;
  CURL* easy = nullptr;
  // The answer's body is written here; the Exchange does not own it.
  TStream* out = nullptr;

  // The request body: read whole up to the single-send limit, else streamed.
  TStream* in = nullptr;
  // size is the whole body length. remaining counts down in OnRead and is set again by OnSeek.
  uint64_t size = 0;
  uint64_t remaining = 0;
  // Both the largest body sent from memory and the most bytes handed over in one OnRead call.
  size_t pieceLimit = 32768;
  const std::string* whole = nullptr;  // the bytes, when read whole
  // Set when the stream runs dry before size bytes; Run reports it as a zero length.
  bool emptyPiece = false;

  // Idleness: measured from the moment the connection is ready.
  bool started = false;
  // The time of the last header line, body bytes or progress change.
  Clock::time_point lastMove;
  curl_off_t dlnow = 0, ulnow = 0;
  int sendIdleMs = kDefaultIdleMs, receiveIdleMs = kDefaultIdleMs;
  Wait expired = Wait::None;

  // The answer's head (the last one received: interim and followed answers are replaced).
  std::string head;
  bool headDone = false;
  std::string reason;
  std::string contentType;
  bool haveContentType = false;
  // The status test and the reservation run once, on the first body bytes.
  bool statusChecked = false;
  // Non-zero when OnWrite stopped the transfer because of this status code.
  long refusedStatus = 0;

  // The trace, only gathered when a sink is set.
  bool tracing = false;
  // One head per round (retry or authentication); Run pairs them by index.
  std::vector<std::string> requestHeads, responseHeads;
  std::string requestBody, responseBody;

  // Exceptions cannot cross libcurl's C frames, so a callback keeps its exception here and reports
  // failure; Run rethrows it after the transfer.
  std::exception_ptr error;
  char errorText[CURL_ERROR_SIZE] = {};
};

size_t OnRead(char* buffer, size_t size, size_t count, void* data) {
  auto& ex = *static_cast<Exchange*>(data);
  // The piece is the smallest of libcurl's buffer, pieceLimit and what is left. With size 100000,
  // a limit of 32768 and a buffer of 65536, the calls give 32768, 32768, 32768 and then 1696; a
  // result of 0 tells libcurl the body has ended.
  size_t want = static_cast<size_t>(
      std::min<uint64_t>({uint64_t{size} * count, ex.pieceLimit, ex.remaining}));
  if (want == 0) return 0;
  size_t got = 0;
  try {
    got = ex.in->Read(buffer, want);
  } catch (...) {
    ex.error = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
  // The announced length can no longer be met, so the transfer is aborted instead of sending a
  // short body.
  if (got == 0) {
    ex.emptyPiece = true;
    return CURL_READFUNC_ABORT;
  }
  // Guards against a stream that reports more bytes than were asked for.
  got = std::min(got, want);
  ex.remaining -= got;
  if (ex.tracing) ex.requestBody.append(buffer, got);
  return got;
}

// libcurl rewinds the body when it has to send the request again (a kept
// connection the server had closed, an authentication round).
int OnSeek(void* data, curl_off_t offset, int origin) {
  auto& ex = *static_cast<Exchange*>(data);
  // Only absolute positions inside the body are possible. Any other request gets CANTSEEK, which
  // leaves the choice to libcurl.
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > ex.size)
    return CURL_SEEKFUNC_CANTSEEK;
  try {
    ex.in->SetPosition(static_cast<uint64_t>(offset));
  } catch (...) {
    ex.error = std::current_exception();
    return CURL_SEEKFUNC_FAIL;
  }
  // After a rewind to 0 of a 50000-byte body, remaining is 50000 again and the traced body is
  // emptied, so resent bytes are not counted twice.
  ex.remaining = ex.size - static_cast<uint64_t>(offset);
  if (ex.tracing) ex.requestBody.resize(static_cast<size_t>(offset));
  return CURL_SEEKFUNC_OK;
}

size_t OnHeader(char* buffer, size_t size, size_t count, void* data) {
  auto& ex = *static_cast<Exchange*>(data);
  size_t n = size * count;
  std::string_view line(buffer, n);
  // Every header line counts as movement for the idle measurement.
  ex.lastMove = Clock::now();
  // Each status line starts a new head. A previous head that never got its blank line is still
  // handed to the trace here.
  if (line.starts_with("HTTP/")) {
    if (ex.tracing && !ex.head.empty() && !ex.headDone) ex.responseHeads.push_back(ex.head);
    std::string_view status = TrimLine(line);
    ex.head.assign(status);
    ex.headDone = false;
    ex.reason.clear();
    ex.contentType.clear();
    ex.haveContentType = false;
    size_t sp1 = status.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : status.find(' ', sp1 + 1);
    // The reason is everything after the second space: "HTTP/1.1 404 Not Found" gives "Not Found",
    // and "HTTP/1.1 200" gives none.
    if (sp2 != std::string_view::npos) ex.reason.assign(status.substr(sp2 + 1));
    return n;
  }
  std::string_view text = TrimLine(line);
  // The blank line closes the head, which is traced once.
  if (text.empty()) {
    if (ex.tracing && !ex.headDone) ex.responseHeads.push_back(ex.head);
    ex.headDone = true;
    return n;
  }
  // The head is kept as trimmed lines joined by CRLF for the trace.
  ex.head += "\r\n";
  ex.head.append(text);
  size_t colon = text.find(':');
  // The first Content-Type of the current head wins; a new status line clears it.
  if (!ex.haveContentType && colon != std::string_view::npos) {
    std::string_view name = text.substr(0, colon);
    if (name.size() == 12 && strncasecmp(name.data(), "Content-Type", 12) == 0) {
      ex.contentType.assign(TrimLine(text.substr(colon + 1)));
      ex.haveContentType = true;
    }
  }
  return n;
}

size_t OnWrite(char* buffer, size_t size, size_t count, void* data) {
  auto& ex = *static_cast<Exchange*>(data);
  size_t n = size * count;
  ex.lastMove = Clock::now();
  // The status is judged before any of the body is taken (answers that are
  // followed never get here).
  if (!ex.statusChecked) {
    ex.statusChecked = true;
    long code = 0;
    curl_easy_getinfo(ex.easy, CURLINFO_RESPONSE_CODE, &code);
    // Returning less than n makes libcurl stop with a write error. Run tests refusedStatus before
    // the libcurl code, so the status message wins.
    if (IsRefusedStatus(code)) {
      ex.refusedStatus = code;
      return 0;
    }
    // A large announced body goes into one allocation; a lying length costs
    // at most address space, and only up to a bound.
    curl_off_t announced = -1;
    curl_easy_getinfo(ex.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // Only for memory streams. The reservation is the current size plus the announced length,
    // capped at 1 GiB: 5000 announced into an empty stream reserves 5000.
    if (auto* mem = dynamic_cast<soap::TMemoryStream*>(ex.out); mem && announced > 0) {
      constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;
      mem->Reserve(mem->Size() + static_cast<size_t>(std::min(announced, kMaxReserve)));
    }
  }
  try {
    // A failing stream is kept as the error, and returning 0 aborts the transfer.
    ex.out->Write(buffer, n);
  } catch (...) {
    ex.error = std::current_exception();
    return 0;
  }
  if (ex.tracing) ex.responseBody.append(buffer, n);
  return n;
}

// libcurl also calls this while nothing moves, which is what makes the idle test possible. Any
// change of either counter counts as movement.
int OnProgress(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& ex = *static_cast<Exchange*>(data);
  if (!ex.started) return 0;  // the connect time-out governs until then
  auto now = Clock::now();
  if (dlnow != ex.dlnow || ulnow != ex.ulnow) {
    ex.dlnow = dlnow;
    ex.ulnow = ulnow;
    ex.lastMove = now;
    return 0;
  }
  // A POST that has not sent all its bytes waits under the send limit; anything else, including
  // every GET, waits under the receive limit. If 20000 of 50000 bytes stay sent for 60000 ms with
  // SendTimeout 0, the result is a send time-out.
  bool sending = ex.verb == Verb::Post && static_cast<uint64_t>(ulnow) < ex.size;
  int limit = sending ? ex.sendIdleMs : ex.receiveIdleMs;
  if (now - ex.lastMove >= std::chrono::milliseconds(limit)) {
    ex.expired = sending ? Wait::Send : Wait::Receive;
    // A non-zero result aborts the transfer, and Run then reads expired.
    return 1;
  }
  return 0;
}

// libcurl calls this once the connection is set up and before the request goes out, also on a kept
// connection; idle measurement starts here.
int OnConnectionReady(void* data, char*, char*, int, int) {
  auto& ex = *static_cast<Exchange*>(data);
  ex.started = true;
  ex.lastMove = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int OnDebug(CURL*, curl_infotype type, char* text, size_t size, void* data) {
  auto& ex = *static_cast<Exchange*>(data);
  // Only the outgoing heads are taken, one per round, with credentials masked and trailing CRLFs
  // removed.
  if (type == CURLINFO_HEADER_OUT) {
    std::string_view head(text, size);
    while (head.ends_with("\r\n")) head.remove_suffix(2);
    ex.requestHeads.push_back(HideCredentials(head));
  }
  return 0;
}

// Only an out-of-memory code becomes an exception; the other codes are not acted on.
void CheckCurl(CURLcode rc) {
  if (rc == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
}

}  // namespace

struct THTTPReqResp::Impl {
  // The header lines the options point to; declared first so that they outlive the handle.
  SlistPtr headers;
  // Null before the first Run and after Disconnect. Dropping the handle also closes the connection
  // it keeps.
  std::unique_ptr<CURL, EasyDeleter> easy;
  // libcurl's form of the endpoint: without credentials or fragment.
  std::string curlUrl;
  // Set after each Run from whether libcurl still holds an open socket.
  bool connected = false;
  // The request body's bytes; kept to spare an allocation per call.
  std::string body;

  // Throws ESOAPHTTPException with message 1.
  [[noreturn]] void Transport(const THTTPReqResp& node, const std::string& text) const {
    // The message repeats the URL and the SOAPAction as Configure sends them. An empty action
    // shows as "" unless soNoValueForEmptySOAPAction is set, and control characters become "?" so
    // that the message stays on one line.
    std::string action = node.SoapAction;
    if (action.empty() && !node.InvokeOptions.Contains(soNoValueForEmptySOAPAction))
      action = "\"\"";
    std::replace_if(
        action.begin(), action.end(),
        [](char c) {
          return HasControlCharacter({&c, 1});
        },
        '?');
    throw ESOAPHTTPException(OneLine(text) + " - URL:" + node.url_ + " - SOAPAction:" + action);
  }

  void Run(THTTPReqResp& node, Exchange& ex);

 private:
  void Configure(const THTTPReqResp& node, const Exchange& ex);

  // What the options in place were made from.
  struct Settings {
    // 0 is a GET, 1 a POST sent from memory and 2 a streamed POST. Their option sets differ, so a
    // change of kind sets the options again.
    int kind = -1;  // -1: none in place
    bool tracing = false;
    std::string url, agent, userName, password, proxy, proxyByPass, caFile, action;
    uint32_t options = 0;
    bool utf8 = false;
    int connectTimeout = 0;

    static int KindOf(const Exchange& ex) {
      // With a limit of 32768, a body of 1000 bytes gives 1 and one of 40000 gives 2.
      return ex.verb == Verb::Get ? 0 : ex.size <= ex.pieceLimit ? 1 : 2;
    }
    // It has to compare every node value that Configure reads. A value added to Configure but
    // missing here or in Take would leave old options in place after a change. The idle limits are
    // read per call and are not part of it.
    bool Matches(const THTTPReqResp& node, const Exchange& ex, const std::string& curlUrl) const {
      return kind == KindOf(ex) && tracing == ex.tracing && url == curlUrl && agent == node.Agent &&
             userName == node.UserName && password == node.Password && proxy == node.Proxy &&
             proxyByPass == node.ProxyByPass && caFile == node.TrustedCAFile &&
             action == node.SoapAction && options == node.InvokeOptions.Bits() &&
             utf8 == node.UseUTF8InHeader && connectTimeout == node.ConnectTimeout;
    }
    void Take(const THTTPReqResp& node, const Exchange& ex, const std::string& curlUrl) {
      *this = {KindOf(ex),
               ex.tracing,
               curlUrl,
               node.Agent,
               node.UserName,
               node.Password,
               node.Proxy,
               node.ProxyByPass,
               node.TrustedCAFile,
               node.SoapAction,
               node.InvokeOptions.Bits(),
               node.UseUTF8InHeader,
               node.ConnectTimeout};
    }
  } inPlace;
};

THTTPReqResp::THTTPReqResp() : impl_(std::make_unique<Impl>()) {
  // The global set-up has to come before any easy handle is made.
  GlobalInit();
}

THTTPReqResp::~THTTPReqResp() = default;

void THTTPReqResp::ParseEndpoint(const std::string& url) {
  // An empty URL clears every part, leaving nothing to send to.
  if (url.empty()) {
    url_.clear();
    scheme_ = TURLScheme::None;
    host_.clear();
    port_ = 0;
    target_.clear();
    impl_->curlUrl.clear();
    return;
  }
  // A refused URL stays as the endpoint text, without parts, so that what was
  // given is what the configuration shows; nothing can be sent to it.
  auto invalid = [this, &url]() {
    // It returns the exception so that call sites write "throw invalid()". The parts are cleared
    // first and the text is kept.
    ParseEndpoint({});
    url_ = url;
    return ESOAPHTTPException("Invalid url '" + url +
                              "' - only supports 'http' and 'https' schemes");
  };
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // CURLU_NON_SUPPORT_SCHEME lets libcurl accept any scheme, so the test below can name the wrong
  // one. PATH_AS_IS keeps dot segments in the path.
  if (!parsed) throw std::bad_alloc();
  // No scheme is guessed: a URL without one is refused like a wrong one.
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                   CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    throw invalid();
  std::string scheme = UrlPart(parsed.get(), CURLUPART_SCHEME, 0);
  TURLScheme kind;
  if (scheme == "http")
    kind = TURLScheme::HTTP;
  else if (scheme == "https")
    kind = TURLScheme::HTTPS;
  else
    throw invalid();
  std::string host = UrlPart(parsed.get(), CURLUPART_HOST, 0);
  // host_ keeps an IPv6 address without its brackets.
  if (host.size() > 1 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // CURLU_DEFAULT_PORT gives the scheme's port, 80 or 443, when the URL names none.
  std::string port = UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  bool hasQuery = false;
  std::string target = UrlPart(parsed.get(), CURLUPART_PATH, 0);
  std::string query = UrlPart(parsed.get(), CURLUPART_QUERY, 0, &hasQuery);
  // The target is the path, plus "?" and the query when the URL has one.
  if (hasQuery) target += "?" + query;
  // Credentials written into the URL are not used: libcurl would send them.
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
  std::string curlUrl = UrlPart(parsed.get(), CURLUPART_URL, 0);
  // Nothing is stored until every check has passed.
  if (host.empty() || curlUrl.empty()) throw invalid();

  url_ = url;
  scheme_ = kind;
  host_ = std::move(host);
  port_ = static_cast<uint16_t>(std::stoul(port));
  target_ = std::move(target);
  impl_->curlUrl = std::move(curlUrl);
}

void THTTPReqResp::SetEndpoint(const std::string& url) {
  ParseEndpoint(url);
  // An empty URL clears the explicit mark. Disconnecting makes the next call start with a new
  // handle and new options.
  explicit_ = !url.empty();
  Disconnect();
}

void THTTPReqResp::AssignEndpoint(const std::string& url) {
  // Every call assigns the same address from the description: a text that
  // was parsed successfully last time gives the same parts again.
  if (!url.empty() && url == url_ && scheme_ != TURLScheme::None) return;
  ParseEndpoint(url);
}

bool THTTPReqResp::Connected() const {
  return impl_->connected;
}

void THTTPReqResp::Disconnect() {
  // The next Run makes a new handle, so both the connection and the options are made again.
  impl_->easy.reset();
  impl_->connected = false;
}

void THTTPReqResp::Impl::Configure(const THTTPReqResp& node, const Exchange& ex) {
  CURL* h = easy.get();
  // Options start from libcurl's defaults; the open connection stays.
  curl_easy_reset(h);
  // The old list is freed only after the reset, when libcurl no longer points to it.
  headers.reset();
  if (ex.verb == Verb::Post) {
    // SoapAction "urn:Get" is sent as SOAPAction: "urn:Get".
    if (!node.InvokeOptions.Contains(soNoSOAPActionHeader)) {
      if (!node.SoapAction.empty())
        Append(headers, ("SOAPAction: \"" + node.SoapAction + "\"").c_str());
      else if (node.InvokeOptions.Contains(soNoValueForEmptySOAPAction))
        Append(headers, "SOAPAction;");  // libcurl's form of a header with no value
      else
        Append(headers, "SOAPAction: \"\"");
    }
    Append(headers, node.UseUTF8InHeader ? "Content-Type: text/xml; charset=\"utf-8\""
                                         : "Content-Type: text/xml");
    // Not ours: libcurl's Accept, and the Expect that would wait for an interim answer.
    Append(headers, "Accept:");
    Append(headers, "Expect:");
  } else {
    Append(headers, "Accept: */*");
  }

  // libcurl copies the URL text, so failing to copy it is the one case checked here.
  CheckCurl(curl_easy_setopt(h, CURLOPT_URL, curlUrl.c_str()));
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // Time-outs must not use signals, which do not fit a program with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (!node.Agent.empty()) CheckCurl(curl_easy_setopt(h, CURLOPT_USERAGENT, node.Agent.c_str()));
  if (!node.UserName.empty() || !node.Password.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, node.UserName.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, node.Password.c_str());
    // CURLAUTH_ANY lets libcurl take the scheme the server offers, which can need a second round;
    // that round is where OnSeek rewinds the body.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }
  if (!node.Proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, node.Proxy.c_str());
    // The bypass list applies only when a proxy is set.
    curl_easy_setopt(h, CURLOPT_NOPROXY, NoProxyList(node.ProxyByPass).c_str());
  }
  if (!node.TrustedCAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, node.TrustedCAFile.c_str());
  if (node.InvokeOptions.Contains(soIgnoreInvalidCerts)) {
    // The host name is not checked and dates are ignored. Peer verification keeps libcurl's
    // default, so the chain is still checked.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, IgnoreCertificateDates);
  }
  curl_easy_setopt(
      h, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(node.ConnectTimeout > 0 ? node.ConnectTimeout : kDefaultConnectMs));
  // Progress calls must stay on: they carry the idle measurement.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, OnConnectionReady);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
  if (ex.tracing) {
    // Verbose output is needed for OnDebug to receive the outgoing heads.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, OnDebug);
  }
  if (ex.verb == Verb::Post) {
    // Never chunked: the length is always announced.
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Bodies up to the limit are given through POSTFIELDS by Run on every call.
    if (ex.size > ex.pieceLimit) {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
      curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, OnSeek);
    }
  } else {
    // The GET follows redirects like the platform's client; the POST follows
    // none, as following would turn it into a GET.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The connection is closed after a GET instead of being kept.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  }
}

void THTTPReqResp::Impl::Run(THTTPReqResp& node, Exchange& ex) {
  // Checked before anything is sent, and only when the header goes out, since such a value would
  // break the header line.
  if (ex.verb == Verb::Post && !node.InvokeOptions.Contains(soNoSOAPActionHeader) &&
      HasControlCharacter(node.SoapAction))
    Transport(node, "The SOAP action contains a control character");
  if (!easy) {
    easy.reset(curl_easy_init());
    if (!easy) throw std::bad_alloc();
    // A new handle has libcurl's defaults, so nothing may count as configured.
    inPlace = {};
  }
  CURL* h = easy.get();
  ex.easy = h;
  // Tracing depends on whether a sink is set. A change of it sets the options again, because
  // VERBOSE and the debug callback depend on it.
  ex.tracing = Trace != nullptr;
  // 0 or less falls back to 60000 ms for each direction.
  ex.sendIdleMs = node.SendTimeout > 0 ? node.SendTimeout : kDefaultIdleMs;
  ex.receiveIdleMs = node.ReceiveTimeout > 0 ? node.ReceiveTimeout : kDefaultIdleMs;
  // Calls in a row with the same settings keep the options of the first.
  if (!inPlace.Matches(node, ex, curlUrl)) {
    // Cleared first so that if Configure throws, the next call configures again instead of
    // matching stale settings.
    inPlace = {};
    Configure(node, ex);
    inPlace.Take(node, ex, curlUrl);
  }
  // The Exchange is new on each call, so the data pointers and the error buffer are set every
  // time, even when the options are kept.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ex.errorText);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  if (ex.tracing) curl_easy_setopt(h, CURLOPT_DEBUGDATA, &ex);
  if (ex.verb == Verb::Post) {
    // The length is always announced, so the body is never chunked.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.size));
    if (ex.size <= ex.pieceLimit) {
      // libcurl does not copy the body; impl_->body outlives the transfer.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, ex.whole->data());
    } else {
      curl_easy_setopt(h, CURLOPT_READDATA, &ex);
      curl_easy_setopt(h, CURLOPT_SEEKDATA, &ex);
    }
  }

  CURLcode rc = curl_easy_perform(h);
  // The buffer lives in the Exchange, which ends with this call.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  // Rounds are paired by index, and only the last round gets the bodies. Two request heads and two
  // response heads from an authentication round give a first round of heads alone and a second one
  // with the bodies.
  if (ex.tracing) {
    if (!ex.head.empty() && !ex.headDone) ex.responseHeads.push_back(ex.head);
    if (ex.whole) ex.requestBody = *ex.whole;
    size_t rounds = std::max(ex.requestHeads.size(), ex.responseHeads.size());
    for (size_t i = 0; i < rounds; ++i) {
      bool last = i + 1 == rounds;
      if (TraceSink* sink = Trace; sink && i < ex.requestHeads.size())
        sink->OnRequest(ex.requestHeads[i], last ? ex.requestBody : std::string());
      if (TraceSink* sink = Trace; sink && i < ex.responseHeads.size())
        sink->OnResponse(ex.responseHeads[i], last ? ex.responseBody : std::string());
    }
  }

  // The order decides the message: a callback's exception, then a refused status, then a short
  // body, then libcurl's own failure.
  if (ex.error) std::rethrow_exception(ex.error);
  auto refused = [&](long status) {
    return ESOAPHTTPException(ex.reason + " (" + std::to_string(status) + ") - '" + node.url_ + "'",
                              static_cast<int>(status));
  };
  if (ex.refusedStatus != 0) throw refused(ex.refusedStatus);
  if (ex.emptyPiece) throw ESOAPHTTPException("Invalid HTTP Request: Length is 0");
  if (rc != CURLE_OK) {
    // Idle expiries come first, so the message names the wait that ran out.
    if (ex.expired == Wait::Send)
      Transport(node, "Send time-out: nothing could be sent for " + std::to_string(ex.sendIdleMs) +
                          " ms");
    if (ex.expired == Wait::Receive)
      Transport(node, "Receive time-out: nothing was received for " +
                          std::to_string(ex.receiveIdleMs) + " ms");
    // No overall time limit is set, so a time-out without an idle expiry comes from the connect
    // limit.
    if (rc == CURLE_OPERATION_TIMEDOUT)
      Transport(node, "Connect time-out: no connection within " +
                          std::to_string(node.ConnectTimeout > 0 ? node.ConnectTimeout
                                                                 : kDefaultConnectMs) +
                          " ms");
    // libcurl's detailed text is used when it wrote one, otherwise its generic text for the code.
    Transport(node, ex.errorText[0] ? ex.errorText : curl_easy_strerror(rc));
  }
  // libcurl takes an answer cut off inside its head for a complete one.
  if (!ex.headDone) Transport(node, "Connection closed before the answer's head was complete");
  // An answer without a body never reached the status test of the body's first bytes.
  long status = 0;
  // A 404 with an empty body reaches this test.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (IsRefusedStatus(status)) throw refused(status);

  // The content type is kept for GET too, but the text types are refused only for a POST.
  node.contentType_ = ex.contentType;
  node.mimeBoundary_ = MimeBoundaryOf(ex.contentType);
  if (ex.verb == Verb::Post && IsRefusedContentType(ex.contentType))
    throw ESOAPHTTPException("Received content of invalid Content-Type setting: " + ex.contentType +
                             " - SOAP expects \"text/xml\"");
  curl_socket_t socket = CURL_SOCKET_BAD;
  curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &socket);
  // CURL_SOCKET_BAD means libcurl did not keep the connection open.
  connected = socket != CURL_SOCKET_BAD;
}

void THTTPReqResp::PostRequest(TStream& request, TStream& response) {
  try {
    Exchange ex;
    ex.verb = Verb::Post;
    ex.out = &response;
    ex.in = &request;
    // A MaxSinglePostSize of 0 or less means 32768.
    ex.pieceLimit = MaxSinglePostSize > 0 ? MaxSinglePostSize : 32768;
    // The stream is rewound before its size is taken, and is read from the start.
    request.SetPosition(0);
    ex.size = request.Size();
    ex.remaining = ex.size;
    if (ex.size <= ex.pieceLimit) {
      // Up to the limit the body goes over in one piece, read in one go.
      std::string& body = impl_->body;
      body.resize(static_cast<size_t>(ex.size));
      size_t got = 0;
      // Read can return fewer bytes than asked for, so it loops until the body is complete.
      while (got < body.size()) {
        size_t n = request.Read(body.data() + got, body.size() - got);
        // A stream that ends before its announced size cannot be sent.
        if (n == 0) throw ESOAPHTTPException("Invalid HTTP Request: Length is 0");
        got += n;
      }
      ex.whole = &body;
    }
    impl_->Run(*this, ex);
  } catch (...) {
    // After any failure the handle and its connection are dropped, so the next call starts fresh.
    Disconnect();
    throw;
  }
}

void THTTPReqResp::FetchDocument(TStream& out) {
  // A failing ParseEndpoint keeps the text, so a refused URL gets past this test and fails in
  // libcurl.
  if (url_.empty()) throw ESOAPHTTPException("No URL was specified for 'GET'");
  try {
    Exchange ex;
    ex.verb = Verb::Get;
    ex.out = &out;
    impl_->Run(*this, ex);
  } catch (...) {
    Disconnect();
    throw;
  }
  // A fetch keeps no connection, even when it succeeds.
  Disconnect();
}

TStreamLoader::TStreamLoader() : node_(std::make_unique<THTTPReqResp>()) {}

void TStreamLoader::LoadDocument(const std::string& location, TStream& out) {
  // Every byte up to and including space counts as blank at either end, so " file.wsdl\n" becomes
  // "file.wsdl".
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  auto first = std::find_if_not(location.begin(), location.end(), blank);
  auto last = std::find_if_not(location.rbegin(), location.rend(), blank).base();
  // An all-blank location gives an empty path, which open refuses.
  std::string where = first < last ? std::string(first, last) : std::string();

  auto startsWith = [&where](std::string_view prefix) {
    return where.size() >= prefix.size() &&
           strncasecmp(where.c_str(), prefix.data(), prefix.size()) == 0;
  };
  if (startsWith("http://") || startsWith("https://")) {
    // Credentials and proxy are copied on every load; SetEndpoint also drops any earlier
    // connection.
    node_->SetEndpoint(where);
    node_->UserName = userName_;
    node_->Password = password_;
    node_->Proxy = proxy_;
    // A Timeout of 0 leaves the node's time-outs as they are, which fall back to the defaults when
    // they are 0.
    if (Timeout != 0) {
      node_->ConnectTimeout = Timeout;
      node_->SendTimeout = Timeout;
      node_->ReceiveTimeout = Timeout;
    }
    node_->FetchDocument(out);
    return;
  }

  int fd = ::open(where.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Exception("Cannot open file \"" + where + "\". " + std::strerror(errno));
  // Closes the file on every way out, including the throws below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Opening a directory read-only can succeed, so it is refused here with the directory error
  // text.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
    throw Exception("Cannot open file \"" + where + "\". " + std::strerror(EISDIR));
  std::vector<char> buffer(65536);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read cut short by a signal is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Exception("Cannot read file \"" + where + "\". " + std::strerror(errno));
    if (n == 0) break;
    // The file goes out in pieces of at most 64 KiB.
    out.Write(buffer.data(), static_cast<size_t>(n));
  }
}

}  // namespace soap
