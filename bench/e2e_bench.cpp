// End to end, side by side in one run against the bundled service:
//  1. N submissions through the whole pipeline vs a bare libcurl loop posting
//     the same bytes over one kept-alive connection;
//  2. `vorka-probe report` as a whole process vs an empty program linked with
//     the same shared libraries, with the probe's peak memory.
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "actions/actions.h"
#include "contract/vorka_0602.h"

// Declared here so that Spawn can pass the benchmark's own environment on to each child.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Binding to port 0 lets the kernel choose an unused loopback port. getsockname reads that number
// back, and the socket is then closed so the service can listen on the port.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Makes one connection attempt. The result is true once the spawned service accepts connections,
// and main polls this until then.
bool CanConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// argv[0] is used as a path, because posix_spawn does no PATH search. The pointers in args point
// into argv's strings, which outlive the call.
pid_t Spawn(const std::vector<std::string>& argv, bool quiet) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet) {
    // quiet sends the child's stdout and stderr to /dev/null, so the service's and probe's output
    // does not mix with the printed results.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  // A failed spawn returns -1 instead of a process id.
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Runs a program to its end; returns wall seconds and peak resident kB.
std::pair<double, long> RunOnce(const std::vector<std::string>& argv) {
  // The clock starts before the spawn, so the time covers creating, loading and running the
  // process.
  auto t0 = Clock::now();
  pid_t pid = Spawn(argv, true);
  int status = 0;
  rusage ru{};
  // wait4 reaps this one child and fills its resource usage; ru_maxrss is in kilobytes on Linux.
  wait4(pid, &status, 0, &ru);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // A failed exit only prints a warning, and its time is still counted.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    std::fprintf(stderr, "warning: %s exited with %d\n", argv[0].c_str(), status);
  return {secs, ru.ru_maxrss};
}

// Returns the upper middle element. With the 21 runs used below, that is index 10, the true
// median.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Drops everything except the answer code, which main checks after the warm-up.
class NullDisplay : public actions::IDisplay {
 public:
  void ClearReportLines() override {}
  void AddReportLine(const std::string&) override {}
  void SelectFirstReportLine() override {}
  void SetAnswerCode(const std::u16string& t) override { code = t; }
  void SetAnswerStatus(const std::u16string&) override {}
  std::u16string code;
};

// Returning the full byte count tells libcurl that the answer was taken, so the transfer goes on
// while the body is dropped.
size_t Discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  // VORKA_BINARY_DIR is the build directory, where the service, probe and reference programs are
  // found.
  const std::string bin = VORKA_BINARY_DIR;
  const int port = FreePort();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  pid_t service = Spawn(
      {bin + "/service/vorka-service", "--listen", "127.0.0.1:" + std::to_string(port)}, true);
  // Polls at most 100 times, 50 ms apart, about 5 seconds in all, then goes on whether or not the
  // service answered.
  for (int i = 0; i < 100 && !CanConnect(port); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // The pipeline, and a bare libcurl loop with the same bytes and headers over
  // one kept-alive connection, in alternating rounds so that neither gets the
  // quieter moments of the machine.
  soap::THTTPRIO rio;
  // The description is fetched from the bundled service, so every later call goes to the local
  // port.
  actions::ConfigureClient(rio, base + "/VORKA_0602/VORKA_0602.asmx?wsdl");
  NullDisplay display;
  actions::SubmitTestDocument(rio, display);  // warm-up: description and connection
  if (display.code != u"0")
    std::fprintf(stderr, "warning: the service did not accept the record\n");

  // The body is written once from the same test record and reused for every bare post.
  std::string body;
  {
    auto req = actions::MakeTestRequest();
    soap::TOPToSoapDomConvert conv;
    using enum soap::TSOAPConvertOption;
    conv.Options = {soSendMultiRefObj, soDontSendEmptyNodes, soUTF8EncodeXML};
    soap::TInvContext ctx;
    // Methods[0] is the contract's single operation, SubmitDocument_0602.
    ctx.Method = &vorka::VORKA_0602SoapDesc().Methods[0];
    ctx.Args = {req.get()};
    body = conv.WriteRequest(vorka::VORKA_0602SoapDesc(), 0, ctx, {})->Bytes();
  }
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  headers =
      curl_slist_append(headers, ("SOAPAction: \"" + vorka::ServiceSoapAction + "\"").c_str());
  headers = curl_slist_append(headers, "Content-Type: text/xml; charset=\"utf-8\"");
  // A header with an empty value removes libcurl's own header of that name, so no "Expect:
  // 100-continue" exchange is added.
  headers = curl_slist_append(headers, "Accept:");
  headers = curl_slist_append(headers, "Expect:");
  const std::string endpoint = base + "/VORKA_0602/VORKA_0602.asmx";
  curl_easy_setopt(curl, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "VORKA SOAP Client 1.2");
  // CURLOPT_POSTFIELDS keeps the pointer, so body must stay unchanged until the last perform.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  // This untimed first post opens the connection that the timed loops reuse.
  curl_easy_perform(curl);

  const int rounds = 10;
  double pipelineTotal = 0, bareTotal = 0;
  // Each of the 10 rounds times n/10 pipeline calls and then as many bare posts. With n = 1000,
  // that is 100 of each per round.
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < n / rounds; ++i) actions::SubmitTestDocument(rio, display);
    auto t1 = Clock::now();
    for (int i = 0; i < n / rounds; ++i) curl_easy_perform(curl);
    auto t2 = Clock::now();
    pipelineTotal += std::chrono::duration<double>(t1 - t0).count();
    bareTotal += std::chrono::duration<double>(t2 - t1).count();
  }
  // The totals are divided by n to give seconds per call.
  const double pipeline = pipelineTotal / n, bare = bareTotal / n;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  std::printf("submissions: %d\n", n);
  std::printf("pipeline per call:  %8.1f us\n", pipeline * 1e6);
  std::printf("bare curl per call: %8.1f us\n", bare * 1e6);
  std::printf("ratio pipeline/bare: %.3f (target <= 1.10)\n", pipeline / bare);

  // 2. Process start-up: the probe's report vs an empty program with the same libraries.
  std::vector<double> probe, reference;
  long peakKb = 0;
  const std::string wsdl = base + "/VORKA_0602/VORKA_0602.asmx?wsdl";
  // The probe and the reference run alternately. peakKb keeps the largest peak of the 21 probe
  // runs.
  for (int i = 0; i < 21; ++i) {
    auto [ps, kb] = RunOnce({bin + "/probe/vorka-probe", "--wsdl", wsdl, "report"});
    probe.push_back(ps);
    peakKb = std::max(peakKb, kb);
    reference.push_back(RunOnce({bin + "/bench/startup_reference"}).first);
  }
  double p = Median(probe), r = Median(reference);
  std::printf("probe report start-up:   %6.2f ms (median of 21)\n", p * 1e3);
  std::printf("reference start-up:      %6.2f ms\n", r * 1e3);
  std::printf("ratio probe/reference: %.3f (target <= 1.2)\n", p / r);
  std::printf("probe peak memory: %.1f MB (target < 15)\n", peakKb / 1024.0);

  // The service is stopped with SIGTERM and then reaped, so it does not outlive the benchmark.
  kill(service, SIGTERM);
  waitpid(service, nullptr, 0);
  return 0;
}
