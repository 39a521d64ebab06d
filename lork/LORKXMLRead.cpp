// The reader of the XML message: a tolerant scanner over positions in the decoded text;
// nothing is copied until an item line is built.
#include "lork/LORKXML.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lork/LORKConsts.h"
#include "lork/LORKXMLText.h"
#include "support/NumParse.h"

namespace lork {

using namespace xmltext;

namespace {

// Containers deeper than this are refused: the protocol uses two levels, and unbounded
// nesting would exhaust the stack and grow item names quadratically.
constexpr int MaxNesting = 100;

// Each child's line repeats its container's whole name: a long name over many short
// children would multiply the input in memory. The names repeated this way may add up
// to a few times the document, never more.
std::size_t PrefixBudget(std::size_t aTextSize) { return 4 * aTextSize + (1u << 20); }

inline bool IsXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimXMLSpace(std::string_view s) {
  while (!s.empty() && IsXMLSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsXMLSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::size_t SkipXMLSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && IsXMLSpace(s[i])) ++i;
  return i;
}

[[noreturn]] void BadFormat(std::string_view aNear) {
  RaiseLORKError(-1, Format(SBadXMLFormat, std::string(aNear.substr(0, 20))));
}

// ---------------------------------------------------------------------------------------
// Comments, processing instructions and CDATA sections. Our own writer never writes them,
// so the scanner does not look for them: the first one it meets sends the document through
// WithoutMarkup, which drops comments and instructions and turns each CDATA section into
// the escaped text it stands for, and the plain text is read again.
// ---------------------------------------------------------------------------------------
struct TMarkupFound {};

constexpr std::string_view CommentOpen = "<!--", CommentClose = "-->";
constexpr std::string_view CDataOpen = "<![CDATA[", CDataClose = "]]>";
constexpr std::string_view InstructionOpen = "<?", InstructionClose = "?>";

// aText begins with one of the three openers.
bool OpensMarkup(std::string_view aText) {
  return aText.starts_with(InstructionOpen) || aText.starts_with(CommentOpen) || aText.starts_with(CDataOpen);
}

bool HasMarkup(std::string_view aText) {
  for (std::size_t lt = aText.find('<'); lt != std::string_view::npos; lt = aText.find('<', lt + 1))
    if (OpensMarkup(aText.substr(lt))) return true;
  return false;
}

// CDATA text as element text: the entity decoding gives back exactly these bytes.
void AppendAsText(std::string& aOut, std::string_view aText) {
  for (std::size_t i = 0;;) {
    const std::size_t at = aText.find_first_of("&<", i);
    aOut.append(aText.substr(i, at == std::string_view::npos ? std::string_view::npos : at - i));
    if (at == std::string_view::npos) return;
    aOut += aText[at] == '&' ? "&amp;" : "&lt;";
    i = at + 1;
  }
}

// An opener without its closer anywhere after it stays as it is and is read as before.
// A closer not found once is not searched for again, so the pass stays linear.
std::string WithoutMarkup(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  bool noCommentEnd = false, noCDataEnd = false, noInstructionEnd = false;
  auto closeOf = [&](std::size_t aFrom, std::string_view aCloser, bool& aNone) {
    if (aNone) return std::string_view::npos;
    const std::size_t at = aText.find(aCloser, aFrom);
    aNone = at == std::string_view::npos;
    return at;
  };
  std::size_t i = 0;
  for (;;) {
    const std::size_t lt = aText.find('<', i);
    if (lt == std::string_view::npos) break;
    out.append(aText.substr(i, lt - i));
    const std::string_view at = aText.substr(lt);
    std::size_t end;
    if (at.starts_with(CommentOpen) &&
        (end = closeOf(lt + CommentOpen.size(), CommentClose, noCommentEnd)) != std::string_view::npos) {
      i = end + CommentClose.size();
    } else if (at.starts_with(InstructionOpen) &&
               (end = closeOf(lt + InstructionOpen.size(), InstructionClose, noInstructionEnd)) !=
                   std::string_view::npos) {
      i = end + InstructionClose.size();
    } else if (at.starts_with(CDataOpen) &&
               (end = closeOf(lt + CDataOpen.size(), CDataClose, noCDataEnd)) != std::string_view::npos) {
      AppendAsText(out, aText.substr(lt + CDataOpen.size(), end - lt - CDataOpen.size()));
      i = end + CDataClose.size();
    } else {
      out.push_back('<');
      i = lt + 1;
    }
  }
  out.append(aText.substr(i));
  return out;
}

// ---------------------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------------------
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
  // With aFindMarkup, meeting a comment, an instruction or a CDATA section throws
  // TMarkupFound.
  TScanner(std::string_view aDocument, bool aFindMarkup) : FDocument(aDocument), FFindMarkup(aFindMarkup) {}

  // Takes the next element from aText (a part of the document, which it shortens);
  // false when there is none.
  bool Next(std::string_view& aText, TElement& aElement, int aDepth) {
    size_t lt = aText.find('<');
    if (lt == std::string_view::npos) {
      aText = {};
      return false;
    }
    if (FFindMarkup && lt + 1 < aText.size() && (aText[lt + 1] == '!' || aText[lt + 1] == '?') &&
        OpensMarkup(aText.substr(lt)))
      throw TMarkupFound();
    aText.remove_prefix(lt + 1);
    size_t gt = aText.find('>');
    if (gt == std::string_view::npos) BadFormat(aText);
    std::string_view tag = TrimXMLSpace(aText.substr(0, gt));
    aText.remove_prefix(gt + 1);
    if (tag.empty()) return false;
    aElement.SelfClosing = tag.back() == '/';
    if (aElement.SelfClosing) {
      tag.remove_suffix(1);
      if (tag.empty()) return false;
    }
    size_t blank = 0;
    while (blank < tag.size() && !IsXMLSpace(tag[blank])) ++blank;
    if (blank == tag.size()) {
      aElement.Name = tag;
      aElement.Attributes = {};
    } else {
      aElement.Name = tag.substr(0, blank);
      aElement.Attributes = TrimXMLSpace(tag.substr(blank + 1));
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
  bool FFindMarkup;
  bool FIndexed = false;
  std::unordered_map<std::string_view, std::vector<size_t>> FClosing;
};

// ---------------------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------------------
inline bool OpensValue(std::string_view s, std::size_t i) { return i < s.size() && (s[i] == '"' || s[i] == '\''); }

// The name=value entries of an attribute text with their double quotes removed; nullptr
// when it has none. A blank ends an entry anywhere, inside double quotes too, so values
// hold no blanks; a tab, CR or LF ends one outside double quotes. White space between a
// name and "=" and between "=" and a quoted value is dropped. The list is sized by its
// "="s and each entry holds its own length: a tag of many short attributes costs no more
// than as many short elements.
constexpr auto AttributeMarks = [] {
  std::array<bool, 256> marks{};
  for (unsigned char c : {'"', '=', ' ', '\t', '\r', '\n'}) marks[c] = true;
  return marks;
}();

std::shared_ptr<TStringList> SplitAttributes(std::string_view aText) {
  if (aText.empty()) return nullptr;
  const std::size_t n = aText.size();
  auto list = std::make_shared<TStringList>();
  list->Reserve(std::max<std::size_t>(1, std::count(aText.begin(), aText.end(), '=')),
                std::numeric_limits<std::size_t>::max());
  std::string entry;
  bool quoted = false;
  bool named = false; // the entry's "=" has been passed
  for (std::size_t i = 0; i < n; ++i) {
    // the plain run up to the next byte that matters, appended at once
    std::size_t plain = i;
    while (plain < n && !AttributeMarks[static_cast<unsigned char>(aText[plain])]) ++plain;
    entry.append(aText.data() + i, plain - i);
    if (plain == n) break;
    i = plain;
    const char c = aText[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ' ' || (!quoted && IsXMLSpace(c))) {
      if (!quoted && !entry.empty()) {
        const std::size_t next = SkipXMLSpace(aText, i);
        const bool aroundEquals = next < n && aText[next] == '='
                                      ? !named && OpensValue(aText, SkipXMLSpace(aText, next + 1))
                                      : aText[i - 1] == '=' && OpensValue(aText, next);
        if (aroundEquals) {
          i = next - 1;
          continue;
        }
      }
      if (!entry.empty()) list->Add(std::string(entry)); // a copy the size of its text
      entry.clear();
      named = false;
    } else {
      named |= c == '=' && !quoted;
      entry.push_back(c);
    }
  }
  if (!entry.empty()) list->Add(std::string(entry));
  if (list->Empty()) return nullptr;
  return list;
}

// ---------------------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------------------

// A character reference "&#...;" given without "&#" and ";": decimal digits, or "x" and
// hexadecimal ones. The text is 8-bit: a character beyond 255 reads as "?". A reference
// without digits, with any other character or beyond the last character there is is
// dropped, as an entity of an unknown name is.
void AppendCharacterReference(std::string& aOut, std::string_view aDigits) {
  const bool hex = !aDigits.empty() && aDigits.front() == 'x';
  if (hex) aDigits.remove_prefix(1);
  if (aDigits.empty()) return;
  std::uint32_t value = 0;
  for (char c : aDigits) {
    const int d = hex ? HexDigitValue(c) : c >= '0' && c <= '9' ? c - '0' : -1;
    if (d < 0) return;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    if (value > 0x10FFFF) return;
  }
  if (value > 0xFF) {
    aOut.push_back('?');
    return;
  }
  const char ch = static_cast<char>(value);
  AppendEscaped(aOut, std::string_view(&ch, 1));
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
    else if (entity == "apos") aOut.push_back('\'');
    else if (!entity.empty() && entity.front() == '#') AppendCharacterReference(aOut, entity.substr(1));
    i = semi + 1;
  }
}

// ---------------------------------------------------------------------------------------
// Items
// ---------------------------------------------------------------------------------------

// Every "</" and "/>" of aText: each element below the root ends in one of them. One pass
// without a branch per character, in blocks small enough for a narrow counter, which the
// compiler turns into vector code (searching for each "</" in turn took a sixth of the
// time of a whole read).
std::size_t CountElementEnds(std::string_view aText) {
  if (aText.size() < 2) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(aText.data());
  const std::size_t last = aText.size() - 1;
  std::size_t n = 0;
  for (std::size_t i = 0; i < last;) {
    const std::size_t end = std::min(last, i + 4096);
    unsigned block = 0;
    for (; i < end; ++i) block += ((p[i] == '<') & (p[i + 1] == '/')) | ((p[i] == '/') & (p[i + 1] == '>'));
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

// The text after the XML declaration, the whole text when there is none. The encoding it
// names is read past and never used: the text is always UTF-8.
std::string_view AfterDeclaration(std::string_view aText) {
  size_t decl = aText.find("<?xml ");
  if (decl == std::string_view::npos) return aText;
  aText.remove_prefix(decl + 5);
  size_t enc = aText.find(" encoding=\"");
  if (enc != std::string_view::npos) aText.remove_prefix(enc + 11);
  size_t gt = aText.find('>');
  aText.remove_prefix(gt == std::string_view::npos ? aText.size() : gt + 1);
  return aText;
}

} // namespace

void TLORKXML::SetData(std::string_view aValue) {
  const std::string text = DecodeUTF8(aValue);
  Clear();
  const std::string_view rest = AfterDeclaration(text);

  // aRest lies in aDocument.
  auto read = [this](std::string_view aDocument, std::string_view aRest, bool aFindMarkup) {
    TScanner scanner(aDocument, aFindMarkup);
    TElement root;
    for (;;) {
      if (!scanner.Next(aRest, root, 0)) return;
      if (root.Name == "message") break;
      // an element ahead of the root is skipped unread, yet markup in it may have hidden its end
      if (aFindMarkup && HasMarkup(root.Content)) throw TMarkupFound();
    }
    std::shared_ptr<TStringList> attrs = SplitAttributes(root.Attributes);
    if (attrs) {
      FCommand = attrs->Values("command");
      if (attrs->Count() >= 2) {
        std::string_view second = attrs->Strings(1);
        FTypeName = std::string(NameOf(second));
        FTypeValue = std::string(ValueOf(second));
      }
    }
    std::size_t prefixBudget = PrefixBudget(aDocument.size());
    if (root.SelfClosing) return;
    // Every element below the root is one line and ends in a closing tag or "/>"; none is
    // shorter than "<i/>", so text that only looks like them gets no more lines than that.
    // (A short message is not counted first: its lines' growth costs next to nothing.)
    if (root.Content.size() > 4096)
      Reserve(std::min(CountElementEnds(root.Content), aDocument.size() / 4), std::numeric_limits<std::size_t>::max());
    ReadItems(scanner, *this, root.Content, std::string(), 0, prefixBudget);
  };

  // Markup our writer never writes is met seldom: only then is the text rewritten without
  // it and read again. A document that fails may have failed on it unseen (a closing tag
  // inside a comment ends its element early).
  try {
    read(text, rest, true);
    return;
  } catch (const TMarkupFound&) {
  } catch (const ELORKError&) {
    if (!HasMarkup(rest)) throw;
  }
  const std::string plain = WithoutMarkup(rest);
  Clear();
  read(plain, plain, false);
}

} // namespace lork
