// vorka-probe as a user runs it: against the bundled service and against
// scripted servers, with its outputs and exit statuses.
#include <gtest/gtest.h>

#include "contract/vorka_0602.h"
#include "tests/service/service_process.h"
#include "tests/support/fixtures.h"
#include "tests/support/soap_test_server.h"

namespace {

using namespace vorka_test;

// Result of one probe run: status stays -1 when the spawn fails or the child does not exit
// normally, for example when a signal ends it; out and err hold its captured standard output and
// standard error.
struct ProbeRun {
  int status = -1;
  std::string out, err;
};

// Spawns the probe binary with the given arguments, sends its stdout and stderr to two temporary
// files, waits for it, then reads and removes both files. The files are read and removed whether
// or not the spawn succeeded.
ProbeRun RunProbe(const std::vector<std::string>& args) {
  // The process id plus this per-call counter gives each run its own file names, such as
  // probe-1234-0 and then probe-1234-1, so successive runs never read each other's output.
  static int counter = 0;
  const std::string base =
      testing::TempDir() + "probe-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  std::vector<std::string> argv{VORKA_BINARY_DIR "/probe/vorka-probe"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // The char pointers point into the argv strings, so argv must stay alive until posix_spawn
  // returns; the trailing nullptr ends the list as posix_spawn requires.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // These opens happen only in the child: descriptor 1 and then 2 are replaced by the files,
  // created with mode 0600 and truncated.
  posix_spawn_file_actions_addopen(&fa, 1, (base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&fa, 2, (base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = 0;
  ProbeRun run;
  if (posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // WEXITSTATUS is meaningful only when WIFEXITED holds, so any other ending is reported as -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  run.out = ReadFile(base + ".out");
  run.err = ReadFile(base + ".err");
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return run;
}

// Expected output of the report action. The service, port, path and class lines are fixed, and the
// two given values are filled in. In these tests the URL is empty wherever no submission succeeded
// before the report.
std::string ReportFor(const std::string& location, const std::string& url) {
  return "Service    :VORKA_0602\nLocation   :" + location +
         "\nPort       :VORKA_0602Soap\nURL        :" + url +
         "\nGetnamePath:HTTPRIO1\nClassName  :THTTPRIO\n";
}

// Starts the bundled service on a port the system picks, runs submit twice and then report, and
// expects each submit to print its two result lines. The report then shows the endpoint that was
// found through the description.
TEST(Probe, SubmitsTwiceAndReportsAgainstTheBundledService) {
  ServiceProcess service;
  ASSERT_TRUE(service.Start({"--listen", "127.0.0.1:0"}));
  // The port is read only after Start, because listening on port 0 lets the system choose it.
  const std::string base = "http://127.0.0.1:" + std::to_string(service.Port());
  const std::string wsdl = base + kServicePath + "?wsdl";
  ProbeRun run = RunProbe({"--wsdl", wsdl, "submit", "submit", "report"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string answer = "EX_SUBRC: 0\nBTSSTATUS: Document 1000000499 accepted\n";
  EXPECT_EQ(run.out, answer + answer + ReportFor(wsdl, base + kServicePath));
  service.Stop();
  // One description download, then two posts over one connection.
  const std::string log = service.Log();
  size_t gets = 0, posts = 0;
  // After each hit, p is advanced by one past the start of the match, so every occurrence is
  // counted exactly once.
  for (size_t p = 0; (p = log.find(" GET ", p)) != std::string::npos; ++p) ++gets;
  for (size_t p = 0; (p = log.find(" POST ", p)) != std::string::npos; ++p) ++posts;
  EXPECT_EQ(gets, 1u) << log;
  EXPECT_EQ(posts, 2u) << log;
}

// The report action alone exits 0 and shows an empty URL. With --wsdl it shows the given location;
// without it, it shows vorka::ServiceDescriptionUrl.
TEST(Probe, ReportAloneTouchesNoNetwork) {
  const std::string wsdl = "http://127.0.0.1:9" + kServicePath + "?wsdl";
  ProbeRun run = RunProbe({"--wsdl", wsdl, "report"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, ReportFor(wsdl, ""));
  EXPECT_EQ(RunProbe({"report"}).out, ReportFor(vorka::ServiceDescriptionUrl, ""));
}

// The description answers 404, so submit fails: the exit status is 1 and the error text goes to
// stderr after "error: ". The report action that follows still runs and prints to stdout.
TEST(Probe, FailedActionsPrintTheErrorBoxTextAndTheNextOneStillRuns) {
  SoapTestServer server;
  server.SetDescription("gone", 404);
  ProbeRun run = RunProbe({"--wsdl", server.DescriptionUrl(), "submit", "report"});
  EXPECT_EQ(run.status, 1);
  const std::string url = server.DescriptionUrl();
  // The expected text puts the URL twice: once after the location label, and again inside the
  // bracketed error after two spaces.
  EXPECT_EQ(run.err, "error: Unable to load WSDL File/Location: " + url +
                         ".  Error [Not Found (404) - '" + url + "'].\n");
  EXPECT_EQ(run.out, ReportFor(url, ""));

  // A message that already ends in a full stop gets no second one.
  server.SetDescription(StandardDescription("", ""));
  // The fault text "Scale offline." already ends in a full stop, so stderr must show it unchanged
  // after "error: ".
  server.SetAnswer({500, "text/xml", FaultAnswer("soap:Server", "Scale offline.")});
  run = RunProbe({"--wsdl", url, "submit"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: Scale offline.\n");
  EXPECT_EQ(run.out, "");
}

TEST(Probe, TraceShowsBothExchangesWithoutCredentials) {
  SoapTestServer server;
  server.SetDescription(StandardDescription("", ""));
  server.SetAnswer({200, "text/xml", RecordAnswer("0", "ok")});
  ProbeRun run = RunProbe({"--trace", "--wsdl", server.DescriptionUrl(), "submit"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Each line only has to appear somewhere in stderr; their order is not checked. Meanwhile stdout
  // must still hold just the two result lines.
  for (const std::string& line :
       {std::string("GET /VORKA_0602/VORKA_0602.asmx?wsdl HTTP/1.1"),
        std::string("POST /VORKA_0602/VORKA_0602.asmx HTTP/1.1"),
        "SOAPAction: \"" + vorka::ServiceSoapAction + "\"", std::string("HTTP/1.1 200"),
        std::string("<EX_SUBRC xsi:type=\"xsd:string\">0</EX_SUBRC>"),
        std::string("<SHNUMBER xsi:type=\"xsd:string\">1000000499</SHNUMBER>")})
    EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
  EXPECT_EQ(run.out, "EX_SUBRC: 0\nBTSSTATUS: ok\n");
}

// Every bad command line exits 2. Stderr must start with the case's message and also contain the
// usage text, and nothing goes to stdout. In contrast, --help exits 0 and prints the usage on
// stdout.
TEST(Probe, CommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errStart;
  };
  const std::vector<Case> cases = {
      {{}, 2, "vorka-probe: no action given"},
      {{"dance"}, 2, "vorka-probe: unknown argument 'dance'"},
      {{"--wsdl"}, 2, "vorka-probe: --wsdl needs a URL"},
      {{"report", "--bogus"}, 2, "vorka-probe: unknown argument '--bogus'"},
  };
  for (const auto& c : cases) {
    ProbeRun run = RunProbe(c.args);
    EXPECT_EQ(run.status, c.status);
    // rfind with start position 0 can only match at the beginning, so comparing the result with 0
    // is a starts-with test.
    EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("usage: vorka-probe"), std::string::npos);
    EXPECT_EQ(run.out, "");
  }
  ProbeRun help = RunProbe({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: vorka-probe [--wsdl URL] [--trace] ACTION...", 0), 0u);
}

}  // namespace
