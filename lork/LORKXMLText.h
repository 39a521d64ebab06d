#pragma once
// Byte-level helpers shared by the XML message's writer and reader: UTF-8 of 8-bit text and
// the stored form of values. Inline, so that each side's loops keep them in line.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace lork::xmltext {

// Index of the first byte from aFrom on for which aWanted holds, aText.size() when there is
// none. Eight bytes are passed over at a time while aWordHasNone says they hold none such:
// most text holds few of the bytes looked for.
template <class TWordTest, class TByteTest>
std::size_t FindByte(std::string_view aText, std::size_t aFrom, TWordTest aWordHasNone, TByteTest aWanted) {
  const std::size_t n = aText.size();
  const char* d = aText.data();
  std::size_t i = aFrom;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, d + i, 8);
    if (!aWordHasNone(w)) break;
  }
  for (; i < n; ++i)
    if (aWanted(static_cast<unsigned char>(d[i]))) return i;
  return n;
}

// Index of the first byte of 128 or more from aFrom on, aText.size() when there is none.
inline std::size_t FindHighByte(std::string_view aText, std::size_t aFrom) {
  return FindByte(
      aText, aFrom, [](std::uint64_t w) { return (w & 0x8080808080808080ULL) == 0; },
      [](unsigned char c) { return c >= 0x80; });
}

inline void AppendUTF8(std::string& aOut, std::string_view aText) {
  std::size_t i = 0;
  while (i < aText.size()) {
    std::size_t h = FindHighByte(aText, i);
    aOut.append(aText.data() + i, h - i);
    if (h == aText.size()) break;
    unsigned char b = static_cast<unsigned char>(aText[h]);
    aOut.push_back(static_cast<char>(0xC0 | (b >> 6)));
    aOut.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    i = h + 1;
  }
}

inline void AppendUTF8(std::string& aOut, char c) {
  unsigned char b = static_cast<unsigned char>(c);
  if (b < 0x80) {
    aOut.push_back(c);
  } else {
    aOut.push_back(static_cast<char>(0xC0 | (b >> 6)));
    aOut.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
}

// Non-zero when one of the eight bytes of aWord is aByte.
inline std::uint64_t HasByte(std::uint64_t aWord, unsigned char aByte) {
  constexpr std::uint64_t Ones = 0x0101010101010101ULL;
  const std::uint64_t x = aWord ^ (Ones * aByte);
  return (x - Ones) & ~x & (Ones * 0x80);
}

// Index of the first backslash, CR or LF from aFrom on, aText.size() when there is none.
inline std::size_t FindEscaped(std::string_view aText, std::size_t aFrom) {
  return FindByte(
      aText, aFrom, [](std::uint64_t w) { return (HasByte(w, '\\') | HasByte(w, '\r') | HasByte(w, '\n')) == 0; },
      [](unsigned char c) { return c == '\\' || c == '\r' || c == '\n'; });
}

// aText appended in stored form.
inline void AppendEscaped(std::string& aOut, std::string_view aText) {
  std::size_t start = 0;
  for (std::size_t i = FindEscaped(aText, 0); i < aText.size(); i = FindEscaped(aText, start)) {
    const char c = aText[i];
    aOut.append(aText.data() + start, i - start);
    aOut += c == '\\' ? "\\\\" : c == '\r' ? "\\n" : "\\l";
    start = i + 1;
  }
  aOut.append(aText.data() + start, aText.size() - start);
}

// The parts of a "name=value" line; the name is empty and the value empty when it has no "=".
inline std::string_view NameOf(std::string_view aLine) {
  std::size_t p = aLine.find('=');
  return p == std::string_view::npos ? std::string_view() : aLine.substr(0, p);
}

inline std::string_view ValueOf(std::string_view aLine) {
  std::size_t p = aLine.find('=');
  return p == std::string_view::npos ? std::string_view() : aLine.substr(p + 1);
}

} // namespace lork::xmltext
