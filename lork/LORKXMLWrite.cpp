// The writer of the XML message: one fixed layout, which the platform and our own reader
// rely on byte for byte.
#include "lork/LORKXML.h"

#include <string>
#include <string_view>
#include <vector>

#include "lork/LORKXMLText.h"

namespace lork {

using namespace xmltext;

namespace {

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

} // namespace lork
