/*
 * Keeps lines as TItem pairs of text and shared object in one vector; every indexed access goes
 * through CheckIndex, which throws Exception for an index outside 0..Count()-1. Name=value lookups
 * split a line at its first "=" on each call, so "a=b=c" has name "a" and value "b=c", and the
 * first matching line wins.
 */
#include "support/StringList.h"

#include "support/SysUtils.h"

namespace lork {

void TStringList::CheckIndex(int i) const {
  if (i < 0 || i >= Count()) throw Exception(Format("List index out of bounds (%d)", i));
}

const std::string& TStringList::Strings(int i) const {
  CheckIndex(i);
  return FItems[i].Text;
}

void TStringList::SetStrings(int i, std::string s) {
  CheckIndex(i);
  FItems[i].Text = std::move(s);
}

int TStringList::Add(std::string s) {
  FItems.push_back({std::move(s), nullptr});
  return Count() - 1;
}

int TStringList::AddObject(std::string s, std::shared_ptr<void> o) {
  FItems.push_back({std::move(s), std::move(o)});
  return Count() - 1;
}

void TStringList::Insert(int i, std::string s) {
  // Unlike CheckIndex, Count() itself is admitted here, which appends.
  if (i < 0 || i > Count()) throw Exception(Format("List index out of bounds (%d)", i));
  FItems.insert(FItems.begin() + i, TItem{std::move(s), nullptr});
}

void TStringList::Delete(int i) {
  CheckIndex(i);
  FItems.erase(FItems.begin() + i);
}

const std::shared_ptr<void>& TStringList::Objects(int i) const {
  CheckIndex(i);
  return FItems[i].Object;
}

void TStringList::SetObjects(int i, std::shared_ptr<void> o) {
  CheckIndex(i);
  FItems[i].Object = std::move(o);
}

int TStringList::IndexOf(std::string_view s) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(FItems[i].Text, s)) return i;
  return -1;
}

int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& t = FItems[i].Text;
    size_t p = t.find('=');
    // A line without "=" is never matched by name, even when the whole line equals aName.
    if (p != std::string::npos && SameText(std::string_view(t).substr(0, p), name)) return i;
  }
  return -1;
}

std::string TStringList::Names(int i) const {
  const std::string& t = Strings(i);
  size_t p = t.find('=');
  return p == std::string::npos ? t : t.substr(0, p);
}

std::string TStringList::ValueFromIndex(int i) const {
  const std::string& t = Strings(i);
  size_t p = t.find('=');
  return p == std::string::npos ? std::string() : t.substr(p + 1);
}

std::string TStringList::Values(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValues(std::string_view name, const std::string& value) {
  int i = IndexOfName(name);
  // An empty value is never stored: its line is removed, and nothing happens when it is absent, so
  // Values returns empty either way.
  if (value.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  // The line takes aName as given, so replacing "Key=1" through "KEY" leaves a line that starts
  // with "KEY=".
  std::string line = std::string(name) + "=" + value;
  if (i >= 0) FItems[i].Text = std::move(line);
  else Add(std::move(line));
}

std::string TStringList::Text() const {
  std::string r;
  for (const auto& it : FItems) {
    r += it.Text;
    r += "\r\n";
  }
  return r;
}

void TStringList::SetText(std::string_view t) {
  FItems.clear();
  size_t i = 0;
  while (i < t.size()) {
    size_t j = i;
    while (j < t.size() && t[j] != '\r' && t[j] != '\n') ++j;
    Add(std::string(t.substr(i, j - i)));
    // CR LF is consumed as one line end: "a\r\n\r\nb" gives "a", "" and "b", and a final line end
    // adds no empty line because the loop stops at the text's end.
    if (j < t.size() && t[j] == '\r') ++j;
    if (j < t.size() && t[j] == '\n') ++j;
    i = j;
  }
}

std::vector<std::string> TStringList::Lines() const {
  std::vector<std::string> r;
  r.reserve(FItems.size());
  // Only the texts are copied; the object slots are not part of the result.
  for (const auto& it : FItems) r.push_back(it.Text);
  return r;
}

} // namespace lork
