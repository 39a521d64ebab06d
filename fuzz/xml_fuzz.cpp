// XML reader: any bytes either parse or fail with ELORKError. A message that was read is
// written and read again; when every item of it can be written as itself (see Writable),
// the second read must give back exactly the same message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lork/LORKXML.h"

using namespace lork;

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

// A tab, CR or LF in an attribute's name came from inside quotes; written outside them, it
// separates entries.
bool AttributeNameWritable(std::string_view aName) {
  return aName.find_first_of("\t\r\n") == std::string_view::npos;
}

bool AttributesWritable(const TStringList* aList) {
  if (!aList) return true;
  for (int i = 0; i < aList->Count(); ++i) {
    const std::string& l = aList->Strings(i);
    size_t eq = l.find('=');
    if (eq == std::string::npos || eq + 1 == l.size()) return false; // written as nothing
    if (!AttributeNameWritable(std::string_view(l).substr(0, eq))) return false;
  }
  return true;
}

bool ElementWritable(std::string_view aElement, const std::vector<std::string>& aAncestors) {
  // "#" and "<" would change how the name is split or where a closing tag is found, a
  // trailing "/" turns the tag into a self-closing one, a leading "/" makes it a closing
  // tag, and the name of an enclosing element ends that element early. A leading "!" or
  // "?" may make the tag read as a comment, a CDATA section or an instruction.
  if (aElement.empty() || aElement.find_first_of("#<") != std::string_view::npos) return false;
  if (aElement.back() == '/' || aElement.front() == '/') return false;
  if (aElement.front() == '!' || aElement.front() == '?') return false;
  if (aElement == "message") return false;
  for (const auto& a : aAncestors)
    if (aElement == a) return false;
  return true;
}

// True when writing the message gives a document that reads back as the same message:
// the cases the fixed layout cannot express (orphan children, empty containers, names
// holding "#" or "=", unwritable attributes) are excluded.
bool Writable(TLORKXML& x) {
  if (x.TypeName().empty() != x.TypeValue().empty()) return false;
  if (!x.TypeName().empty() && x.Command().empty()) return false;
  if (!AttributeNameWritable(x.TypeName())) return false;
  std::vector<std::string> open;     // item names of the open containers
  std::vector<std::string> elements; // their element names
  for (int i = 0; i < x.Count(); ++i) {
    std::string name = x.Names(i);
    if (x.Strings(i).find('=') == std::string::npos) return false;
    // An element name holding "=" puts raw text into the value part of the line.
    std::string value = x.ValueFromIndex(i);
    if (TLORKXML::EscapeValue(TLORKXML::UnescapeValue(value)) != value) return false;
    while (!open.empty() && (!name.starts_with(open.back()) || name == open.back())) {
      open.pop_back();
      elements.pop_back();
    }
    std::string prefix = open.empty() ? std::string() : open.back();
    std::string_view rest = std::string_view(name).substr(prefix.size());
    bool container = !rest.empty() && rest.back() == '#';
    if (container) rest.remove_suffix(1);
    if (container && !value.empty()) return false; // the reader gives containers no value
    if (!ElementWritable(rest, elements)) return false;
    if (!AttributesWritable(x.ObjectAs<TStringList>(i))) return false;
    if (container) {
      if (i + 1 >= x.Count()) return false;
      std::string next = x.Names(i + 1);
      if (!next.starts_with(name) || next == name) return false; // no child follows
      open.push_back(name);
      elements.emplace_back(rest);
    }
  }
  return true;
}

bool Same(TLORKXML& a, TLORKXML& b) {
  if (a.Command() != b.Command() || a.TypeName() != b.TypeName() || a.TypeValue() != b.TypeValue()) return false;
  if (a.Count() != b.Count()) return false;
  for (int i = 0; i < a.Count(); ++i) {
    if (a.Strings(i) != b.Strings(i)) return false;
    const TStringList* la = a.ObjectAs<TStringList>(i);
    const TStringList* lb = b.ObjectAs<TStringList>(i);
    if (!la != !lb) return false;
    if (la && la->Lines() != lb->Lines()) return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize) {
  TLORKXML first;
  try {
    first.SetData(std::string_view(reinterpret_cast<const char*>(aData), aSize));
  } catch (const ELORKError&) {
    return 0;
  }
  const std::string written = first.Data();
  TLORKXML second;
  bool parsed = true;
  try {
    second.SetData(written);
  } catch (const ELORKError&) {
    parsed = false;
  }
  if (Writable(first)) {
    Check(parsed);
    Check(Same(first, second));
    Check(second.Data() == written);
  }
  return 0;
}
