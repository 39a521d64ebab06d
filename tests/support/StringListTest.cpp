/*
 * Tests the string list: name=value lookup that ignores case and splits each line at its first
 * "=", editing with index checks that throw Exception, text conversion that writes CR LF and
 * splits at any line end, and object slots that move with their lines. Each test builds its list
 * with Make, so index i holds the i-th given line.
 */
#include "support/StringList.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/SysUtils.h"

using namespace lork;

namespace {

// Takes the lines by value, so each one can be moved into the list.
TStringList Make(std::vector<std::string> aLines) {
  TStringList l;
  for (auto& s : aLines) l.Add(std::move(s));
  return l;
}

TEST(StringListTest, NameValueLookupIgnoresCaseAndSplitsAtFirstEquals) {
  // Indexes: 0 "USER=alice", 1 "free text", 2 "GP_PATH=/lork=x", 3 "user=second", 4 "=empty name",
  // 5 "Empty=".
  TStringList l = Make({"USER=alice", "free text", "GP_PATH=/lork=x", "user=second", "=empty name", "Empty="});
  EXPECT_EQ(l.IndexOfName("User"), 0);
  EXPECT_EQ(l.Values("user"), "alice");          // the first line counts
  EXPECT_EQ(l.Values("gp_path"), "/lork=x");
  EXPECT_EQ(l.Names(2), "GP_PATH");
  EXPECT_EQ(l.ValueFromIndex(2), "/lork=x");
  EXPECT_EQ(l.IndexOfName("free text"), -1);     // a line without "=" has no name
  EXPECT_EQ(l.Names(1), "free text");
  EXPECT_EQ(l.ValueFromIndex(1), "");
  // "=empty name" has an empty name, so looking up "" finds index 4.
  EXPECT_EQ(l.IndexOfName(""), 4);
  EXPECT_EQ(l.Values("Empty"), "");
  EXPECT_EQ(l.IndexOfName("Empty"), 5);
  EXPECT_EQ(l.Values("missing"), "");
  // IndexOf compares whole lines ignoring case; a prefix such as "free" does not match.
  EXPECT_EQ(l.IndexOf("FREE TEXT"), 1);
  EXPECT_EQ(l.IndexOf("free"), -1);
}

TEST(StringListTest, SetValuesReplacesAppendsOrDeletes) {
  TStringList l = Make({"A=1", "B=2", "a=3"});
  // Only the first matching line (index 0) is replaced, and it takes the spelling of the given
  // name; "a=3" stays.
  l.SetValues("a", "x");
  EXPECT_EQ(l.Lines(), (std::vector<std::string>{"a=x", "B=2", "a=3"}));
  l.SetValues("C", "4");
  EXPECT_EQ(l.Lines(), (std::vector<std::string>{"a=x", "B=2", "a=3", "C=4"}));
  // An empty value deletes the named line instead of storing "b=".
  l.SetValues("b", "");
  EXPECT_EQ(l.Lines(), (std::vector<std::string>{"a=x", "a=3", "C=4"}));
  // An empty value for an absent name neither appends nor deletes.
  l.SetValues("missing", "");
  EXPECT_EQ(l.Count(), 3);
}

TEST(StringListTest, EditingAndBounds) {
  TStringList l;
  EXPECT_TRUE(l.Empty());
  EXPECT_EQ(l.Add("b"), 0);
  l.Insert(0, "a");
  // Inserting at Count appends, so Count itself is a valid Insert index.
  l.Insert(2, "c");
  l.SetStrings(1, "B");
  EXPECT_EQ(l.Lines(), (std::vector<std::string>{"a", "B", "c"}));
  l.Delete(1);
  EXPECT_EQ(l.Lines(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(l[1], "c");

  // Valid read indexes are 0 to Count-1 (here 0 and 1); Insert also accepts Count but not Count+1.
  const std::array<int, 3> bad{-1, 2, 100};
  for (int i : bad) {
    EXPECT_THROW(l.Strings(i), Exception) << i;
    EXPECT_THROW(l.Delete(i), Exception) << i;
    EXPECT_THROW(l.SetStrings(i, "x"), Exception) << i;
    EXPECT_THROW(l.Objects(i), Exception) << i;
  }
  EXPECT_THROW(l.Insert(3, "x"), Exception);
  try {
    l.Strings(5);
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (5)");
  }
  EXPECT_EQ(l.Count(), 2);
  l.Clear();
  EXPECT_TRUE(l.Empty());
}

TEST(StringListTest, TextUsesCrLfAndSplitsEveryLineEnd) {
  struct TCase {
    std::string Text;
    std::vector<std::string> Lines;
  };
  const std::array<TCase, 8> cases{{
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"", {}},
      {"a\n\rb", {"a", "", "b"}},
      {"x=1\r\r\ny", {"x=1", "", "y"}},
  }};
  // Each case starts from a fresh list. A final line end adds no empty line, "\n\r" counts as two
  // line ends, and "\r\r\n" as a lone CR followed by a CR LF.
  for (const auto& c : cases) {
    TStringList l;
    l.SetText(c.Text);
    EXPECT_EQ(l.Lines(), c.Lines) << testing::PrintToString(c.Text);
  }
  TStringList l = Make({"a", "", "b=c"});
  // Every line, the last one included, ends in CR LF, and reading that text back gives the same
  // lines.
  EXPECT_EQ(l.Text(), "a\r\n\r\nb=c\r\n");
  TStringList back;
  back.SetText(l.Text());
  EXPECT_EQ(back.Lines(), l.Lines());
}

TEST(StringListTest, ObjectSlotsFollowTheirLines) {
  auto tracker = std::make_shared<int>(42);
  // The weak pointer shows when the last owner of the object has let it go.
  std::weak_ptr<int> watch = tracker;
  {
    TStringList l;
    l.AddObject("one", tracker);
    l.Add("two");
    // Inserting at 0 moves "one" to index 1, and its object moves with it.
    l.Insert(0, "zero");
    EXPECT_EQ(l.Objects(0), nullptr);
    ASSERT_NE(l.ObjectAs<int>(1), nullptr);
    EXPECT_EQ(*l.ObjectAs<int>(1), 42);
    TStringList copy;
    // The copy keeps its own reference, so the object outlives both the deletion from l and the
    // reset of tracker.
    copy.Assign(l);
    l.Delete(1);
    tracker.reset();
    EXPECT_FALSE(watch.expired()); // the copy still refers to it
    EXPECT_EQ(*copy.ObjectAs<int>(1), 42);
    // Clearing the copy's slot drops the last reference, which frees the object.
    copy.SetObjects(1, nullptr);
    EXPECT_TRUE(watch.expired());
  }
}

} // namespace
