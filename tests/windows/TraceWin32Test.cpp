// The protocol trace on Windows, as on Linux: QUENDRAL_TRACE names a file, appended to, each
// event one line ending in "\n" alone (the file is written as bytes, never as text), its bytes
// escaped. The trace file is chosen once per run, so this program has its own.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "system/Trace.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/FileText.h"
#include "tests/support/TempDir.h"

namespace {

TEST(TraceWindows, EventsAreLinesOfTheirOwnInTheNamedFileAppendedToAndEscaped) {
  testing_support::TempDir folder;
  const std::string path = folder / "trace.log";
  // What was there stays: the trace appends.
  {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("earlier\n", file);
    std::fclose(file);
  }
  testing_support::EnvironmentVariable trace("QUENDRAL_TRACE", path);
  ASSERT_TRUE(platform::TraceEnabled());
  platform::Trace(1, "sent \"" + platform::EscapeBytes(std::string("Hallo\r")) + "\"");
  platform::Trace(0, "a name with a line break\nin it");
  ASSERT_TRUE(platform::FlushTrace());
  const std::string text = testing_support::FileText(path);
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  EXPECT_EQ(text.rfind("earlier\n", 0), 0u) << text;
  const std::regex lines(
      "earlier\n"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} COM1 sent "Hallo\\r"
)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} - a name with a line break\\nin it
)");
  EXPECT_TRUE(std::regex_match(text, lines)) << text;
}

}  // namespace
