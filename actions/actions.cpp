#include "actions/actions.h"

#include "contract/vorka_0602.h"

namespace actions {

void ConfigureClient(soap::THTTPRIO& rio, const std::string& location) {
  // The location first: setting it empties the service and port names.
  rio.SetWSDLLocation(location.empty() ? vorka::ServiceDescriptionUrl : location);
  rio.SetService(vorka::ServiceName);
  rio.SetPort(vorka::PortName);

  using enum soap::TSOAPInvokeOption;
  soap::THTTPReqResp& node = rio.HTTPWebNode();
  node.Agent = "VORKA SOAP Client 1.2";
  node.UseUTF8InHeader = true;
  // Invalid certificates are not accepted: soIgnoreInvalidCerts stays out.
  node.InvokeOptions = {soAutoCheckAccessPointViaUDDI};

  using enum soap::TSOAPConvertOption;
  rio.Converter().Options = {soSendMultiRefObj,   soTryAllSchema, soRootRefNodesToBody,
                             soDocument,          soUTF8InHeader, soDontSendEmptyNodes,
                             soCacheMimeResponse, soUTF8EncodeXML};
}

void ReportConfiguration(soap::THTTPRIO& rio, IDisplay& display) {
  display.ClearReportLines();
  display.AddReportLine("Service    :" + rio.Service());
  display.AddReportLine("Location   :" + rio.WSDLLocation());
  display.AddReportLine("Port       :" + rio.Port());
  display.AddReportLine("URL        :" + rio.URL());
  display.AddReportLine("GetnamePath:" + rio.GetNamePath());
  display.AddReportLine("ClassName  :" + soap::THTTPRIO::ClassName());
  display.SelectFirstReportLine();
}

std::unique_ptr<vorka::VORKA_0602_Req> MakeTestRequest() {
  auto request = std::make_unique<vorka::VORKA_0602_Req>();
  request->IM_CARWGHT = std::make_unique<vorka::IM_CARWGHT>();
  vorka::IM_CARWGHT& rec = *request->IM_CARWGHT;
  rec.SHNUMBER = u"1000000499";
  rec.MNGST = u"I";
  rec.STSFD = u"1";
  rec.VEHICLE = u"1000473";
  rec.VWGHT = u"5600";
  rec.VWGDT = u"20061031";
  rec.VWGTM = u"114449";
  rec.MWGHT = u"23000";
  rec.MWGDT = u"20061031";
  rec.MWGTM = u"114608";
  rec.JWGHT = u"17400";
  rec.JWGDT = u"20061031";
  rec.JWGTM = u"114608";
  return request;
}

void SubmitTestDocument(soap::THTTPRIO& rio, IDisplay& display) {
  // Declared in this order so that they are released response first, then
  // the request (with its record), then the interface.
  soap::IntfRef<vorka::VORKA_0602Soap> service = rio.As<vorka::VORKA_0602Soap>();

  std::unique_ptr<vorka::VORKA_0602_Req> request = MakeTestRequest();
  std::unique_ptr<vorka::VORKA_0602_Resp> response = service->SubmitDocument_0602(request.get());
  // An answer that carries no record empties both fields: what is shown is
  // always what the last answer said.
  // Both branches are lvalues, so a large field is never copied on the way.
  static const std::u16string kEmpty;
  display.SetAnswerCode(response ? response->EX_SUBRC : kEmpty);
  display.SetAnswerStatus(response ? response->BTSSTATUS : kEmpty);
}

std::string WithFullStop(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

}  // namespace actions
