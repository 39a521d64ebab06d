#pragma once
// An ordered list of 8-bit text lines with an object slot per line. Lines of the form
// name=value are looked up by name without regard to case. Used for the client's Params,
// the XML message's items and the INI file's sections.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lork {

class TStringList {
public:
  TStringList() = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  const std::string& Strings(int aIndex) const;
  const std::string& operator[](int aIndex) const { return Strings(aIndex); }
  void SetStrings(int aIndex, std::string aText);

  int Add(std::string aText);
  int AddObject(std::string aText, std::shared_ptr<void> aObject);
  void Insert(int aIndex, std::string aText);
  void Delete(int aIndex);
  void Clear() { FItems.clear(); }
  // Room for aCount lines at once, but for no more than aMaxBytes of line slots (the
  // lines' own text aside): a reader that knows how many lines are coming saves the
  // growth steps, at whose last one both the old and the new slots are held.
  void Reserve(std::size_t aCount, std::size_t aMaxBytes) {
    FItems.reserve(std::min(aCount, aMaxBytes / sizeof(TItem)));
  }
  void Assign(const TStringList& aSource) { FItems = aSource.FItems; }

  // Object slot: shared ownership, so a line's object lives as long as a list refers to it.
  const std::shared_ptr<void>& Objects(int aIndex) const;
  void SetObjects(int aIndex, std::shared_ptr<void> aObject);
  template <typename T>
  T* ObjectAs(int aIndex) const { return static_cast<T*>(Objects(aIndex).get()); }

  // Exact line lookup, case-insensitive; -1 when absent.
  int IndexOf(std::string_view aText) const;
  // Name lookup, case-insensitive, on lines of the form name=value; -1 when absent.
  int IndexOfName(std::string_view aName) const;
  // The part before the first "=" (the whole line when there is none).
  std::string Names(int aIndex) const;
  // The part after the first "=" (empty when there is none).
  std::string ValueFromIndex(int aIndex) const;
  // The value of the first line named aName, empty when absent.
  std::string Values(std::string_view aName) const;
  // Replaces the value of the first line named aName or appends name=value;
  // an empty value deletes the line.
  void SetValues(std::string_view aName, const std::string& aValue);

  // All lines, each ended by CR LF.
  std::string Text() const;
  // Splits at CR LF, CR or LF; a final line end does not add an empty line.
  void SetText(std::string_view aText);

  std::vector<std::string> Lines() const;

private:
  struct TItem {
    std::string Text;
    std::shared_ptr<void> Object;
  };
  void CheckIndex(int aIndex) const;
  std::vector<TItem> FItems;
};

} // namespace lork
