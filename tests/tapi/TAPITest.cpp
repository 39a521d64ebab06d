/*
 * Tests for the TAPI error helpers. They check that CheckTAPI passes non-negative results through
 * and throws ETAPIError for negative ones, how TAPIErrorId maps a code to an id, and how
 * TAPIErrorText builds a message. For that message, text from the installed backend comes first,
 * then the name from STAPIErrorNames, then "TAPI error: " followed by the id in hex.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "FakeTAPIPlatform.h"
#include "connect/Connect.h"
#include "tapi/TAPI.h"
#include "tapi/TAPIConsts.h"

using namespace lork;

namespace {

static_assert(std::is_base_of_v<Exception, ETAPIError>);
// The static_assert keeps ETAPIError out of the EConnectError hierarchy, so a handler for
// connection errors never catches a TAPI error.
static_assert(!std::is_base_of_v<EConnectError, ETAPIError>, "a handler for connection errors must not catch it");

TEST(CheckTAPITest, ZeroAndPositiveResultsPassUnchanged) {
  for (std::int32_t result : {0, 1, 42, 0x10000, 0x7FFFFFFF}) {
    // CheckTAPI returns its argument, so a call can be wrapped around any result in place.
    EXPECT_EQ(CheckTAPI(result), result) << result;
  }
}

TEST(CheckTAPITest, NegativeResultsRaiseWithTheirText) {
  struct Case {
    std::uint32_t Code;
    const char* Text;
  };
  const std::array<Case, 5> cases{{
      {0x80000002, "TAPI error: LINEERR_BADDEVICEID"},
      {0x80000043, "TAPI error: LINEERR_NODRIVER"},
      {0x80000031, "TAPI error: E031"},
      {0xFFFFFFFF, "TAPI error: FFFF"},
      {0x90000005, "TAPI error: F005"},
  }};
  for (const Case& c : cases) {
    try {
      CheckTAPI(static_cast<std::int32_t>(c.Code));
      ADD_FAILURE() << "no exception for " << std::hex << c.Code;
    } catch (const ETAPIError& e) {
      EXPECT_EQ(e.Message(), c.Text) << std::hex << c.Code;
    }
  }
}

TEST(TAPIErrorTextTest, TextsOfCodes) {
  struct Case {
    std::uint32_t Code;
    const char* Text;
  };
  const std::array<Case, 15> cases{{
      {0x80000001, "TAPI error: LINEERR_ALLOCATED"},
      {0x80000005, "TAPI error: LINEERR_CALLUNAVAIL"},
      {0x8000000F, "TAPI error: LINEERR_INUSE"},
      {0x8000005C, "TAPI error: LINEERR_DIALVOICEDETECT"},
      // unused codes and those left without a text of their own
      {0x80000004, "TAPI error: E004"},
      {0x80000031, "TAPI error: E031"},
      {0x8000000E, "TAPI error: E00E"},
      {0x80000020, "TAPI error: E020"},
      {0x80000039, "TAPI error: E039"},
      // outside the table
      {0x8000005D, "TAPI error: E05D"},
      {0x80000000, "TAPI error: E000"},
      {0x90000001, "TAPI error: F001"},
      {0xFFFF0001, "TAPI error: 1"},
      {0xFFFFFFFF, "TAPI error: FFFF"},
      {0x00000000, "TAPI error: 8000E000"},
  }};
  // No fake is installed, so these texts come only from the table or the hex fallback.
  for (const Case& c : cases) EXPECT_EQ(TAPIErrorText(c.Code), c.Text) << std::hex << c.Code;
}

TEST(TAPIErrorTextTest, IdRule) {
  struct Case {
    std::uint32_t Code;
    std::uint32_t Id;
  };
  const std::array<Case, 7> cases{{
      {0x80000001, 0xE001},
      {0x8000005C, 0xE05C},
      {0x90000001, 0xF001},      // bit 28 set
      {0xFFFF0000, 0x6FFFF000},  // just below the low-word range, bit 28 set
      {0xFFFF0001, 0x0001},
      {0xFFFFFFFF, 0xFFFF},
      {0x00000000, 0x8000E000},  // wraps
  }};
  for (const Case& c : cases) EXPECT_EQ(TAPIErrorId(c.Code), c.Id) << std::hex << c.Code;
}

TEST(TAPIErrorTextTest, OwnTableCoversTheLineErrorsInOrder) {
  // 87 entries, strictly ascending, no code above 0x8000005C and none of the five excluded codes:
  // that leaves no gap in the range.
  ASSERT_EQ(STAPIErrorNames.size(), 87u);
  EXPECT_EQ(STAPIErrorNames[3].Code, 0x80000005u);
  EXPECT_STREQ(STAPIErrorNames[3].Name, "LINEERR_CALLUNAVAIL");
  EXPECT_EQ(STAPIErrorNames[12].Code, 0x8000000Fu);
  EXPECT_STREQ(STAPIErrorNames[12].Name, "LINEERR_INUSE");

  // Strictly ascending inside the range and none of the five codes without a text: with
  // 87 entries that is exactly the rest of the range.
  const std::set<std::uint32_t> without{0x80000004, 0x8000000E, 0x80000020, 0x80000031, 0x80000039};
  std::uint32_t previous = 0x80000000;
  for (const TTAPIErrorName& e : STAPIErrorNames) {
    // Starting from 0x80000000 also makes sure no entry uses that lowest code.
    EXPECT_GT(e.Code, previous) << e.Name;
    EXPECT_LE(e.Code, 0x8000005Cu) << e.Name;
    EXPECT_EQ(without.count(e.Code), 0u) << e.Name;
    EXPECT_EQ(TAPIErrorText(e.Code), std::string("TAPI error: ") + e.Name) << std::hex << e.Code;
    previous = e.Code;
  }
}

TEST(TAPIErrorTextTest, PlatformTextComesFirstAndIsTrimmed) {
  TFakeTAPIPlatform platform;
  // Platform texts are keyed by id, not by code: 0x80000002 looks up 0xE002.
  platform.Texts[0xE002] = "The device identifier is invalid. \r\n";
  platform.Texts[0xE004] = "Reserved\t..\n";
  // Trailing blanks, dots and line breaks are trimmed. Here nothing is left, so the table's name
  // is used instead.
  platform.Texts[0xE005] = " . \r\n";  // nothing left once trimmed
  TTAPIPlatformScope scope(&platform);

  EXPECT_EQ(TAPIErrorText(0x80000002), "The device identifier is invalid");
  // Backend text wins even for a code that has no name in the table.
  EXPECT_EQ(TAPIErrorText(0x80000004), "Reserved");
  EXPECT_EQ(TAPIErrorText(0x80000005), "TAPI error: LINEERR_CALLUNAVAIL");
  EXPECT_EQ(TAPIErrorText(0x80000031), "TAPI error: E031");
  // The backend is asked before each fallback, including the hex fallback for 0x80000031.
  EXPECT_EQ(platform.TextRequests, (std::vector<std::uint32_t>{0xE002, 0xE004, 0xE005, 0xE031}));
}

TEST(TAPIErrorTextTest, RaiseTAPIErrorCarriesTheMessage) {
  try {
    // RaiseTAPIError throws the given text as the message, without the "TAPI error: " prefix.
    RaiseTAPIError("line lost");
    FAIL() << "no exception";
  } catch (const ETAPIError& e) {
    EXPECT_EQ(e.Message(), "line lost");
  }
}

} // namespace
