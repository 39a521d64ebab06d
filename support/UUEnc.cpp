#include "support/UUEnc.h"

#include <string>

#include "support/SupportConsts.h"

namespace lork {

namespace {

// Reads the source in blocks and knows its absolute position and size. A source that
// cannot seek is read whole first, so that its size is known for the progress method.
class TSourceReader {
public:
  explicit TSourceReader(std::istream& aSource) : FSource(aSource) {
    std::streampos start = aSource.tellg();
    if (start != std::streampos(-1) && aSource.seekg(0, std::ios::end)) {
      std::streampos end = aSource.tellg();
      aSource.seekg(start);
      if (end != std::streampos(-1) && aSource) {
        FPosition = FReadEnd = static_cast<long long>(start);
        FSize = static_cast<long long>(end);
        return;
      }
    }
    aSource.clear(aSource.rdstate() & ~std::ios::failbit);
    FWhole = true;
    FBuffer.assign(std::istreambuf_iterator<char>(aSource), std::istreambuf_iterator<char>());
    if (aSource.bad()) throw Exception(SReadError);
    FSize = FReadEnd = static_cast<long long>(FBuffer.size());
  }

  bool AtEnd() {
    if (FIndex < FBuffer.size()) return false;
    return !Fill();
  }
  // True when at least aCount more bytes can be read.
  bool HasAtLeast(size_t aCount) {
    while (FBuffer.size() - FIndex < aCount)
      if (!Fill()) return false;
    return true;
  }
  Byte Next() {
    ++FPosition;
    return static_cast<Byte>(FBuffer[FIndex++]);
  }
  // Consumes the rest of the source without decoding it.
  void Skip() {
    if (!FWhole) FSource.seekg(0, std::ios::end);
    FBuffer.clear();
    FIndex = 0;
    FPosition = FReadEnd = FSize;
    FEnded = true;
  }
  long long Position() const { return FPosition; }
  long long Size() const { return FSize; }

private:
  bool Fill() {
    if (FWhole || FEnded) return false;
    FBuffer.erase(0, FIndex);
    FIndex = 0;
    char block[65536];
    FSource.read(block, sizeof block);
    std::streamsize got = FSource.gcount();
    if (FSource.bad()) throw Exception(SReadError);
    if (got <= 0) {
      FEnded = true;
      FSize = FReadEnd; // the true end, should the stream differ from what seeking said
      return false;
    }
    FBuffer.append(block, static_cast<size_t>(got));
    FReadEnd += got;
    if (FReadEnd > FSize) FSize = FReadEnd;
    return true;
  }

  std::istream& FSource;
  std::string FBuffer;
  size_t FIndex = 0;
  long long FPosition = 0; // of the next byte to decode
  long long FReadEnd = 0;  // of the first byte not yet read into the buffer
  long long FSize = 0;
  bool FWhole = false;     // a source that cannot seek, read whole at the start
  bool FEnded = false;
};

class TSink {
public:
  explicit TSink(std::ostream& aDest) : FDest(aDest) {}
  void Put(Byte aByte) {
    FBuffer += static_cast<char>(aByte);
    if (FBuffer.size() >= 65536) Flush();
  }
  void Flush() {
    if (FBuffer.empty()) return;
    FDest.write(FBuffer.data(), static_cast<std::streamsize>(FBuffer.size()));
    FBuffer.clear();
    if (!FDest) throw Exception(SWriteError);
  }

private:
  std::ostream& FDest;
  std::string FBuffer;
};

int Base64Value(Byte c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 64;
}

bool IsUpperHex(Byte c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
int UpperHexValue(Byte c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// Writes the bytes of a group of up to four 6-bit values: one byte for one or two values,
// two for three, three for four; aLimit caps the count (the rest of a uuencoded line).
void PutGroup(TSink& aSink, const int* v, int aCount, int aLimit = 3) {
  int n = aCount >= 4 ? 3 : aCount == 3 ? 2 : aCount >= 1 ? 1 : 0;
  if (n > aLimit) n = aLimit;
  int x = aCount >= 2 ? v[1] : 0, y = aCount >= 3 ? v[2] : 0, z = aCount >= 4 ? v[3] : 0;
  if (n >= 1) aSink.Put(static_cast<Byte>((v[0] * 4 + x / 16) % 256));
  if (n >= 2) aSink.Put(static_cast<Byte>((x * 16 + y / 4) % 256));
  if (n >= 3) aSink.Put(static_cast<Byte>((y * 64 + z) % 256));
}

void StepQuotedPrintable(TSourceReader& aSrc, TSink& aSink) {
  Byte c = aSrc.Next();
  if (c == '=') {
    if (!aSrc.HasAtLeast(2)) return; // the "=" is dropped, what follows is ordinary text
    Byte h = aSrc.Next(), l = aSrc.Next();
    if (IsUpperHex(h) && IsUpperHex(l)) aSink.Put(static_cast<Byte>(UpperHexValue(h) * 16 + UpperHexValue(l)));
  } else if (c >= 32) {
    aSink.Put(c);
  }
}

void StepBase64(TSourceReader& aSrc, TSink& aSink) {
  int v[4];
  int n = 0;
  while (n < 4 && !aSrc.AtEnd()) {
    Byte c = aSrc.Next();
    if (c <= 32) continue;
    v[n++] = Base64Value(c);
  }
  while (n > 0 && v[n - 1] == 64) --n;
  PutGroup(aSink, v, n);
}

// uuencode: each line starts with a count character giving the line's number of bytes.
// The count of bytes left on the line caps the last group, so the encoder's padding is
// not decoded as data; a line whose count is zero ends the data.
struct TUUState {
  int LineBytes = 0;
  bool Ended = false;
};

int UUValue(Byte c) { return (c - 32) & 63; } // "`" stands for zero, as a space does

void StepUUDecode(TSourceReader& aSrc, TSink& aSink, TUUState& aState) {
  int v[4];
  int n = 0;
  while (n < 4 && !aSrc.AtEnd()) {
    Byte c = aSrc.Next();
    if (aState.LineBytes <= 0) {
      if (c <= 32) continue;
      aState.LineBytes = UUValue(c);
      if (aState.LineBytes == 0) {
        aState.Ended = true;
        break;
      }
      continue;
    }
    v[n++] = UUValue(c);
  }
  if (n > 0) {
    PutGroup(aSink, v, n, aState.LineBytes < 3 ? aState.LineBytes : 3);
    aState.LineBytes -= 3;
  }
}

} // namespace

void DecodeStream(std::istream& aSource, std::ostream& aDest, Byte aMode, TDecodeProgress aOnProgress) {
  if (aMode > dmQuotedPrintable) throw EConvertError(Format(SInvalidDecodeMode, aMode));
  TSourceReader src(aSource);
  TSink sink(aDest);
  TUUState uu;
  while (!src.AtEnd()) {
    if (aOnProgress)
      aOnProgress(static_cast<int>(static_cast<std::uint32_t>(src.Position())),
                  static_cast<int>(static_cast<std::uint32_t>(src.Size())));
    switch (aMode) {
    case dmUUEncode:
      StepUUDecode(src, sink, uu);
      if (uu.Ended) src.Skip();
      break;
    case dmBase64: StepBase64(src, sink); break;
    default: StepQuotedPrintable(src, sink); break;
    }
  }
  sink.Flush();
  // Leave the source usable at its end (reading to the end set its eof and fail flags).
  if (!aSource.bad()) aSource.clear();
}

} // namespace lork
