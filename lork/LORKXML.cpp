#include "lork/LORKXML.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <iterator>
#include <memory>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "lork/LORKConsts.h"
#include "support/NumParse.h"

namespace lork {

// ---------------------------------------------------------------------------------------
// UTF-8
// ---------------------------------------------------------------------------------------
namespace {

// Index of the first byte from aFrom on for which aWanted holds, aText.size() when there is
// none. Eight bytes are passed over at a time while aWordHasNone says they hold none such:
// most text holds few of the bytes looked for.
template <class TWordTest, class TByteTest>
size_t FindByte(std::string_view aText, size_t aFrom, TWordTest aWordHasNone, TByteTest aWanted) {
  const size_t n = aText.size();
  const char* d = aText.data();
  size_t i = aFrom;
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
size_t FindHighByte(std::string_view aText, size_t aFrom) {
  return FindByte(
      aText, aFrom, [](std::uint64_t w) { return (w & 0x8080808080808080ULL) == 0; },
      [](unsigned char c) { return c >= 0x80; });
}

void AppendUTF8(std::string& aOut, std::string_view aText) {
  size_t i = 0;
  while (i < aText.size()) {
    size_t h = FindHighByte(aText, i);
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

} // namespace

std::string EncodeUTF8(std::string_view aText) {
  std::string r;
  r.reserve(aText.size() + aText.size() / 8);
  AppendUTF8(r, aText);
  return r;
}

std::string DecodeUTF8(std::string_view aText) {
  std::string r;
  r.reserve(aText.size());
  const size_t n = aText.size();
  size_t i = 0;
  while (i < n) {
    size_t h = FindHighByte(aText, i);
    r.append(aText.data() + i, h - i);
    i = h;
    if (i == n) break;
    unsigned char lead = static_cast<unsigned char>(aText[i]);
    int follow;
    std::uint32_t code;
    if ((lead & 0xE0) == 0xC0) { follow = 1; code = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { follow = 2; code = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { follow = 3; code = lead & 0x07; }
    else if ((lead & 0xFC) == 0xF8) { follow = 4; code = lead & 0x03; }
    else if ((lead & 0xFE) == 0xFC) { follow = 5; code = lead & 0x01; }
    else { ++i; continue; } // a continuation byte, 0xFE or 0xFF cannot start a character
    size_t j = i + 1;
    int got = 0;
    while (got < follow && j < n && (static_cast<unsigned char>(aText[j]) & 0xC0) == 0x80) {
      code = (code << 6) | (static_cast<unsigned char>(aText[j]) & 0x3F);
      ++j;
      ++got;
    }
    // A cut-short sequence is dropped; the byte that cut it starts what follows.
    if (got == follow) r.push_back(static_cast<char>(code & 0xFF));
    i = j;
  }
  return r;
}

// ---------------------------------------------------------------------------------------
// TLORKXML: items, attributes, stored form
// ---------------------------------------------------------------------------------------
TLORKXML::TLORKXML(const TLORKXML& aSource)
    : TStringList(aSource), FCommand(aSource.FCommand), FTypeName(aSource.FTypeName),
      FTypeValue(aSource.FTypeValue) {
  for (int i = 0; i < Count(); ++i)
    if (Objects(i)) SetObjects(i, std::make_shared<TStringList>(*ObjectAs<TStringList>(i)));
}

TLORKXML& TLORKXML::operator=(const TLORKXML& aSource) {
  if (this != &aSource) {
    TLORKXML copy(aSource);
    *this = std::move(copy);
  }
  return *this;
}

std::string TLORKXML::Names(int aIndex) const {
  const std::string& t = Strings(aIndex);
  size_t p = t.find('=');
  return p == std::string::npos ? std::string() : t.substr(0, p);
}

TStringList& TLORKXML::Attributes(int aIndex) {
  if (!Objects(aIndex)) SetObjects(aIndex, std::make_shared<TStringList>());
  return *ObjectAs<TStringList>(aIndex);
}

TStringList* TLORKXML::AttributesOf(std::string_view aName) {
  int i = IndexOfName(aName);
  return i < 0 ? nullptr : &Attributes(i);
}

void TLORKXML::Clear() {
  TStringList::Clear();
  FCommand.clear();
  FTypeName.clear();
  FTypeValue.clear();
}

namespace {

// Non-zero when one of the eight bytes of aWord is aByte.
inline std::uint64_t HasByte(std::uint64_t aWord, unsigned char aByte) {
  constexpr std::uint64_t Ones = 0x0101010101010101ULL;
  const std::uint64_t x = aWord ^ (Ones * aByte);
  return (x - Ones) & ~x & (Ones * 0x80);
}

// Index of the first backslash, CR or LF from aFrom on, aText.size() when there is none.
size_t FindEscaped(std::string_view aText, size_t aFrom) {
  return FindByte(
      aText, aFrom, [](std::uint64_t w) { return (HasByte(w, '\\') | HasByte(w, '\r') | HasByte(w, '\n')) == 0; },
      [](unsigned char c) { return c == '\\' || c == '\r' || c == '\n'; });
}

void AppendEscaped(std::string& aOut, std::string_view aText) {
  size_t start = 0;
  for (size_t i = FindEscaped(aText, 0); i < aText.size(); i = FindEscaped(aText, start)) {
    const char c = aText[i];
    aOut.append(aText.data() + start, i - start);
    aOut += c == '\\' ? "\\\\" : c == '\r' ? "\\n" : "\\l";
    start = i + 1;
  }
  aOut.append(aText.data() + start, aText.size() - start);
}

} // namespace

std::string TLORKXML::EscapeValue(std::string_view aText) {
  std::string r;
  r.reserve(aText.size() + 8);
  AppendEscaped(r, aText);
  return r;
}

std::string TLORKXML::UnescapeValue(std::string_view aStored) {
  std::string r;
  r.reserve(aStored.size());
  size_t i = 0;
  while (i < aStored.size()) {
    size_t b = aStored.find('\\', i);
    if (b == std::string_view::npos) {
      r.append(aStored.substr(i));
      break;
    }
    r.append(aStored.substr(i, b - i));
    if (b + 1 < aStored.size()) {
      switch (aStored[b + 1]) {
      case '\\': r.push_back('\\'); break;
      case 'l': r.push_back('\n'); break;
      case 'n': r.push_back('\r'); break;
      default: break; // an unknown pair is dropped whole
      }
    }
    i = b + 2;
  }
  return r;
}

// ---------------------------------------------------------------------------------------
// Checks of an answer
// ---------------------------------------------------------------------------------------
void TLORKXML::ExpectCommand(const std::string& aExpected) const {
  if (FCommand != aExpected) RaiseLORKError(-1, Format(SExpectedCommand, aExpected, FCommand));
}

void TLORKXML::ExpectId(std::int64_t aId) const {
  std::string text = Values("id");
  // Ids are unsigned on the wire; show them that way.
  if (StrToId(text) != aId) RaiseLORKError(-1, Format(SExpectedId, static_cast<std::uint64_t>(aId), text));
}

void TLORKXML::CheckError(const std::vector<int>& aCodes, const std::vector<std::string>& aMessages,
                          const std::string& aField) const {
  int code = ReadErrorCode(Values(aField));
  if (code == 0) return;
  for (size_t i = 0; i < aCodes.size(); ++i)
    if (aCodes[i] == code && i < aMessages.size()) RaiseLORKError(code, aMessages[i]);
  RaiseLORKError(code, Format(SUnknownError, code));
}

// ---------------------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------------------
namespace {

std::string_view NameOf(std::string_view aLine) {
  size_t p = aLine.find('=');
  return p == std::string_view::npos ? std::string_view() : aLine.substr(0, p);
}

std::string_view ValueOf(std::string_view aLine) {
  size_t p = aLine.find('=');
  return p == std::string_view::npos ? std::string_view() : aLine.substr(p + 1);
}

void WriteAttribute(std::string& aOut, std::string_view aName, std::string_view aValue) {
  if (aValue.empty()) return;
  aOut.push_back(' ');
  AppendUTF8(aOut, aName);
  aOut += "=\"";
  AppendUTF8(aOut, aValue);
  aOut.push_back('"');
}

void WriteAttributes(std::string& aOut, const TStringList* aList) {
  if (!aList) return;
  for (int i = 0; i < aList->Count(); ++i) {
    const std::string& line = aList->Strings(i);
    WriteAttribute(aOut, NameOf(line), ValueOf(line));
  }
}

// The value goes out entity-escaped and then brought out of stored form, as if the two
// steps ran one after the other over the whole text: a backslash of the stored form
// pairs with the first character of whatever the escaping produced after it.
class TValueWriter {
public:
  explicit TValueWriter(std::string& aOut) : FOut(aOut) {}
  void Write(std::string_view aStored) {
    for (char c : aStored) {
      switch (c) {
      case '&': Feed("&amp;"); break;
      case '>': Feed("&gt;"); break;
      case '<': Feed("&lt;"); break;
      case '"': Feed("&quot;"); break;
      default:
        if (static_cast<unsigned char>(c) < 32) {
          static constexpr char Hex[] = "0123456789ABCDEF";
          const char e[6] = {'&', '#', 'x', Hex[(c >> 4) & 0xF], Hex[c & 0xF], ';'};
          Feed(std::string_view(e, 6));
        } else {
          Feed(c);
        }
      }
    }
  }

private:
  void Feed(std::string_view aText) {
    for (char c : aText) Feed(c);
  }
  void Feed(char c) {
    if (FBackslash) {
      FBackslash = false;
      if (c == '\\') FOut.push_back('\\');
      else if (c == 'l') FOut.push_back('\n');
      else if (c == 'n') FOut.push_back('\r');
    } else if (c == '\\') {
      FBackslash = true;
    } else {
      AppendUTF8(FOut, c);
    }
  }
  std::string& FOut;
  bool FBackslash = false;
};

} // namespace

std::string TLORKXML::Data() const {
  size_t estimate = 128;
  for (int i = 0; i < Count(); ++i) estimate += 2 * Strings(i).size() + 8;
  std::string out;
  out.reserve(estimate);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<message";
  WriteAttribute(out, "command", FCommand);
  if (!FTypeName.empty()) WriteAttribute(out, FTypeName, FTypeValue);
  if (Count() == 0) out.push_back('/');
  out += ">\r\n";

  // Open containers: each holds its whole item name (the children's prefix) and its
  // element name. A container ends at the first item outside its prefix.
  struct TOpen {
    std::string_view Prefix;
    std::string_view Element;
  };
  std::vector<TOpen> open;
  const int n = Count();
  int i = 0;
  for (;;) {
    std::string_view name;
    if (i < n) name = NameOf(Strings(i));
    if (!open.empty()) {
      std::string_view prefix = open.back().Prefix;
      if (i >= n || !name.starts_with(prefix) || name == prefix) {
        out += "</";
        AppendUTF8(out, open.back().Element);
        out += ">\r\n";
        open.pop_back();
        continue;
      }
    } else if (i >= n) {
      break;
    }
    const TStringList* attrs = ObjectAs<TStringList>(i);
    if (!name.empty() && name.back() == '#') {
      size_t last = name.size() - 1;
      size_t start = 0;
      if (last > 0) {
        size_t prev = name.rfind('#', last - 1);
        if (prev != std::string_view::npos) start = prev + 1;
      }
      std::string_view element = name.substr(start, last - start);
      out.push_back('<');
      AppendUTF8(out, element);
      WriteAttributes(out, attrs);
      out += ">\r\n";
      open.push_back({name, element});
    } else if (!open.empty() || name.find('#') == std::string_view::npos) {
      size_t hash = name.rfind('#');
      std::string_view element = hash == std::string_view::npos ? name : name.substr(hash + 1);
      out.push_back('<');
      AppendUTF8(out, element);
      WriteAttributes(out, attrs);
      out.push_back('>');
      TValueWriter(out).Write(ValueOf(Strings(i)));
      out += "</";
      AppendUTF8(out, element);
      out += ">\r\n";
    }
    // else: a child without its container at the top level writes nothing
    ++i;
  }
  if (n > 0) out += "</message>";
  return out;
}

// ---------------------------------------------------------------------------------------
// Reader: a scanner over positions in the decoded text; nothing is copied until an item
// line is built.
// ---------------------------------------------------------------------------------------
namespace {

// Containers deeper than this are refused: the protocol uses two levels, and unbounded
// nesting would exhaust the stack and grow item names quadratically.
constexpr int MaxNesting = 100;

// Each child's line repeats its container's whole name: a long name over many short
// children would multiply the input in memory. The names repeated this way may add up
// to a few times the document, never more.
std::size_t PrefixBudget(std::size_t aTextSize) { return 4 * aTextSize + (1u << 20); }

std::string_view TrimSpaceView(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

[[noreturn]] void BadFormat(std::string_view aNear) {
  RaiseLORKError(-1, Format(SBadXMLFormat, std::string(aNear.substr(0, 20))));
}

struct TElement {
  std::string_view Name;
  std::string_view Attributes;
  std::string_view Content;
  bool SelfClosing = false;
};

// Takes the elements of a document one after the other. An element ends at the first
// "</name>" after its start tag (plain text, not counting nested elements of the same
// name). Searching the text for it is linear for the root and its items; below them each
// level would scan the text again. So a deeper element is searched for within its first
// few kilobytes only (where the short elements of a list end), and the first that does
// not end there has every later position looked up in an index of every closing tag,
// built once per document: time stays linear whatever the nesting, and a flat list pays
// for no index.
class TScanner {
public:
  explicit TScanner(std::string_view aDocument) : FDocument(aDocument) {}

  // Takes the next element from aText (a part of the document, which it shortens);
  // false when there is none.
  bool Next(std::string_view& aText, TElement& aElement, int aDepth) {
    size_t lt = aText.find('<');
    if (lt == std::string_view::npos) {
      aText = {};
      return false;
    }
    aText.remove_prefix(lt + 1);
    size_t gt = aText.find('>');
    if (gt == std::string_view::npos) BadFormat(aText);
    std::string_view tag = TrimSpaceView(aText.substr(0, gt));
    aText.remove_prefix(gt + 1);
    if (tag.empty()) return false;
    aElement.SelfClosing = tag.back() == '/';
    if (aElement.SelfClosing) {
      tag.remove_suffix(1);
      if (tag.empty()) return false;
    }
    size_t blank = tag.find(' ');
    if (blank == std::string_view::npos) {
      aElement.Name = tag;
      aElement.Attributes = {};
    } else {
      aElement.Name = tag.substr(0, blank);
      aElement.Attributes = TrimSpaceView(tag.substr(blank + 1));
    }
    aElement.Content = {};
    if (!aElement.SelfClosing) {
      size_t close = aDepth == 0  ? FindFarClosingTag(aText, aElement.Name)
                     : aDepth == 1 ? FindClosingTag(aText, aElement.Name)
                                   : LookUpClosingTag(aText, aElement.Name);
      if (close == std::string_view::npos) BadFormat(aText);
      aElement.Content = aText.substr(0, close);
      aText.remove_prefix(close + aElement.Name.size() + 3);
    }
    return true;
  }

private:
  // Plain-text search for "</" + aName + ">".
  static size_t FindClosingTag(std::string_view aText, std::string_view aName) {
    const size_t need = aName.size() + 3;
    size_t p = 0;
    while (aText.size() - p >= need) {
      const void* hit = std::memchr(aText.data() + p, '<', aText.size() - p - need + 1);
      if (!hit) return std::string_view::npos;
      size_t at = static_cast<size_t>(static_cast<const char*>(hit) - aText.data());
      if (aText[at + 1] == '/' && aText[at + need - 1] == '>' &&
          aText.compare(at + 2, aName.size(), aName) == 0)
        return at;
      p = at + 1;
    }
    return std::string_view::npos;
  }

  // The same answer as FindClosingTag, for the root, whose end lies at the far end of the
  // document: over more than a few kilobytes one substring search is several times faster
  // than stopping at every "<"; its setup costs more than a short message's whole search.
  static size_t FindFarClosingTag(std::string_view aText, std::string_view aName) {
    if (aText.size() <= 4096) return FindClosingTag(aText, aName);
    std::string tag;
    tag.reserve(aName.size() + 3);
    tag += "</";
    tag += aName;
    tag += '>';
    const void* hit = ::memmem(aText.data(), aText.size(), tag.data(), tag.size());
    return hit ? static_cast<size_t>(static_cast<const char*>(hit) - aText.data()) : std::string_view::npos;
  }

  // The same answer as FindClosingTag: by searching while that stays cheap, else from the index.
  size_t LookUpClosingTag(std::string_view aText, std::string_view aName) {
    if (!FIndexed) {
      constexpr size_t Near = 4096;
      // a tag cut by the end of the prefix is not found in it: the index then answers
      const size_t close = FindClosingTag(std::string_view(aText.data(), std::min(aText.size(), Near)), aName);
      if (close != std::string_view::npos || aText.size() <= Near) return close;
      BuildIndex();
    }
    auto it = FClosing.find(aName);
    if (it == FClosing.end()) return std::string_view::npos;
    const size_t from = static_cast<size_t>(aText.data() - FDocument.data());
    const std::vector<size_t>& at = it->second;
    auto hit = std::lower_bound(at.begin(), at.end(), from);
    // a tag that does not end inside aText is not found in it, nor is any later one
    if (hit == at.end() || *hit + aName.size() + 3 > from + aText.size()) return std::string_view::npos;
    return *hit - from;
  }

  // Every "</" followed by a name and ">": the name is what lies between them. Out of
  // line: most documents never need it, and the search above is on every element's path.
  [[gnu::noinline]] void BuildIndex() {
    FIndexed = true;
    const std::string_view d = FDocument;
    size_t nextGt = 0; // the first ">" at or after the position looked at, found once
    for (size_t p = d.find("</"); p != std::string_view::npos; p = d.find("</", p + 1)) {
      if (nextGt < p + 2) nextGt = d.find('>', p + 2);
      if (nextGt == std::string_view::npos) break;
      FClosing[d.substr(p + 2, nextGt - p - 2)].push_back(p);
    }
  }

  std::string_view FDocument;
  bool FIndexed = false;
  std::unordered_map<std::string_view, std::vector<size_t>> FClosing;
};

// Blank-separated name=value entries; double quotes are removed first, so values can
// hold neither blanks nor quotes.
std::shared_ptr<TStringList> SplitAttributes(std::string_view aText) {
  if (aText.empty()) return nullptr;
  std::shared_ptr<TStringList> list;
  std::string entry;
  auto flush = [&] {
    if (entry.empty()) return;
    if (!list) list = std::make_shared<TStringList>();
    list->Add(std::move(entry));
    entry.clear();
  };
  for (char c : aText) {
    if (c == '"') continue;
    if (c == ' ') flush();
    else entry.push_back(c);
  }
  flush();
  return list;
}


// Decodes the character entities of aText and appends the result in stored form.
void AppendDecodedValue(std::string& aOut, std::string_view aText) {
  size_t i = 0;
  const size_t n = aText.size();
  while (i < n) {
    size_t amp = aText.find('&', i);
    AppendEscaped(aOut, aText.substr(i, (amp == std::string_view::npos ? n : amp) - i));
    if (amp == std::string_view::npos) break;
    size_t semi = aText.find(';', amp + 1);
    if (semi == std::string_view::npos) break; // the rest from "&" on is dropped
    std::string_view entity = aText.substr(amp + 1, semi - amp - 1);
    if (entity == "gt") aOut.push_back('>');
    else if (entity == "lt") aOut.push_back('<');
    else if (entity == "amp") aOut.push_back('&');
    else if (entity == "quot") aOut.push_back('"');
    else if (entity.size() > 2 && entity[0] == '#' && entity[1] == 'x') {
      unsigned value = 0;
      bool ok = true;
      for (char c : entity.substr(2)) {
        int d = HexDigitValue(c);
        if (d < 0 || value > 0xFF) { ok = false; break; }
        value = value * 16 + static_cast<unsigned>(d);
      }
      if (ok && value <= 0xFF) {
        const char ch = static_cast<char>(value);
        AppendEscaped(aOut, std::string_view(&ch, 1));
      }
    }
    i = semi + 1;
  }
}

// Every "</" of aText. One pass without a branch per character, in blocks small enough
// for a narrow counter, which the compiler turns into vector code (searching for each
// "</" in turn took a sixth of the time of a whole read).
std::size_t CountClosingTags(std::string_view aText) {
  if (aText.size() < 2) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(aText.data());
  const std::size_t last = aText.size() - 1;
  std::size_t n = 0;
  for (std::size_t i = 0; i < last;) {
    const std::size_t end = std::min(last, i + 4096);
    unsigned block = 0;
    for (; i < end; ++i) block += (p[i] == '<') & (p[i + 1] == '/');
    n += block;
  }
  return n;
}

void ReadItems(TScanner& aScanner, TLORKXML& aXML, std::string_view aContent, const std::string& aPrefix,
               int aDepth, std::size_t& aPrefixBudget) {
  TElement e;
  while (!aContent.empty()) {
    std::string_view before = aContent;
    if (!aScanner.Next(aContent, e, aDepth + 1)) break;
    if (aPrefix.size() > aPrefixBudget) {
      std::string_view near = before.substr(before.find('<') + 1);
      RaiseLORKError(-1, Format(SXMLTooLarge, std::string(near.substr(0, 20))));
    }
    aPrefixBudget -= aPrefix.size();
    std::shared_ptr<TStringList> attrs = SplitAttributes(e.Attributes);
    if (e.SelfClosing || e.Content.find('<') == std::string_view::npos) {
      std::string line;
      line.reserve(aPrefix.size() + e.Name.size() + 1 + e.Content.size());
      line += aPrefix;
      line += e.Name;
      line.push_back('=');
      AppendDecodedValue(line, e.Content);
      aXML.AddObject(std::move(line), std::move(attrs));
    } else {
      if (aDepth >= MaxNesting) {
        std::string_view near = before.substr(before.find('<') + 1);
        RaiseLORKError(-1, Format(SXMLNestingTooDeep, std::string(near.substr(0, 20))));
      }
      std::string prefix;
      prefix.reserve(aPrefix.size() + e.Name.size() + 1);
      prefix += aPrefix;
      prefix += e.Name;
      prefix.push_back('#');
      aXML.AddObject(prefix + "=", std::move(attrs));
      ReadItems(aScanner, aXML, e.Content, prefix, aDepth + 1, aPrefixBudget);
    }
  }
}

} // namespace

void TLORKXML::SetData(std::string_view aValue) {
  const std::string text = DecodeUTF8(aValue);
  Clear();
  std::string_view rest(text);
  size_t decl = rest.find("<?xml ");
  if (decl != std::string_view::npos) {
    rest.remove_prefix(decl + 5);
    size_t enc = rest.find(" encoding=\"");
    if (enc != std::string_view::npos) rest.remove_prefix(enc + 11);
    size_t gt = rest.find('>');
    rest.remove_prefix(gt == std::string_view::npos ? rest.size() : gt + 1);
  }
  TScanner scanner(text);
  TElement root;
  do {
    if (!scanner.Next(rest, root, 0)) return;
  } while (root.Name != "message");

  std::shared_ptr<TStringList> attrs = SplitAttributes(root.Attributes);
  if (attrs) {
    FCommand = attrs->Values("command");
    if (attrs->Count() >= 2) {
      std::string_view second = attrs->Strings(1);
      FTypeName = std::string(NameOf(second));
      FTypeValue = std::string(ValueOf(second));
    }
  }
  std::size_t prefixBudget = PrefixBudget(text.size());
  if (root.SelfClosing) return;
  // Every element below the root is one line, and all but the self-closing ones end in a
  // closing tag. A document of closing tags alone gets no more than 8 times its size. (A
  // short message is not counted first: its lines' growth costs next to nothing.)
  if (root.Content.size() > 4096) Reserve(CountClosingTags(root.Content), 8 * text.size());
  ReadItems(scanner, *this, root.Content, std::string(), 0, prefixBudget);
}

// ---------------------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------------------
void TLORKXML::LoadData(std::istream& aStream) {
  aStream.clear();
  aStream.seekg(0);
  if (aStream.fail()) aStream.clear(); // not seekable: read what is there
  std::string text((std::istreambuf_iterator<char>(aStream)), std::istreambuf_iterator<char>());
  if (aStream.bad()) RaiseLORKError(-1, SXMLStreamRead);
  aStream.clear();
  SetData(text);
}

void TLORKXML::SaveData(std::ostream& aStream) const {
  std::string text = Data();
  aStream.write(text.data(), static_cast<std::streamsize>(text.size()));
  aStream.flush();
  if (!aStream) RaiseLORKError(-1, SXMLStreamWrite);
  aStream.seekp(0);
  if (auto* in = dynamic_cast<std::istream*>(&aStream)) {
    in->clear();
    in->seekg(0);
  }
}

} // namespace lork
