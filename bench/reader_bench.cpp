// Reading answers: the multi-reference answer of an RPC/encoded server, a field
// of 5 and 50 MB of text, and the rejection of a "billion laughs" answer. Each
// is printed as a ratio against a reference measured in the same run.
#include <libxml/parser.h>
#include <malloc.h>
#include <sys/mman.h>

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <map>

#include "contract/vorka_0602.h"
#include "soap/converter.h"
#include "soap/errors.h"
#include "tests/support/fixtures.h"

namespace {

const soap::TMethodDesc& Method() {
  return vorka::VORKA_0602SoapDesc().Methods[0];
}

void ReadOnce(soap::TOPToSoapDomConvert& conv, soap::TStream& stream, soap::TInvContext& ctx) {
  soap::THeaderList headers;
  conv.ReadResponse(stream, vorka::VORKA_0602SoapDesc(), Method(), ctx, headers);
}

void BM_ReadMultiRefAnswer(benchmark::State& state) {
  soap::TMemoryStream stream(vorka_test::ReadTestData("answers/rpc_multiref.xml"));
  soap::TOPToSoapDomConvert conv;
  soap::TInvContext ctx;
  for (auto _ : state) {
    ReadOnce(conv, stream, ctx);
    if (!ctx.Result) state.SkipWithError("no record");
    benchmark::DoNotOptimize(ctx.Result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.Size()));
}
BENCHMARK(BM_ReadMultiRefAnswer);

// Reference: libxml2 parsing the same bytes into a tree with its defaults,
// the floor under any reader built on it.
void BM_PlainLibxml2Parse(benchmark::State& state) {
  const std::string bytes = vorka_test::ReadTestData("answers/rpc_multiref.xml");
  for (auto _ : state) {
    xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, 0);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
}
BENCHMARK(BM_PlainLibxml2Parse);

std::string AnswerWithLargeField(size_t megabytes) {
  const std::string line = std::string(98, 'x') + "\r\n";
  std::string a =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
      "<SubmitDocument_0602Response><SubmitDocument_0602Result><EX_SUBRC>0</EX_SUBRC><BTSSTATUS>";
  const size_t target = megabytes * 1'000'000;
  a.reserve(target + 300);
  while (a.size() < target) a += line;
  a += "</BTSSTATUS></SubmitDocument_0602Result></SubmitDocument_0602Response></soap:Body>"
       "</soap:Envelope>";
  return a;
}

// range(1) == 1: freed blocks are kept and reused, as in a client that reads
// one answer after another; 0: the allocator's defaults, where every large
// block is fresh memory from the kernel.
void BM_ReadLargeField(benchmark::State& state) {
  const bool reuse = state.range(1) == 1;
  if (reuse) {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
  }
  soap::TMemoryStream stream(AnswerWithLargeField(static_cast<size_t>(state.range(0))));
  soap::TOPToSoapDomConvert conv;
  soap::TInvContext ctx;
  ReadOnce(conv, stream, ctx);  // the reused variant starts from a heap that has the blocks
  ctx.Result.reset();
  for (auto _ : state) {
    ReadOnce(conv, stream, ctx);
    benchmark::DoNotOptimize(ctx.Result);
    ctx.Result.reset();
  }
  if (reuse) {
    mallopt(M_MMAP_MAX, 65536);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    malloc_trim(0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.Size()));
}
BENCHMARK(BM_ReadLargeField)
    ->Args({5, 0})
    ->Args({50, 0})
    ->Args({5, 1})
    ->Args({50, 1})
    ->MinTime(2)
    ->Unit(benchmark::kMillisecond);

// Reference: copying the same bytes once into memory already in use.
void BM_CopyLargeAnswer(benchmark::State& state) {
  const std::string bytes = AnswerWithLargeField(static_cast<size_t>(state.range(0)));
  std::string copy(bytes.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_CopyLargeAnswer)->Arg(50)->Unit(benchmark::kMillisecond);

// Reference: writing range(0) MB of fresh memory, what the kernel charges for
// the pages a read fills (the field's text in the tree and as UTF-16: 3 bytes
// per byte of field).
void BM_FillFreshMemory(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0)) * 1'000'000;
  for (auto _ : state) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) state.SkipWithError("mmap");
    std::memset(p, 1, n);
    benchmark::ClobberMemory();
    munmap(p, n);
  }
}
BENCHMARK(BM_FillFreshMemory)->Arg(150)->Unit(benchmark::kMillisecond);

std::string Doctype(const std::string& entities) {
  return "<!DOCTYPE e:Envelope [" + entities + "]>";
}

std::string EnvelopeAround(const std::string& field) {
  return "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<e:Body><w><r><EX_SUBRC>" +
         field + "</EX_SUBRC></r></w></e:Body></e:Envelope>";
}

void RejectEach(benchmark::State& state, const std::string& answer) {
  soap::TMemoryStream stream(answer);
  soap::TOPToSoapDomConvert conv;
  soap::TInvContext ctx;
  for (auto _ : state) {
    try {
      ReadOnce(conv, stream, ctx);
      state.SkipWithError("accepted");
    } catch (const soap::EDOMParseError&) {
    }
  }
}

void BM_RejectBillionLaughs(benchmark::State& state) {
  std::string entities = "<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    entities += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) entities += "&l" + std::to_string(i - 1) + ";";
    entities += "\">";
  }
  RejectEach(state, Doctype(entities) + EnvelopeAround("&l9;"));
}
BENCHMARK(BM_RejectBillionLaughs)->Unit(benchmark::kMillisecond);

// 200,000 references to a 50-character entity: 11 MB of copies from 0.6 MB.
void BM_RejectManySmallReferences(benchmark::State& state) {
  std::string refs;
  for (int i = 0; i < 200000; ++i) refs += "&e;";
  RejectEach(state, Doctype("<!ENTITY e \"" + std::string(50, 'x') + "\">") + EnvelopeAround(refs));
}
BENCHMARK(BM_RejectManySmallReferences)->Unit(benchmark::kMillisecond);

// Keeps CPU seconds per iteration (other builds share this machine; wall time
// says more about them than about the reader) of every run for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.iterations > 0) {
        std::string name = r.benchmark_name();
        name = name.substr(0, name.find("/min_time:"));
        seconds[name] = r.cpu_accumulated_time / r.iterations;
      }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& s = reporter.seconds;
  auto has = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (!s.count(n)) return false;
    return true;
  };
  std::printf("\n");
  if (has({"BM_ReadMultiRefAnswer", "BM_PlainLibxml2Parse"}))
    std::printf("multi-reference answer: %.2f us per answer, %.2fx a plain libxml2 parse\n",
                s["BM_ReadMultiRefAnswer"] * 1e6,
                s["BM_ReadMultiRefAnswer"] / s["BM_PlainLibxml2Parse"]);
  const double mb50 = 50, mb5 = 5;
  if (has({"BM_ReadLargeField/50/1", "BM_ReadLargeField/5/1", "BM_CopyLargeAnswer/50"})) {
    std::printf("50 MB field, memory reused: %.0f MB/s, %.1fx the time of one copy of the answer\n",
                mb50 / s["BM_ReadLargeField/50/1"],
                s["BM_ReadLargeField/50/1"] / s["BM_CopyLargeAnswer/50"]);
    std::printf("cost per byte, 50 MB against 5 MB: %.2fx (1.00 is linear)\n",
                (s["BM_ReadLargeField/50/1"] / mb50) / (s["BM_ReadLargeField/5/1"] / mb5));
  }
  if (has({"BM_ReadLargeField/50/0", "BM_ReadLargeField/5/0", "BM_FillFreshMemory/150"})) {
    std::printf(
        "50 MB field, fresh memory: %.0f MB/s, %.2fx the time of filling 150 MB of fresh memory\n",
        mb50 / s["BM_ReadLargeField/50/0"],
        s["BM_ReadLargeField/50/0"] / s["BM_FillFreshMemory/150"]);
    std::printf("cost per byte, 50 MB against 5 MB: %.2fx (1.00 is linear)\n",
                (s["BM_ReadLargeField/50/0"] / mb50) / (s["BM_ReadLargeField/5/0"] / mb5));
  }
  for (const char* name : {"BM_RejectBillionLaughs", "BM_RejectManySmallReferences"})
    if (has({name, "BM_ReadMultiRefAnswer"}))
      std::printf("%s: rejected in %.2f ms, %.0fx one good answer\n", name + 3, s[name] * 1e3,
                  s[name] / s["BM_ReadMultiRefAnswer"]);
  benchmark::Shutdown();
  return 0;
}
