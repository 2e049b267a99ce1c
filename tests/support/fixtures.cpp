/*
 * Supplies the shared test data: a request record with one weighing filled in with fixed values,
 * the exact SOAP-encoded envelope that record must be written as, and a reader for files under the
 * test data folder. MakeTestRequest and WorkedExampleRequest must stay in step. Every value set in
 * the record appears verbatim, in the same field order, as an xsd:string element of the IM_CARWGHT
 * part.
 */
#include "tests/support/fixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorka_test {

std::unique_ptr<vorka::VORKA_0602_Req> MakeTestRequest() {
  auto req = std::make_unique<vorka::VORKA_0602_Req>();
  // The weighing is a separately owned object, so it must be created before its fields are set
  // through the reference c.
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

// The body uses SOAP encoding with multi-reference parts: the operation element points by
// href="#1" to the request, which points by href="#2" to the weighing. ns goes to the operation's
// NS1 prefix and serviceNs to NS2, which qualifies the typed parts. The XML declaration has no
// encoding attribute and is followed by CR LF.
std::string WorkedExampleRequest(const std::string& ns, const std::string& serviceNs) {
  return "<?xml version=\"1.0\"?>\r\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
         "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
         "xmlns:NS2=\"" +
         serviceNs +
         "\">"
         "<NS1:SubmitDocument_0602 xmlns:NS1=\"" +
         ns +
         "\">"
         "<VORKA_0602_Req href=\"#1\"/>"
         "</NS1:SubmitDocument_0602>"
         "<NS2:VORKA_0602_Req id=\"1\" xsi:type=\"NS2:VORKA_0602_Req\">"
         "<IM_CARWGHT href=\"#2\"/>"
         "</NS2:VORKA_0602_Req>"
         "<NS2:IM_CARWGHT id=\"2\" xsi:type=\"NS2:IM_CARWGHT\">"
         "<SHNUMBER xsi:type=\"xsd:string\">1000000499</SHNUMBER>"
         "<MNGST xsi:type=\"xsd:string\">I</MNGST>"
         "<STSFD xsi:type=\"xsd:string\">1</STSFD>"
         "<VEHICLE xsi:type=\"xsd:string\">1000473</VEHICLE>"
         "<VWGHT xsi:type=\"xsd:string\">5600</VWGHT>"
         "<VWGDT xsi:type=\"xsd:string\">20061031</VWGDT>"
         "<VWGTM xsi:type=\"xsd:string\">114449</VWGTM>"
         "<MWGHT xsi:type=\"xsd:string\">23000</MWGHT>"
         "<MWGDT xsi:type=\"xsd:string\">20061031</MWGDT>"
         "<MWGTM xsi:type=\"xsd:string\">114608</MWGTM>"
         "<JWGHT xsi:type=\"xsd:string\">17400</JWGHT>"
         "<JWGDT xsi:type=\"xsd:string\">20061031</JWGDT>"
         "<JWGTM xsi:type=\"xsd:string\">114608</JWGTM>"
         "</NS2:IM_CARWGHT>"
         "</SOAP-ENV:Body>"
         "</SOAP-ENV:Envelope>";
}

// Binary mode keeps line endings as stored. A missing or unopenable file throws rather than giving
// an empty string.
std::string ReadTestData(const std::string& relativePath) {
  std::ifstream in(std::string(VORKA_TEST_DATA_DIR) + "/" + relativePath, std::ios::binary);
  if (!in) throw std::runtime_error("missing test data " + relativePath);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace vorka_test
