/*
 * Checks a weighing document and answers with a status code and text, and registers that check as
 * the SubmitDocument_0602 operation of the registered VORKA_0602Soap interface. The endpoint's
 * handler takes the first argument as the request and passes it to SubmitDocument, which runs
 * Problem over the IM_CARWGHT record. Problem stops at the first failed rule and returns its
 * message: empty properties, digit fields, each of the three weighings, the net weight, then date
 * and time order. A message becomes EX_SUBRC "4" with that text; no message gives "0".
 */
#include "service/weighing.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "soap/errors.h"
#include "soap/registry.h"
#include "soap/unicode.h"

namespace vorka::service {

namespace {

bool AllDigits(std::u16string_view s) {
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  // An empty run counts as not all digits, so an empty weight, date or time fails.
  return !s.empty();
}

bool Digits(std::u16string_view s, size_t count) {
  return s.size() == count && AllDigits(s);
}

// The value of a run of ASCII digits; callers check the run first.
int64_t Number(std::u16string_view s) {
  int64_t v = 0;
  for (char16_t c : s) v = v * 10 + (c - u'0');
  return v;
}

bool ValidDate(std::u16string_view s) {
  if (!Digits(s, 8)) return false;
  // Year 0 is refused. year_month_day knows leap years, so 20240229 passes and 20230229 fails.
  const auto y = static_cast<int>(Number(s.substr(0, 4)));
  const auto m = static_cast<unsigned>(Number(s.substr(4, 2)));
  const auto d = static_cast<unsigned>(Number(s.substr(6, 2)));
  return y >= 1 && std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m},
                                               std::chrono::day{d}}
                       .ok();
}

bool ValidTime(std::u16string_view s) {
  // Each pair is checked for range, so "235960" fails on its seconds.
  return Digits(s, 6) && Number(s.substr(0, 2)) < 24 && Number(s.substr(2, 2)) < 60 &&
         Number(s.substr(4, 2)) < 60;
}

// Weights are whole numbers of at most 18 significant digits, so that their
// difference cannot overflow.
std::optional<std::string> WeightProblem(const char* name, std::u16string_view w) {
  if (!AllDigits(w)) return std::string(name) + " must be a whole number";
  // Leading zeros do not count, so a long run of zeros before "123" still passes, as does a weight
  // of only zeros.
  const size_t firstSignificant = w.find_first_not_of(u'0');
  if (firstSignificant != std::u16string_view::npos && w.size() - firstSignificant > 18)
    return std::string(name) + " is too large";
  return std::nullopt;
}

struct Weighing {
  const char* weightName;
  // These are references into the record, so a Weighing must not outlive the record it was built
  // from.
  const std::u16string& weight;
  const char* dateName;
  const std::u16string& date;
  const char* timeName;
  const std::u16string& time;
};

std::optional<std::string> Problem(const IM_CARWGHT& c) {
  // A property whose text is empty is reported as missing before any format check runs.
  for (const soap::TPropInfo& p : c.ClassInfo().Props)
    if (p.GetString(c).empty()) return p.Name + " is missing";
  if (!Digits(c.SHNUMBER, 10)) return "SHNUMBER must be ten digits";
  if (!Digits(c.VEHICLE, 7)) return "VEHICLE must be seven digits";

  const Weighing weighings[] = {
      {"VWGHT", c.VWGHT, "VWGDT", c.VWGDT, "VWGTM", c.VWGTM},
      {"MWGHT", c.MWGHT, "MWGDT", c.MWGDT, "MWGTM", c.MWGTM},
      {"JWGHT", c.JWGHT, "JWGDT", c.JWGDT, "JWGTM", c.JWGTM},
  };
  for (const Weighing& w : weighings) {
    if (auto problem = WeightProblem(w.weightName, w.weight)) return problem;
    if (!ValidDate(w.date)) return std::string(w.dateName) + " must be a valid date YYYYMMDD";
    if (!ValidTime(w.time)) return std::string(w.timeName) + " must be a valid time HHMMSS";
  }

  // Both weights are below 10^18, so this fits in int64_t. With MWGHT 30000 and VWGHT 12000, JWGHT
  // must be 18000.
  const int64_t net = Number(c.MWGHT) - Number(c.VWGHT);
  if (Number(c.JWGHT) != net)
    return "JWGHT must equal MWGHT minus VWGHT (" + std::to_string(net) + ")";

  // Both dates and times are fixed-width digit runs, so text order is time order.
  if (c.MWGDT < c.VWGDT) return "MWGDT must not be before VWGDT";
  if (c.MWGDT == c.VWGDT && c.MWGTM < c.VWGTM)
    return "MWGTM must not be before VWGTM on the same day";
  return std::nullopt;
}

}  // namespace

std::unique_ptr<VORKA_0602_Resp> SubmitDocument(const VORKA_0602_Req* request) {
  auto resp = std::make_unique<VORKA_0602_Resp>();
  std::optional<std::string> problem;
  if (!request)
    problem = "VORKA_0602_Req is missing";
  else if (!request->IM_CARWGHT)
    problem = "IM_CARWGHT is missing";
  else
    problem = Problem(*request->IM_CARWGHT);

  if (problem) {
    // The problem text goes out as UTF-16 in BTSSTATUS.
    resp->EX_SUBRC = u"4";
    resp->BTSSTATUS = soap::ToUtf16(*problem);
  } else {
    resp->EX_SUBRC = u"0";
    resp->BTSSTATUS = u"Document " + request->IM_CARWGHT->SHNUMBER + u" accepted";
  }
  return resp;
}

SoapEndpoint WeighingEndpoint() {
  auto intf = soap::InvRegistry().Lookup(VORKA_0602SoapGuid());
  if (!intf) throw soap::Exception("The interface VORKA_0602Soap is not registered");
  SoapEndpoint endpoint(std::move(*intf), ServiceName);
  endpoint.Implement("SubmitDocument_0602", [](const auto& args) {
    // A missing first argument, or one that is not a VORKA_0602_Req, becomes nullptr and is
    // answered as a missing request.
    const auto* request =
        args.empty() ? nullptr : dynamic_cast<const VORKA_0602_Req*>(args[0].get());
    return std::unique_ptr<soap::TRemotable>(SubmitDocument(request));
  });
  return endpoint;
}

}  // namespace vorka::service
