/*
 * Pins the catalogue's look-ups, from a meter's reply to its kind and from a kind to its id, name
 * and data file, along with the CRC step. Tables of cases call the functions directly and no data
 * folder is set up, so the expectations rest on what is built into the program. Kinds outside the
 * models are passed on purpose, because callers get fallback values for them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devices/Devices.h"

namespace {

struct IdentifyCase {
  const char* reply;
  MeterKind kind;
};

TEST(IdentifyMeter, TakesTheFirstCatalogueTextTheReplyBeginsWith) {
  const IdentifyCase cases[] = {
      {"Photometer III", MeterPhotometerIII},
      {"Photometer III>\r\n", MeterPhotometerIII},
      {"Photometer IIIa", MeterPhotometerIII},
      {"Photometer II", MeterPhotometerII},
      {"Photometer II>\r\n", MeterPhotometerII},
      {"Photometer IIa", MeterPhotometerII},
      {"Photometer I", MeterPhotometerI},
      {"Photometer IV>\r\n", MeterPhotometerI},
      {"Photometer I I", MeterPhotometerI},
      {"Photometer", MeterUnknown},
      {"Photometer i", MeterUnknown},
      {"VDK3", MeterVdk3},
      {"VDK3 V2.10>\r\n", MeterVdk3},
      {"VDK30", MeterVdk3},
      {"VDK11>\r\n", MeterVdk11},
      {"VDK1", MeterUnknown},
      {"VDKOMX>\r\n", MeterVdkOmx},
      {"VUXA20>\r\n", MeterVuxa20},
      {"VUXA50>\r\n", MeterVuxa50},
      {"VUXA300>\r\n", MeterVuxa300},
      {"VUXA30", MeterUnknown},
      {"VUXA3000", MeterVuxa300},
      {"", MeterUnknown},
      {" VDK3", MeterUnknown},
      {"vdk3", MeterUnknown},
      {"vuxa300", MeterUnknown},
      {"photometer III", MeterUnknown},
      {"VDK", MeterUnknown},
      {">\r\n", MeterUnknown},
  };
  for (const IdentifyCase& c : cases)
    EXPECT_EQ(IdentifyMeter(c.reply), c.kind) << "reply \"" << c.reply << "\"";
  EXPECT_EQ(IdentifyMeter(nullptr), MeterUnknown);
}

struct KindTexts {
  int kind;
  const char* meterId;
  const char* name;
};

TEST(MeterCatalogue, IdAndNameOfEveryKindWithFallbacks) {
  const KindTexts cases[] = {
      {0, "Photo???", "Unknown device"},
      {1, "Photo???", "Unknown device"},
      {2, "Photo???", "Photometer I"},
      {3, "Photo???", "Photometer II"},
      {4, "Photo???", "Photometer III"},
      {5, "VDK3", "Varidon K3"},
      {6, "VDK11", "Varidon K11"},
      {7, "VDKOMX", "Varidon Omrex"},
      {8, "VUXA20", "VUXA 20"},
      {9, "VUXA50", "VUXA 50"},
      {10, "VUXA300", "VUXA 300"},
      {11, "Photo???", "Unknown device"},
      {255, "Photo???", "Unknown device"},
  };
  for (const KindTexts& c : cases) {
    const MeterKind kind = static_cast<MeterKind>(c.kind);
    EXPECT_STREQ(MeterIdOf(kind), c.meterId) << "kind " << c.kind;
    // A buffer of exactly the documented size, with a guard byte behind it that must survive.
    char buffer[MeterNameSize + 1];
    // Filling with '#' leaves no stray 0 byte, so the name compares equal further down if
    // MeterNameOf ends it itself.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(MeterNameOf(kind, buffer), buffer);
    EXPECT_STREQ(buffer, c.name) << "kind " << c.kind;
    EXPECT_EQ(buffer[MeterNameSize], '#') << "kind " << c.kind;
  }
}

TEST(MeterCatalogue, EveryModelIsIdentifiedByItsOwnMeterId) {
  for (MeterKind kind = FirstModelKind; kind <= LastModelKind; ++kind)
    EXPECT_EQ(IdentifyMeter(MeterIdOf(kind)), kind) << MeterIdOf(kind);
}

TEST(Crc16Update, BitwiseStepLeavesTheKnownRemainderForAbc) {
  std::uint16_t reg = 0;
  for (char c : std::string("abc")) reg = Crc16Update(reg, static_cast<std::uint8_t>(c));
  EXPECT_EQ(reg, 0x1EE4);
}

TEST(DataFileOf, SixModelObjectsWithTheirPatternsAndNoneForOtherKinds) {
  const char* const patterns[] = {"VDK3md.*",   "VDK11md.*",  "VDKOMXmd.*",
                                  "VUXA20md.*", "VUXA50md.*", "VUXA300MD.*"};
  for (MeterKind kind = FirstModelKind; kind <= LastModelKind; ++kind) {
    const DataFile* file = DataFileOf(kind);
    ASSERT_NE(file, nullptr) << int(kind);
    // The table is in kind order: kind 10, the VUXA300, reads patterns[5].
    EXPECT_STREQ(file->Pattern, patterns[kind - FirstModelKind]);
  }
  for (int kind : {0, 1, 2, 3, 4, 11, 255})
    EXPECT_EQ(DataFileOf(static_cast<MeterKind>(kind)), nullptr) << kind;
}

TEST(DataFileOf, ByKindLookUpsOutsideTheModelsGiveFallbacks) {
  EXPECT_EQ(DataVersion(4), 0);
  EXPECT_EQ(CommandCount(11), 0);
  EXPECT_STREQ(CommandLine(1, 0), "Unknown Command\r");
  // A middle line of a loaded data file accepts "0", so the refusal here comes from the kind.
  EXPECT_FALSE(ReplyAccepted(0, 1, "0"));
}

}  // namespace
