#pragma once
// A display that remembers what the actions showed, starting as the window does.
#include <string>
#include <vector>

#include "actions/actions.h"

namespace vorka_test {

class RecordingDisplay : public actions::IDisplay {
 public:
  std::vector<std::string> lines;
  int selected = -1;
  std::u16string code = u"Memo1";
  std::u16string status = u"Memo1";

  void ClearReportLines() override {
    lines.clear();
    selected = -1;
  }
  void AddReportLine(const std::string& line) override { lines.push_back(line); }
  void SelectFirstReportLine() override { selected = lines.empty() ? -1 : 0; }
  void SetAnswerCode(const std::u16string& text) override { code = text; }
  void SetAnswerStatus(const std::u16string& text) override { status = text; }
};

}  // namespace vorka_test
