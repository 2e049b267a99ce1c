// Writing the test record's request: the whole writer path per request.
#include <benchmark/benchmark.h>

#include "contract/vorka_0602.h"
#include "soap/converter.h"

namespace {

std::unique_ptr<vorka::VORKA_0602_Req> TestRequest() {
  auto req = std::make_unique<vorka::VORKA_0602_Req>();
  req->IM_CARWGHT = std::make_unique<vorka::IM_CARWGHT>();
  auto& c = *req->IM_CARWGHT;
  c.SHNUMBER = u"1000000499";
  c.MNGST = u"I";
  c.STSFD = u"1";
  c.VEHICLE = u"1000473";
  c.VWGHT = u"5600";
  c.VWGDT = u"20061031";
  c.VWGTM = u"114449";
  c.MWGHT = u"23000";
  c.MWGDT = u"20061031";
  c.MWGTM = u"114608";
  c.JWGHT = u"17400";
  c.JWGDT = u"20061031";
  c.JWGTM = u"114608";
  return req;
}

void BM_WriteTestRequest(benchmark::State& state) {
  using enum soap::TSOAPConvertOption;
  soap::TOPToSoapDomConvert conv;
  conv.Options = {soSendMultiRefObj, soTryAllSchema, soRootRefNodesToBody, soUTF8InHeader,
                  soDontSendEmptyNodes, soCacheMimeResponse, soUTF8EncodeXML};
  auto req = TestRequest();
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
