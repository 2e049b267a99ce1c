// vorka-probe: the window's two actions from a terminal, for users without a
// display and for monitoring jobs.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "actions/actions.h"
#include "soap/errors.h"
#include "soap/unicode.h"

namespace {

// Printed to stdout with exit status 0 for --help, and to stderr after each command-line error
// message with exit status 2.
const char* const kUsage =
    "usage: vorka-probe [--wsdl URL] [--trace] ACTION...\n"
    "\n"
    "Runs the test client's actions in order on one service client, as presses\n"
    "of the two buttons of one window.\n"
    "\n"
    "actions:\n"
    "  report   print the six lines of the configuration report\n"
    "  submit   send the fixed test record and print EX_SUBRC and BTSSTATUS\n"
    "\n"
    "options:\n"
    "  --wsdl URL   use this service description instead of the built-in one\n"
    "  --trace      write every HTTP exchange to stderr\n"
    "  --help       show this text\n"
    "\n"
    "exit status: 0 all actions succeeded, 1 an action failed, 2 bad command line\n";

// Shows the report on stdout and keeps the two answer fields, as the window's
// memos would hold them.
class ConsoleDisplay : public actions::IDisplay {
 public:
  // Report lines are only buffered here; nothing reaches stdout until SelectFirstReportLine, which
  // prints the whole buffer as it then stands.
  void ClearReportLines() override { lines_.clear(); }
  void AddReportLine(const std::string& line) override { lines_.push_back(line); }
  void SelectFirstReportLine() override {
    for (const auto& l : lines_) std::cout << l << '\n';
    std::cout.flush();
  }
  void SetAnswerCode(const std::u16string& text) override { code_ = text; }
  void SetAnswerStatus(const std::u16string& text) override { status_ = text; }
  // Prints whatever code and status were set last; main calls it only after SubmitTestDocument
  // returns, so a failed submit prints neither line.
  void PrintAnswer() {
    std::cout << "EX_SUBRC: " << soap::ToUtf8(code_) << '\n'
              << "BTSSTATUS: " << soap::ToUtf8(status_) << '\n';
    std::cout.flush();
  }

 private:
  std::vector<std::string> lines_;
  std::u16string code_, status_;
};

class StderrTrace : public soap::THTTPReqResp::TraceSink {
 public:
  void OnRequest(const std::string& head, const std::string& body) override {
    Write(">>> ", head, body);
  }
  void OnResponse(const std::string& head, const std::string& body) override {
    Write("<<< ", head, body);
  }

 private:
  // A newline is added only when the head lacks one, and the blank line after the body separates
  // one exchange from the next.
  static void Write(const char* mark, const std::string& head, const std::string& body) {
    std::cerr << mark << head;
    if (!head.empty() && head.back() != '\n') std::cerr << '\n';
    std::cerr << body << "\n\n";
    std::cerr.flush();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string wsdl;
  bool trace = false;
  std::vector<std::string> todo;
  // Every argument is checked before any action runs, so a bad argument anywhere runs nothing.
  // Options and actions may be mixed, a later --wsdl replaces an earlier one, and a repeated
  // action runs again.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--trace") {
      trace = true;
    } else if (arg == "--wsdl") {
      // A missing value and an empty one are refused alike.
      if (i + 1 >= argc || std::strlen(argv[i + 1]) == 0) {
        std::cerr << "vorka-probe: --wsdl needs a URL\n" << kUsage;
        return 2;
      }
      wsdl = argv[++i];
    } else if (arg == "report" || arg == "submit") {
      todo.push_back(arg);
    } else {
      std::cerr << "vorka-probe: unknown argument '" << arg << "'\n" << kUsage;
      return 2;
    }
  }
  if (todo.empty()) {
    std::cerr << "vorka-probe: no action given\n" << kUsage;
    return 2;
  }

  StderrTrace tracer;
  // The runtime holds only a pointer to this stack object, so it is reset at the end, before the
  // tracer is destroyed.
  if (trace) soap::THTTPReqResp::Trace = &tracer;

  soap::THTTPRIO rio("HTTPRIO1");
  actions::ConfigureClient(rio, wsdl);
  ConsoleDisplay display;

  int status = 0;
  // A failed action sets status 1 but does not stop the actions after it; the same client and
  // display serve every action in turn.
  for (const std::string& action : todo) {
    try {
      if (action == "report") {
        actions::ReportConfiguration(rio, display);
      } else {
        actions::SubmitTestDocument(rio, display);
        display.PrintAnswer();
      }
    } catch (const soap::EAbort&) {
      status = 1;  // silent: nothing is shown for an abort
    } catch (const soap::Exception& e) {
      // Runtime errors are printed through WithFullStop, while other standard exceptions print
      // their what() text unchanged.
      std::cerr << "error: " << actions::WithFullStop(e.Message()) << '\n';
      status = 1;
    } catch (const std::exception& e) {
      std::cerr << "error: " << e.what() << '\n';
      status = 1;
    }
  }
  soap::THTTPReqResp::Trace = nullptr;
  return status;
}
