// Rejected input is reported only through the error the caller gets: the
// parser writes nothing to stderr (the probe's stderr is for its own output).
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "soap/errors.h"
#include "soap/xml_parse.h"

namespace {

// Runs f with stderr sent to a file; returns what was written there.
template <class F>
std::string CapturedStderr(F&& f) {
  const std::string path = testing::TempDir() + "stderr-capture.txt";
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int saved = dup(2);
  dup2(file, 2);
  f();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(file);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  unlink(path.c_str());
  return text.str();
}

TEST(XmlParseQuiet, UndecodableInputRaisesTheParseErrorAndPrintsNothing) {
  const std::string inputs[] = {
      "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><a>\xFE\x72\x67\x2F</a>",
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a>\xFF\xFF\xFF</a>",
      "<?xml version=\"1.0\" encoding=\"bogus-encoding\"?><a/>",
      std::string("\xFF\xFE<\0a\0>\0\0\xD8", 9),
  };
  for (const auto& input : inputs) {
    std::string printed =
        CapturedStderr([&] { EXPECT_THROW(soap::ParseXml(input), soap::EDOMParseError) << input; });
    EXPECT_EQ(printed, "") << input;
  }
}

}  // namespace
