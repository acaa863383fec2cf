// Bytes as the windows show them: UTF-8 where they are UTF-8, else one character per byte.

#include <gtest/gtest.h>

#include <string>

#include "platform/ShownText.h"

namespace {

// Settles one choice for the whole string: bytes that are valid UTF-8 throughout are decoded as
// UTF-8, while one bad byte makes every byte a Latin-1 character, so \xC3\xA4 beside \xFF shows as
// two characters.
TEST(ShownText, ReadsUtf8WhereItIsAndEveryOtherByteAsLatin1) {
  struct Case {
    const char* name;
    std::string bytes;
    QString shown;
  };
  const Case cases[] = {
      {"empty", "", QString()},
      {"ascii", "SET 12\r", QStringLiteral("SET 12\r")},
      {"utf8 path", "/dev/serial/by-id/usb-z\xC3\xA4hler",
       QString::fromUtf8(u8"/dev/serial/by-id/usb-z\u00e4hler")},
      {"utf8 three bytes", "\xE2\x82\xAC 5", QString::fromUtf8(u8"\u20ac 5")},
      {"latin1 byte", "M\xB5 \xE4", QString::fromUtf8(u8"M\u00b5 \u00e4")},
      {"utf8 cut at the end", "z\xC3", QString::fromUtf8(u8"z\u00c3")},
      {"mixed: latin1 wins", "\xC3\xA4 \xFF", QString::fromUtf8(u8"\u00c3\u00a4 \u00ff")},
      {"overlong form", "\xC0\xAF", QString::fromUtf8(u8"\u00c0\u00af")},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ShownText(c.bytes), c.shown) << c.name;
}

TEST(ShownText, KeepsABytePastAZero) {
  // The length is given because a plain literal would end at the zero, leaving one byte and
  // nothing to test.
  const std::string bytes("A\0B", 3);
  EXPECT_EQ(platform::ShownText(bytes).size(), 3);
}

}  // namespace
