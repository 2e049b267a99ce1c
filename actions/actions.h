#pragma once
// The operator's two actions, shared by the window and the headless probe.
#include <exception>
#include <string>

#include "contract/vorka_0602.h"
#include "soap/rio.h"

namespace actions {

// What the actions show on: a list of report lines and two answer fields.
class IDisplay {
 public:
  virtual ~IDisplay() = default;
  virtual void ClearReportLines() = 0;
  virtual void AddReportLine(const std::string& line) = 0;  // UTF-8
  virtual void SelectFirstReportLine() = 0;
  virtual void SetAnswerCode(const std::u16string& text) = 0;    // EX_SUBRC
  virtual void SetAnswerStatus(const std::u16string& text) = 0;  // BTSSTATUS
};

// Lists how the client is set up; never touches the network.
void ReportConfiguration(soap::THTTPRIO& rio, IDisplay& display);
// The request with the fixed test weighing record.
std::unique_ptr<vorka::VORKA_0602_Req> MakeTestRequest();

// Sends the fixed test record and shows the two answer fields. Catches nothing.
void SubmitTestDocument(soap::THTTPRIO& rio, IDisplay& display);

// Gives the client the window's settings, in their order. An empty location
// means the built-in description address.
void ConfigureClient(soap::THTTPRIO& rio, const std::string& location = {});

// The text the error display shows for a message: a full stop is appended
// when the last character's code is above that of ".".
std::string WithFullStop(const std::string& message);

}  // namespace actions
