// Writing the test record's request: the whole writer path per request.
#include <benchmark/benchmark.h>

#include "actions/actions.h"
#include "contract/vorka_0602.h"
#include "soap/converter.h"

namespace {

void BM_WriteTestRequest(benchmark::State& state) {
  using enum soap::TSOAPConvertOption;
  soap::TOPToSoapDomConvert conv;
  conv.Options = {soSendMultiRefObj,    soTryAllSchema,      soRootRefNodesToBody, soUTF8InHeader,
                  soDontSendEmptyNodes, soCacheMimeResponse, soUTF8EncodeXML};
  auto req = actions::MakeTestRequest();
  soap::TInvContext ctx;
  ctx.Method = &vorka::VORKA_0602SoapDesc().Methods[0];
  ctx.Args = {req.get()};
  size_t bytes = 0;
  for (auto _ : state) {
    auto stream = conv.WriteRequest(vorka::VORKA_0602SoapDesc(), 0, ctx, {});
    bytes += stream->Size();
    benchmark::DoNotOptimize(stream);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteTestRequest);

// Reference: copying the same number of bytes into a fresh stream, the floor
// any writer has to pay.
void BM_CopyRequestBytes(benchmark::State& state) {
  std::string bytes(1400, 'x');
  for (auto _ : state) {
    auto stream = std::make_unique<soap::TMemoryStream>(bytes);
    benchmark::DoNotOptimize(stream);
  }
}
BENCHMARK(BM_CopyRequestBytes);

}  // namespace

BENCHMARK_MAIN();
