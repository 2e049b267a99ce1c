// One SOAP exchange over a kept-alive loopback connection: the HTTP node's
// PostRequest against a bare libcurl loop posting the same bytes with the same
// headers to the same server. Prints the ratio of the two per-call times.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "contract/vorka_0602.h"
#include "soap/http_node.h"
#include "tests/support/fixtures.h"
#include "tests/support/http_test_server.h"

namespace {

const std::string kAnswer =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
    "<SubmitDocument_0602Response><SubmitDocument_0602Result><EX_SUBRC>0</EX_SUBRC>"
    "<EX_MESSAGE>OK</EX_MESSAGE></SubmitDocument_0602Result></SubmitDocument_0602Response>"
    "</soap:Body></soap:Envelope>";

vorka_test::ScriptedServer& Server() {
  static vorka_test::ScriptedServer server(
      {{vorka_test::ReadRequest(),
        vorka_test::Send(vorka_test::HttpAnswer(200, "OK", "text/xml; charset=utf-8", kAnswer)),
        vorka_test::RepeatScript()}});
  return server;
}

const std::string& RequestBytes() {
  static const std::string bytes =
      vorka_test::WorkedExampleRequest(vorka::ServiceNamespace, vorka::ServiceNamespace);
  return bytes;
}

void BM_PostRequest(benchmark::State& state) {
  soap::THTTPReqResp node;
  node.UseUTF8InHeader = true;
  node.SoapAction = vorka::ServiceSoapAction;
  node.SetEndpoint(Server().Url("/VORKA_0602/VORKA_0602.asmx"));
  soap::TMemoryStream request(RequestBytes());
  soap::TMemoryStream response;
  for (auto _ : state) {
    request.SetPosition(request.Size());
    response.Clear();
    node.PostRequest(request, response);
    if (response.Size() != kAnswer.size()) state.SkipWithError("wrong answer");
  }
}

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The reference: libcurl configured once, the same request on the wire.
void BM_BareLibcurl(benchmark::State& state) {
  CURL* h = curl_easy_init();
  std::string url = Server().Url("/VORKA_0602/VORKA_0602.asmx");
  curl_slist* headers = nullptr;
  std::string action = "SOAPAction: \"" + vorka::ServiceSoapAction + "\"";
  for (const char* line :
       {action.c_str(), "Content-Type: text/xml; charset=\"utf-8\"", "Accept:", "Expect:"})
    headers = curl_slist_append(headers, line);
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "VORKA SOAP Client 1.2");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, RequestBytes().data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(RequestBytes().size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    body.clear();
    if (curl_easy_perform(h) != CURLE_OK || body.size() != kAnswer.size())
      state.SkipWithError("exchange failed");
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}

// Both run several times in random interleaving (set in main), so that the
// load of the shared machine falls on both alike.
BENCHMARK(BM_BareLibcurl)->Repetitions(20)->MinTime(0.2);
BENCHMARK(BM_PostRequest)->Repetitions(20)->MinTime(0.2);

// Keeps each repetition's times per call, to print the ratios at the end: wall
// time (the whole round trip, server included) and the calling thread's CPU
// time (the client's own work, less disturbed by other load on the machine).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      wall_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
      cpu_[r.run_name.function_name].push_back(r.GetAdjustedCPUTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() {
    Print("wall", wall_);
    Print("CPU ", cpu_);
  }

 private:
  using Times = std::map<std::string, std::vector<double>>;
  static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  static void Print(const char* what, Times& times) {
    auto& node = times["BM_PostRequest"];
    auto& bare = times["BM_BareLibcurl"];
    if (node.empty() || bare.empty()) return;
    double nodeMin = *std::min_element(node.begin(), node.end());
    double bareMin = *std::min_element(bare.begin(), bare.end());
    std::printf(
        "%s per call: PostRequest min %.2f us, median %.2f us; bare libcurl min %.2f us, "
        "median %.2f us; ratio %.3fx (min), %.3fx (median)\n",
        what, nodeMin / 1000, Median(node) / 1000, bareMin / 1000, Median(bare) / 1000,
        nodeMin / bareMin, Median(node) / Median(bare));
  }
  Times wall_, cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  reporter.PrintRatios();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
