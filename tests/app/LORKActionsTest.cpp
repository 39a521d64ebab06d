/*
 * Checks two static helpers of TLORKActions against case tables: DataCoding, which turns a binary
 * flag and a list index into a coding byte, and ScoreText, which writes a score as text.
 */
#include "app/LORKActions.h"

#include <gtest/gtest.h>

using namespace lork;

TEST(LORKActions, DataCodingByte) {
  struct TCase {
    bool Binary;
    int Index;
    int Expected;
  };
  const TCase cases[] = {
      {false, 0, 240}, {false, 3, 243}, {true, 2, 245},
      // "nothing selected" and other indexes outside the list send class 0, not a foreign coding
      {false, -1, 240}, {false, 4, 240},
  };
  for (const auto& c : cases) EXPECT_EQ(TLORKActions::DataCoding(c.Binary, c.Index), c.Expected) << c.Index;
}

TEST(LORKActions, ScoreValueText) {
  struct TCase {
    int Value;
    bool Relative;
    const char* Text;
  };
  // Only a positive relative value gains a '+'; zero is never signed.
  const TCase cases[] = {{5, true, "+5"}, {-3, true, "-3"}, {0, true, "0"}, {7, false, "7"}, {0, false, "0"}};
  for (const auto& c : cases) EXPECT_EQ(TLORKActions::ScoreText(c.Value, c.Relative), c.Text) << c.Value;
}
