// Hostile answers: nothing outside the answer is ever read, entity expansion
// stays bounded, and a very large field is still read whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/soap/reader_outcome.h"

namespace {

using namespace reader_test;

// Opening of every answer up to the return element; fields go between this and kEnvelopeEnd. Its
// first 40 characters are the source text expected when a parse error is reported on its line.
const std::string kEnvelopeStart =
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<SOAP-ENV:Body><NS1:SubmitDocument_0602Response xmlns:NS1=\"urn:w\"><return>";
const std::string kEnvelopeEnd =
    "</return></NS1:SubmitDocument_0602Response></SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::string Answer(const std::string& doctype, const std::string& fields) {
  return "<?xml version=\"1.0\"?>\n" + doctype + "\n" + kEnvelopeStart + fields + kEnvelopeEnd;
}

// A file only this test owns, watched for any open or read.
class WatchedFile {
 public:
  // Creates a private directory and file, then a non-blocking inotify watch for opens and reads of
  // that file only, so Touched can drain events without waiting.
  WatchedFile() {
    char tmpl[] = "/tmp/reader_security_XXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/secret.txt";
    std::ofstream(path_) << "LEAKED-SECRET";
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    watch_ = inotify_add_watch(fd_, path_.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~WatchedFile() {
    close(fd_);
    std::filesystem::remove_all(dir_);
  }
  // Tests check this before relying on Touched, since a failed init or watch leaves a negative
  // descriptor.
  bool Ready() const { return fd_ >= 0 && watch_ >= 0; }
  std::string Url() const { return "file://" + path_; }
  const std::string& Path() const { return path_; }
  // Whether anything opened or read the file since the last call.
  bool Touched() {
    // Aligned for inotify_event so the kernel's event records fit the buffer's layout.
    alignas(inotify_event) char buf[4096];
    bool any = false;
    while (read(fd_, buf, sizeof buf) > 0) any = true;
    return any;
  }

 private:
  std::string dir_, path_;
  int fd_ = -1;
  int watch_ = -1;
};

// A loopback listener that counts connections and closes each at once, so a
// fetch that should never happen fails fast instead of hanging.
class CountingListener {
 public:
  // Binds loopback port 0 so the system picks a free port, read back with getsockname; port_ stays
  // 0 if any step fails, which the test asserts against.
  CountingListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      port_ = ntohs(addr.sin_port);
    // Polls with a 20 ms timeout so the thread sees stop_ soon after it is set; each accepted
    // connection is counted before it is closed.
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
          int c = accept(fd_, nullptr, nullptr);
          if (c >= 0) {
            ++connections_;
            close(c);
          }
        }
      }
    });
  }
  ~CountingListener() {
    // stop_ must be set before join or the loop never ends; the socket is closed only after the
    // thread has stopped polling it.
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int Port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int Connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Both are atomic because the test thread writes stop_ and reads connections_ while the listener
  // thread does the reverse.
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// After each row the file must not have been opened or read; the connection count is checked once,
// after all rows.
TEST(ReaderSecurity, NothingOutsideTheAnswerIsRead) {
  WatchedFile file;
  ASSERT_TRUE(file.Ready());
  CountingListener net;
  ASSERT_NE(net.Port(), 0);
  const std::string ok = "<EX_SUBRC>0</EX_SUBRC><BTSSTATUS>OK</BTSSTATUS>";

  struct Case {
    std::string what, answer;
    Outcome expected;
  };
  const Case cases[] = {
      {"external entity, file",
       Answer("<!DOCTYPE SOAP-ENV:Envelope [<!ENTITY ext SYSTEM \"" + file.Url() + "\">]>",
              "<EX_SUBRC>&ext;</EX_SUBRC>"),
       Rec(u"&ext;", u"")},
      {"external entity, network",
       Answer("<!DOCTYPE SOAP-ENV:Envelope [<!ENTITY ext SYSTEM \"" + net.Url("/e") + "\">]>",
              "<EX_SUBRC>&ext;</EX_SUBRC>"),
       Rec(u"&ext;", u"")},
      {"external DTD, file",
       Answer("<!DOCTYPE SOAP-ENV:Envelope SYSTEM \"" + file.Url() + "\">", ok), Rec(u"0", u"OK")},
      {"external DTD by public id, network",
       Answer("<!DOCTYPE SOAP-ENV:Envelope PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"" +
                  net.Url("/d.dtd") + "\">",
              ok),
       Rec(u"0", u"OK")},
      {"external parameter entity, file",
       Answer("<!DOCTYPE SOAP-ENV:Envelope [<!ENTITY % p SYSTEM \"" + file.Url() + "\"> %p;]>", ok),
       Rec(u"0", u"OK")},
      {"external parameter entity, network",
       Answer("<!DOCTYPE SOAP-ENV:Envelope [<!ENTITY % p SYSTEM \"" + net.Url("/p") + "\"> %p;]>",
              ok),
       Rec(u"0", u"OK")},
      {"XInclude is not processed",
       Answer("", "<EX_SUBRC><xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"" +
                      file.Url() + "\" parse=\"text\"/></EX_SUBRC>"),
       Rec(u"<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" href=\"" +
               soap::ToUtf16(file.Url()) + u"\" parse=\"text\"/>",
           u"")},
      {"external entity in an attribute",
       Answer("<!DOCTYPE SOAP-ENV:Envelope [<!ENTITY ext SYSTEM \"" + file.Url() + "\">]>",
              "<EX_SUBRC a=\"&ext;\"/>"),
       ParseError("Attribute references external entity 'ext'\r\nLine: 3\r\n" +
                  kEnvelopeStart.substr(0, 40))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Read(c.answer), c.expected);
    EXPECT_FALSE(file.Touched());
  }
  EXPECT_EQ(net.Connections(), 0);

  // The probes themselves work: an open is seen, a connection is counted.
  std::ifstream(file.Path()).get();
  EXPECT_TRUE(file.Touched());
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(net.Port()));
  ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  char byte;
  // Zero is end of stream: the listener has accepted and closed this connection, and it increments
  // the count before closing, so the count is current here.
  EXPECT_EQ(read(s, &byte, 1), 0);  // closed by the listener once counted
  close(s);
  EXPECT_EQ(net.Connections(), 1);
}

// l0 is three characters and each of l1 to l9 holds ten references to the level below, so &l9;
// would expand to 3 × 10^9 characters.
std::string Laughs() {
  std::string dtd = "<!DOCTYPE SOAP-ENV:Envelope [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    dtd += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
    dtd += "\">";
  }
  return Answer(dtd + "]>", "<EX_SUBRC>&l9;</EX_SUBRC>");
}

// count references to an entity of size characters.
std::string QuadraticBlowup(int count, size_t size) {
  // The expanded field would be count × size characters, e.g. 20000 × 20000 = 400 million, from an
  // answer of roughly 80 KB.
  std::string refs;
  for (int i = 0; i < count; ++i) refs += "&e;";
  return Answer("<!DOCTYPE SOAP-ENV:Envelope [<!ENTITY e \"" + std::string(size, 'x') + "\">]>",
                "<EX_SUBRC>" + refs + "</EX_SUBRC>");
}

// 300 nested elements inside EX_SUBRC, more than the depth of 256 named in the expected error.
std::string DeepNesting() {
  std::string open, close;
  for (int i = 0; i < 300; ++i) {
    open += "<n>";
    close += "</n>";
  }
  return Answer("", "<EX_SUBRC>" + open + close + "</EX_SUBRC>");
}

// libxml2's limits stay in force; each of these is rejected as bad XML, not
// expanded into gigabytes. (How fast: see the reader benchmark.)
TEST(ReaderSecurity, AmplificationAndDepthAreRejected) {
  struct Case {
    const char* what;
    std::string answer;
    std::string reason;
  };
  // The two single-entity rows expect the same loop message as the billion laughs, though neither
  // has a loop.
  const Case cases[] = {
      {"billion laughs", Laughs(), "Detected an entity reference loop"},
      {"few references to a large entity", QuadraticBlowup(20000, 20000),
       "Detected an entity reference loop"},
      {"many references to a small entity", QuadraticBlowup(200000, 50),
       "Detected an entity reference loop"},
      {"deep nesting", DeepNesting(), "Excessive depth in document: 256 use XML_PARSE_HUGE option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = Read(c.answer);
    EXPECT_EQ(o.kind, Kind::DomParse);
    // Only the reason before the first CR is compared, leaving out the line and source text that
    // Message appends.
    EXPECT_EQ(o.message.substr(0, o.message.find('\r')), c.reason);
  }
}

// Just under the copy limit (10 MB, and more than ten times the answer) the
// text is all there.
TEST(ReaderSecurity, ReferencesWithinTheLimitsAreExpanded) {
  // 90000 references to a 100-character entity give 9,000,000 characters from about 270 KB of
  // references.
  Outcome o = Read(QuadraticBlowup(90000, 100));
  ASSERT_EQ(o.kind, Kind::Record);
  EXPECT_EQ(o.subrc, std::u16string(9'000'000, u'x'));
}

// Far beyond libxml2's 10 MB text node limit, in the pieces the parser
// delivers it in (line ends, entity references, non-ASCII text).
TEST(ReaderSecurity, FieldOf200MegabytesIsReadWhole) {
  // After parsing each line is 97 UTF-16 units: the two-byte UTF-8 sequence becomes one unit, the
  // reference one &, and CR LF one LF.
  const std::string line = std::string(94, 'x') + "\xC3\xA9&amp;\r\n";  // 97 characters
  const std::u16string lineText = std::u16string(94, u'x') + u"\u00e9&\n";
  // 200,000,000 / 97 = 2,061,855, plus one gives 2,061,856 lines, or 200,000,032 units, just over
  // 200 million.
  const size_t lines = 200'000'000 / lineText.size() + 1;
  std::string answer = kEnvelopeStart + "<EX_SUBRC>";
  // Reserves the whole answer, about 212 MB at 103 bytes a line, before appending.
  answer.reserve(answer.size() + lines * line.size() + 200);
  for (size_t i = 0; i < lines; ++i) answer += line;
  answer += "end</EX_SUBRC><BTSSTATUS>after</BTSSTATUS>" + kEnvelopeEnd;

  // Reading directly keeps the text in the response record; Read would copy it into an Outcome.
  soap::TMemoryStream stream(std::move(answer));
  soap::TOPToSoapDomConvert conv;
  soap::TInvContext ctx;
  soap::THeaderList headers;
  const auto& method = vorka::VORKA_0602SoapDesc().Methods[0];
  conv.ReadResponse(stream, vorka::VORKA_0602SoapDesc(), method, ctx, headers);
  auto* resp = dynamic_cast<vorka::VORKA_0602_Resp*>(ctx.Result.get());
  ASSERT_NE(resp, nullptr);
  const std::u16string& text = resp->EX_SUBRC;
  // lines × 97 plus the three characters of "end".
  ASSERT_EQ(text.size(), lines * lineText.size() + 3);
  // Samples the first, middle and last line instead of building a 200-million-unit string to
  // compare against.
  for (size_t i : {size_t{0}, lines / 2, lines - 1})
    EXPECT_EQ(text.compare(i * lineText.size(), lineText.size(), lineText), 0) << "line " << i;
  EXPECT_EQ(text.substr(text.size() - 3), u"end");
  // The field after the huge one still reads, so parsing went on past it.
  EXPECT_EQ(resp->BTSSTATUS, u"after");
}

}  // namespace
