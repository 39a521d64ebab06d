/*
 * Tests DecodeStream in its base64, quoted-printable and uuencode modes against fixed examples and
 * against reference encoders run on seeded random data. It also checks the progress callback, the
 * source and destination positions, a source that cannot seek, and the errors raised for an
 * unknown mode or a failing destination. Decode wraps strings in string streams and passes no
 * callback.
 */
#include "support/UUEnc.h"

#include <array>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace lork;

namespace {

using namespace std::string_literals;

std::string Decode(const std::string& aText, Byte aMode) {
  std::istringstream src(aText);
  std::ostringstream dst;
  DecodeStream(src, dst, aMode, nullptr);
  return dst.str();
}

// Reference encoders, written from the formats' definitions, to check the decoder against.
std::string EncodeBase64(const std::string& aData, size_t aLineLength) {
  // Each 3 input bytes become 4 characters; missing bytes count as zero and their characters
  // become "=", so "AB" gives "QUI=".
  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string r;
  for (size_t i = 0; i < aData.size(); i += 3) {
    unsigned b0 = static_cast<unsigned char>(aData[i]);
    unsigned b1 = i + 1 < aData.size() ? static_cast<unsigned char>(aData[i + 1]) : 0;
    unsigned b2 = i + 2 < aData.size() ? static_cast<unsigned char>(aData[i + 2]) : 0;
    r += abc[b0 >> 2];
    r += abc[((b0 & 3) << 4) | (b1 >> 4)];
    r += i + 1 < aData.size() ? abc[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    r += i + 2 < aData.size() ? abc[b2 & 63] : '=';
    // With aLineLength 76, the break comes after every 19 groups, because 19 * 4 = 76; 0 means no
    // breaks.
    if (aLineLength && (i / 3 + 1) * 4 % aLineLength == 0) r += "\r\n";
  }
  return r;
}

// uuencode body lines as the common tools write them: "`" for zero, a final "`" line.
std::string EncodeUU(const std::string& aData) {
  // Maps a 6-bit value v to v + 32, except zero, which is written as a backquote.
  auto ch = [](unsigned v) { return static_cast<char>(v ? v + 32 : '`'); };
  std::string r;
  // Each line holds at most 45 bytes and starts with a character giving its byte count.
  for (size_t line = 0; line < aData.size(); line += 45) {
    size_t n = std::min<size_t>(45, aData.size() - line);
    r += ch(static_cast<unsigned>(n));
    for (size_t i = line; i < line + n; i += 3) {
      unsigned b0 = static_cast<unsigned char>(aData[i]);
      unsigned b1 = i + 1 < line + n ? static_cast<unsigned char>(aData[i + 1]) : 0;
      unsigned b2 = i + 2 < line + n ? static_cast<unsigned char>(aData[i + 2]) : 0;
      r += ch(b0 >> 2);
      r += ch(((b0 & 3) << 4) | (b1 >> 4));
      r += ch(((b1 & 15) << 2) | (b2 >> 6));
      r += ch(b2 & 63);
    }
    r += "\n";
  }
  r += "`\n";
  return r;
}

std::string RandomBytes(std::mt19937& aRng, size_t aCount) {
  std::string r(aCount, '\0');
  for (char& c : r) c = static_cast<char>(aRng() & 0xFF);
  return r;
}

struct TDecodeCase {
  Byte Mode;
  std::string Input;
  std::string Expected;
};

// Base64 skips spaces, tabs and line breaks. In quoted-printable, "=" before a line end joins the
// lines, and a full "=" escape that is not upper-case hex is dropped with its two characters,
// while a short one drops only the "=".
TEST(DecodeStreamTest, DecodesExamplesOfEachMode) {
  const std::array<TDecodeCase, 21> cases{{
      {dmBase64, "QUJD", "ABC"},
      {dmBase64, "QUI=", "AB"},
      {dmBase64, "QQ==", "A"},
      {dmBase64, "QU\r\nJD", "ABC"},
      {dmBase64, " Q U J D \t", "ABC"},
      {dmBase64, "QUJDREVG", "ABCDEF"},
      {dmBase64, "", ""},
      {dmBase64, "\r\n", ""},
      {dmBase64, "AAAA", "\0\0\0"s},
      {dmBase64, "////", "\xFF\xFF\xFF"},
      {dmQuotedPrintable, "a=3Db=\r\nd", "a=bd"},
      {dmQuotedPrintable, "=3d", ""},           // lower-case digits are not hex here
      {dmQuotedPrintable, "ab=4", "ab4"},       // too short: "=" dropped, rest ordinary
      {dmQuotedPrintable, "ab=", "ab"},
      {dmQuotedPrintable, "x=GGy", "xy"},
      {dmQuotedPrintable, "a\tb\r\nc", "abc"},  // control bytes dropped
      {dmQuotedPrintable, "\xE9t\xE9=20!", "\xE9t\xE9 !"},
      {dmQuotedPrintable, "=00=FF", "\0\xFF"s},
      {dmUUEncode, "#0V%T\n`\n", "Cat"},
      {dmUUEncode, "\"0V$`\n`\n", "Ca"},        // the padding of the last group is not data
      {dmUUEncode, "", ""},
  }};
  for (const auto& c : cases)
    EXPECT_EQ(Decode(c.Input, c.Mode), c.Expected) << "mode " << int(c.Mode) << " input \"" << c.Input << '"';
}

TEST(DecodeStreamTest, Base64MatchesEncoderForEveryLength) {
  std::mt19937 rng(7);
  // Lengths 0 to 199 cover every remainder modulo 3 and lines breaking at different groups.
  for (size_t len = 0; len < 200; ++len) {
    std::string data = RandomBytes(rng, len);
    EXPECT_EQ(Decode(EncodeBase64(data, 0), dmBase64), data) << "length " << len;
    EXPECT_EQ(Decode(EncodeBase64(data, 76), dmBase64), data) << "length " << len << " with line breaks";
  }
}

TEST(DecodeStreamTest, UUDecodeMatchesEncoderForEveryLength) {
  std::mt19937 rng(11);
  // Lengths up to 199 make the data span up to five lines of 45 bytes, ending at every possible
  // offset within a line.
  for (size_t len = 0; len < 200; ++len) {
    std::string data = RandomBytes(rng, len);
    EXPECT_EQ(Decode(EncodeUU(data), dmUUEncode), data) << "length " << len;
  }
}

TEST(DecodeStreamTest, UUDecodeAcceptsSpaceForZeroAndCrLf) {
  // Older encoders write zero as a space; lines may end in CR LF.
  EXPECT_EQ(Decode("#0V%T\r\n\"0V$ \r\n`\r\n", dmUUEncode), "CatCa");
  // A zero-length line ends the data; what follows (the "end" line) is not decoded.
  EXPECT_EQ(Decode("#0V%T\n`\nend\n", dmUUEncode), "Cat");
}

TEST(DecodeStreamTest, LargeInputCrossesBlockBoundaries) {
  std::string qp, expected;
  // 70000 escapes give 210000 input characters and repeat every byte value, so the decoder must
  // decode the same however the input is split as it reads.
  for (int i = 0; i < 70000; ++i) {
    int b = i % 256;
    static const char hex[] = "0123456789ABCDEF";
    qp += '=';
    qp += hex[b >> 4];
    qp += hex[b & 15];
    expected += static_cast<char>(b);
  }
  EXPECT_EQ(Decode(qp, dmQuotedPrintable), expected);

  std::mt19937 rng(3);
  std::string data = RandomBytes(rng, 300000);
  EXPECT_EQ(Decode(EncodeBase64(data, 76), dmBase64), data);
  EXPECT_EQ(Decode(EncodeUU(data), dmUUEncode), data);
}

// The callback gets the position and the total size before each step: a 4-character group in
// base64; one character or a 3-character escape in quoted-printable. "a=41b" steps at 0, 1 and 4.
// An empty source gives no calls.
TEST(DecodeStreamTest, ProgressReportsPositionBeforeEachStep) {
  std::vector<std::pair<int, int>> calls;
  auto record = [&](int aPosition, int aSize) { calls.emplace_back(aPosition, aSize); };

  std::istringstream src("QUJDREVG");
  std::ostringstream dst;
  DecodeStream(src, dst, dmBase64, record);
  EXPECT_EQ(dst.str(), "ABCDEF");
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 8}, {4, 8}}));

  calls.clear();
  std::istringstream empty("");
  DecodeStream(empty, dst, dmBase64, record);
  EXPECT_TRUE(calls.empty());

  calls.clear();
  std::istringstream qp("a=41b");
  std::ostringstream qpOut;
  DecodeStream(qp, qpOut, dmQuotedPrintable, record);
  EXPECT_EQ(qpOut.str(), "aAb");
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 5}, {1, 5}, {4, 5}}));

  // A short "=" at the end looks ahead past the end; the size stays what it is.
  calls.clear();
  std::istringstream tail("ab=4");
  std::ostringstream tailOut;
  DecodeStream(tail, tailOut, dmQuotedPrintable, record);
  EXPECT_EQ(tailOut.str(), "ab4");
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 4}, {1, 4}, {2, 4}, {3, 4}}));
}

TEST(DecodeStreamTest, ReadsFromCurrentPositionAndAppendsToDestination) {
  std::istringstream src("garbageQUJD");
  // Decoding starts at position 7, and positions and the size (11) are counted from the start of
  // the stream, not from 7.
  src.seekg(7);
  // Opened with ate, the destination is written after its existing "xy".
  std::ostringstream dst("xy", std::ios::ate);
  std::vector<int> positions;
  DecodeStream(src, dst, dmBase64, [&](int aPosition, int aSize) {
    positions.push_back(aPosition);
    EXPECT_EQ(aSize, 11);
  });
  EXPECT_EQ(dst.str(), "xyABC");
  EXPECT_EQ(positions, std::vector<int>{7});
  // The source is left at its end and usable.
  EXPECT_TRUE(src.good());
  EXPECT_EQ(src.tellg(), std::streampos(11));
}

// A source that can be read but not positioned, like a pipe.
class TPipeBuf : public std::streambuf {
public:
  // The get area covers the whole string, which FData owns for the lifetime of the buffer.
  explicit TPipeBuf(std::string aData) : FData(std::move(aData)) { setg(FData.data(), FData.data(), FData.data() + FData.size()); }

private:
  std::string FData;
};

TEST(DecodeStreamTest, DecodesSourceThatCannotSeek) {
  TPipeBuf buf("QUJD\r\nREVG");
  std::istream src(&buf);
  ASSERT_EQ(src.tellg(), std::streampos(-1));
  // The failed tellg set failbit; clearing it lets the decoder read.
  src.clear();
  std::ostringstream dst;
  std::vector<std::pair<int, int>> calls;
  DecodeStream(src, dst, dmBase64, [&](int aPosition, int aSize) { calls.emplace_back(aPosition, aSize); });
  EXPECT_EQ(dst.str(), "ABCDEF");
  // Positions and the size match those from a seekable source even though the stream cannot report
  // them.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 10}, {4, 10}}));
}

TEST(DecodeStreamTest, FailuresAreReported) {
  std::istringstream src("QUJD");
  std::ostringstream dst;
  // Mode 3 is rejected with EConvertError before anything is read.
  EXPECT_THROW(DecodeStream(src, dst, 3, nullptr), EConvertError);
  EXPECT_EQ(src.tellg(), std::streampos(0)); // nothing was read

  // A stream with no buffer sets badbit on every write, which the decoder reports as an Exception.
  std::ostream broken(nullptr); // every write fails
  try {
    DecodeStream(src, broken, dmBase64, nullptr);
    ADD_FAILURE() << "a failing destination was reported as success";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
}

} // namespace
