// The JSON strings a lab's system reads: every meter byte comes through as a valid JSON string.

#include <gtest/gtest.h>

#include "terminal/Json.h"

namespace {

TEST(JsonString, EscapesWhatJsonCannotHoldAndKeepsUtf8) {
  struct Case {
    std::string bytes;
    std::string json;
  };
  const Case cases[] = {
      {"VUXA50 V3.10>\r\n", "\"VUXA50 V3.10>\\r\\n\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {std::string("a\0b\x01\x1f\x7f", 6), "\"a\\u0000b\\u0001\\u001F\\u007F\""},
      // UTF-8 as it is; a reply that is not UTF-8 is Latin-1, byte by byte.
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "\"Gr\xC3\xBC\xC3\x9F"
       "e\""},
      {"Gr\xFC\xDF"
       "e",
       "\"Gr\\u00FC\\u00DFe\""},
      // One stray byte makes the whole reply Latin-1, the UTF-8 pair included.
      {"\xC3\xBC \xFF", "\"\\u00C3\\u00BC \\u00FF\""},
      // Overlong forms and surrogates are no UTF-8.
      {"\xC0\xAF", "\"\\u00C0\\u00AF\""},
      {"\xED\xA0\x80", "\"\\u00ED\\u00A0\\u0080\""},
      {"\xE2\x82", "\"\\u00E2\\u0082\""},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal::JsonString(c.bytes), c.json) << c.json;
}

TEST(JsonObject, FieldsInOrderWithCommas) {
  terminal::JsonObject object;
  object.Text("a", "x").Number("n", -3).Flag("f", true).Null("z").Real("s", 1.25);
  EXPECT_EQ(object.Done(), "{\"a\":\"x\",\"n\":-3,\"f\":true,\"z\":null,\"s\":1.250}");
}

}  // namespace
