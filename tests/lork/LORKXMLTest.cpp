/*
 * Tests TLORKXML, a flat list of "name=value" lines standing for one message. A container element
 * is a "name#=" line and its children are "name#child=value" lines, and each line may carry a list
 * of attributes as its object. The writer tests pin the exact bytes of Data(). The reader tests
 * feed SetData hand-made and foreign XML and compare Command, TypeName, TypeValue and a Dump of
 * the lines; round trips tie the two directions together. Further groups cover the stored escape
 * form, Latin-1/UTF-8 conversion, answer checks that throw ELORKError with code -1, and loading
 * and saving through streams.
 */
#include "lork/LORKXML.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connect/Connect.h"

using namespace lork;

namespace {

// Data() puts this declaration and CRLF before every message; reader inputs may carry it or leave
// it out.
const std::string Head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// All lines of a message joined by "|", attributes in braces after their line.
std::string Dump(TLORKXML& x) {
  std::string r;
  for (int i = 0; i < x.Count(); ++i) {
    if (i) r += "|";
    r += x.Strings(i);
    // ObjectAs gives null for a line that has no attribute list, so braces appear only where a
    // list was created.
    if (auto* a = x.ObjectAs<TStringList>(i)) {
      r += "{";
      for (int k = 0; k < a->Count(); ++k) r += (k ? "," : "") + a->Strings(k);
      r += "}";
    }
  }
  return r;
}

// Returns the ELORKError message, or "" when SetData succeeds, and optionally passes out the code;
// x is the caller's, so the lines read before a failure can be inspected afterwards.
std::string ErrorOf(const std::string& aData, TLORKXML& x, int* aCode = nullptr) {
  try {
    x.SetData(aData);
  } catch (const ELORKError& e) {
    if (aCode) *aCode = e.ErrorCode();
    return e.Message();
  }
  return "";
}

} // namespace

// ---------------------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------------------
TEST(LORKXMLWriter, WorkedExampleByteForByte) {
  // Command and the type pair become the root's two attributes, each item becomes one element on
  // its own line, and every line ends in CRLF except the closing root tag.
  TLORKXML x;
  x.SetCommand("nick");
  x.SetTypeName("action");
  x.SetTypeValue("add");
  x.SetValues("id", "17");
  x.SetValues("msisdn", "601000001");
  x.SetValues("nick", "Tom");
  EXPECT_EQ(x.Data(), Head +
                          "<message command=\"nick\" action=\"add\">\r\n"
                          "<id>17</id>\r\n"
                          "<msisdn>601000001</msisdn>\r\n"
                          "<nick>Tom</nick>\r\n"
                          "</message>");
}

struct TWriteCase {
  const char* Title;
  const char* Command;
  // Together with TypeValue this forms the root's second attribute, which is written only when
  // both are non-empty.
  const char* TypeName;
  const char* TypeValue;
  std::vector<std::string> Lines; // added as they stand
  std::string Body;               // expected text after the declaration line
};

class LORKXMLWriterTable : public ::testing::TestWithParam<TWriteCase> {};

// Add inserts lines as they stand, bypassing SetValues, so a row can hold repeated names and
// orphan children that SetValues would merge.
TEST_P(LORKXMLWriterTable, WritesFixedLayout) {
  const TWriteCase& c = GetParam();
  TLORKXML x;
  x.SetCommand(c.Command);
  x.SetTypeName(c.TypeName);
  x.SetTypeValue(c.TypeValue);
  for (const auto& l : c.Lines) x.Add(l);
  EXPECT_EQ(x.Data(), Head + c.Body) << c.Title;
}

// A "name#=" line opens an element that holds the following lines prefixed "name#". The first line
// without that prefix, or a second "name#=" line, closes it, and a prefixed line met later at the
// top level is dropped. An element is named after the part after the last '#'. Stored "\n" and
// "\l" go out as raw CR and LF, while a raw tab or CR goes out as a numeric entity. Rows are named
// case0, case1 and so on, because gtest names cannot hold the titles' spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, LORKXMLWriterTable,
    ::testing::Values(
        TWriteCase{"no items: self-closing root with a line end", "inquire_link", "", "", {},
                   "<message command=\"inquire_link\"/>\r\n"},
        TWriteCase{"empty command writes no attribute", "", "", "", {}, "<message/>\r\n"},
        TWriteCase{"type name without value writes no second attribute", "send", "type", "", {"a=1"},
                   "<message command=\"send\">\r\n<a>1</a>\r\n</message>"},
        TWriteCase{"type value without name writes no second attribute", "send", "", "sms", {},
                   "<message command=\"send\"/>\r\n"},
        TWriteCase{"entities for markup characters", "c", "", "", {"v=a<b>c&d\"e'f"},
                   "<message command=\"c\">\r\n<v>a&lt;b&gt;c&amp;d&quot;e'f</v>\r\n</message>"},
        TWriteCase{"stored CR and LF go out raw, a raw tab or CR as entities", "c", "", "", {"v=1\\n2\\l3\t4\r5"},
                   "<message command=\"c\">\r\n<v>1\r2\n3&#x09;4&#x0D;5</v>\r\n</message>"},
        TWriteCase{"stored backslash goes out single, unknown pairs and a last backslash vanish", "c", "", "",
                   {"v=a\\\\b\\qc\\"}, "<message command=\"c\">\r\n<v>a\\bc</v>\r\n</message>"},
        TWriteCase{"a stored backslash takes the first character of the entity after it", "c", "", "",
                   {"v=x\\&y"}, "<message command=\"c\">\r\n<v>xamp;y</v>\r\n</message>"},
        TWriteCase{"8-bit text goes out as UTF-8", "c\xE9", "t", "\xFF", {"n\xE4me=\xA0"},
                   "<message command=\"c\xC3\xA9\" t=\"\xC3\xBF\">\r\n<n\xC3\xA4me>\xC2\xA0</n\xC3\xA4me>\r\n</message>"},
        TWriteCase{"value keeps everything after the first =", "c", "", "", {"v=a=b"},
                   "<message command=\"c\">\r\n<v>a=b</v>\r\n</message>"},
        TWriteCase{"container with children", "nick_rsp", "id", "17",
                   {"nick_list#=", "nick_list#nick=Tom", "nick_list#nick=Jerry", "err_code=0"},
                   "<message command=\"nick_rsp\" id=\"17\">\r\n<nick_list>\r\n<nick>Tom</nick>\r\n"
                   "<nick>Jerry</nick>\r\n</nick_list>\r\n<err_code>0</err_code>\r\n</message>"},
        TWriteCase{"nested containers two levels deep", "c", "", "", {"a#=", "a#b#=", "a#b#c=value", "d=1"},
                   "<message command=\"c\">\r\n<a>\r\n<b>\r\n<c>value</c>\r\n</b>\r\n</a>\r\n<d>1</d>\r\n</message>"},
        TWriteCase{"container without children", "c", "", "", {"a#="},
                   "<message command=\"c\">\r\n<a>\r\n</a>\r\n</message>"},
        TWriteCase{"containers close at the end of the list", "c", "", "", {"a#=", "a#b#=", "a#b#c=1"},
                   "<message command=\"c\">\r\n<a>\r\n<b>\r\n<c>1</c>\r\n</b>\r\n</a>\r\n</message>"},
        TWriteCase{"a child away from its container is skipped at the top level", "c", "", "",
                   {"a#=", "x=1", "a#y=2", "z=3"},
                   "<message command=\"c\">\r\n<a>\r\n</a>\r\n<x>1</x>\r\n<z>3</z>\r\n</message>"},
        TWriteCase{"only orphan children: nothing written but the end tag", "c", "", "", {"a#y=2"},
                   "<message command=\"c\">\r\n</message>"},
        TWriteCase{"a second container of the same name ends the first", "c", "", "", {"a#=", "a#x=1", "a#=", "a#x=2"},
                   "<message command=\"c\">\r\n<a>\r\n<x>1</x>\r\n</a>\r\n<a>\r\n<x>2</x>\r\n</a>\r\n</message>"},
        TWriteCase{"a grandchild without its own container line is a leaf in the outer one", "c", "", "",
                   {"a#=", "a#b#c=1"}, "<message command=\"c\">\r\n<a>\r\n<c>1</c>\r\n</a>\r\n</message>"},
        TWriteCase{"a nested container line at the top level opens there", "c", "", "", {"a#b#=", "a#b#c=1"},
                   "<message command=\"c\">\r\n<b>\r\n<c>1</c>\r\n</b>\r\n</message>"},
        TWriteCase{"prefix test is case-sensitive", "c", "", "", {"a#=", "A#x=1"},
                   "<message command=\"c\">\r\n<a>\r\n</a>\r\n</message>"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// AttributesOf creates the named item's list on demand. Data writes entries as name="value" in
// insertion order and leaves out those with an empty value or no '='. Attributes(1) belongs to the
// "list#" line, so "k" lands on a container that, having no children, closes at once.
TEST(LORKXMLWriter, ItemAttributesInOrderEmptyOnesLeftOut) {
  TLORKXML x;
  x.SetCommand("send");
  x.SetValues("content", "hi");
  x.SetValues("list#", "x");
  TStringList* a = x.AttributesOf("content");
  ASSERT_NE(a, nullptr);
  a->Add("coding=text");
  a->Add("empty=");
  a->Add("noseparator");
  a->Add("charset=ISO-8859-2");
  x.Attributes(1).Add("k=v");
  EXPECT_EQ(x.Data(), Head +
                          "<message command=\"send\">\r\n"
                          "<content coding=\"text\" charset=\"ISO-8859-2\">hi</content>\r\n"
                          "<list k=\"v\">\r\n</list>\r\n"
                          "</message>");
}

// ---------------------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------------------
TEST(LORKXMLReader, WorkedExampleAnswer) {
  // Reverses the worked writer example: the root attribute after command becomes TypeName and
  // TypeValue, and the nested list flattens to "nick_list#=" plus prefixed children.
  TLORKXML x;
  x.SetData(Head +
            "<message command=\"nick_rsp\" id=\"17\">\r\n<nick_list>\r\n<nick>Tom</nick>\r\n"
            "<nick>Jerry</nick>\r\n</nick_list>\r\n<err_code>0</err_code>\r\n</message>");
  EXPECT_EQ(x.Command(), "nick_rsp");
  EXPECT_EQ(x.TypeName(), "id");
  EXPECT_EQ(x.TypeValue(), "17");
  EXPECT_EQ(Dump(x), "nick_list#=|nick_list#nick=Tom|nick_list#nick=Jerry|err_code=0");
}

struct TReadCase {
  std::string Input;
  const char* Command;
  const char* TypeName;
  const char* TypeValue;
  const char* Items;
};

// The second root attribute fills the type pair whatever its name, even "command" itself.
// Attribute names match any case, but the root tag must be lowercase "message". Values split at
// blanks even inside quotes, and single quotes stay in the value. Input without a root gives empty
// fields and no error. Unknown or unterminated entities vanish, and a numeric reference beyond 255
// becomes '?'. An empty tag stops reading silently. UTF-8 keeps each code point's low byte, so
// U+0159 gives 'Y'.
TEST(LORKXMLReader, TolerantScanner) {
  const std::array cases = {
      TReadCase{"<message command=\"send\" type=\"sms\"/>", "send", "type", "sms", ""},
      TReadCase{"<message type=\"sms\" command=\"send\"/>", "send", "command", "send", ""},
      TReadCase{"<message COMMAND=\"a\"/>", "a", "", "", ""},
      TReadCase{"<message command=\"a\" x=\"1 2\" y=3/>", "a", "x", "1", ""},
      TReadCase{"<message  command='a'  />", "'a'", "", "", ""},
      TReadCase{"<message command=\"a\" flag/>", "a", "", "", ""},
      TReadCase{"<message/>", "", "", "", ""},
      TReadCase{"", "", "", "", ""},
      TReadCase{"just text", "", "", "", ""},
      TReadCase{"<Message command=\"a\"/>", "", "", "", ""},
      TReadCase{Head + "<message command=\"a\">\r\n<id>1</id>\r\n</message>", "a", "", "", "id=1"},
      // elements ahead of the root are skipped with their content
      TReadCase{"<pre><message>x</message></pre><message command=\"b\"><v>1</v></message>", "b", "", "", "v=1"},
      // the declaration: the encoding is read past but never used
      TReadCase{"<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?><message command=\"c\"/>", "c", "", "", ""},
      TReadCase{"<?xml version=\"1.0\"?><message command=\"c\"/>", "c", "", "", ""},
      TReadCase{"<?xml ", "", "", "", ""},
      // entities
      TReadCase{"<message command=\"c\"><v>&lt;&gt;&amp;&quot;&#x41;&#x4a;&#x0041;</v></message>", "c", "", "",
                "v=<>&\"AJA"},
      TReadCase{"<message command=\"c\"><v>a&#65;b&apos;c&LT;d&#x100;e&#x;f&nbsp;g</v></message>", "c", "", "",
                "v=aAb'cd?efg"},
      TReadCase{"<message command=\"c\"><v>keep&amp drop</v></message>", "c", "", "", "v=keep"},
      TReadCase{"<message command=\"c\"><v>a&b;c&</v></message>", "c", "", "", "v=ac"},
      // values are kept in stored form; raw CR and LF become \n and \l
      TReadCase{"<message command=\"c\"><v>a\\b\r\nc&#x0D;</v></message>", "c", "", "", "v=a\\\\b\\n\\lc\\n"},
      // content is not trimmed; text between elements is ignored
      TReadCase{"<message command=\"c\">junk<v> x </v>more<w/></message>", "c", "", "", "v= x |w="},
      TReadCase{"<message command=\"c\"><v a=\"1\" b=\"2\"/><w  c=\"3\" >t</w></message>", "c", "", "",
                "v={a=1,b=2}|w=t{c=3}"},
      TReadCase{"<message command=\"c\" ><list k=\"v\"><i>1</i><i>2</i></list></message>", "c", "", "",
                "list#={k=v}|list#i=1|list#i=2"},
      TReadCase{"<message command=\"c\"><a><b><c>value</c></b></a></message>", "c", "", "", "a#=|a#b#=|a#b#c=value"},
      // an empty tag ends the reading
      TReadCase{"<message command=\"c\"><a>1</a>< ><b>2</b></message>", "c", "", "", "a=1"},
      TReadCase{"<message command=\"c\"><a>1</a></><b>2</b></message>", "c", "", "", "a=1"},
      // a self-closing tag whose "/" follows a blank
      TReadCase{"<message command=\"c\"><a /><b x=\"1\" /></message>", "c", "", "", "a=|b={x=1}"},
      // 8-bit text arrives as UTF-8
      TReadCase{"<message command=\"c\xC3\xA9\"><v>\xC5\x99\xC2\xA0</v></message>", "c\xE9", "", "", "v=Y\xA0"},
  };
  for (const auto& c : cases) {
    TLORKXML x;
    // None of these inputs is an error, however odd; a throw would abort the loop at the offending
    // row.
    ASSERT_NO_THROW(x.SetData(c.Input)) << c.Input;
    EXPECT_EQ(x.Command(), c.Command) << c.Input;
    EXPECT_EQ(x.TypeName(), c.TypeName) << c.Input;
    EXPECT_EQ(x.TypeValue(), c.TypeValue) << c.Input;
    EXPECT_EQ(Dump(x), c.Items) << c.Input;
  }
}

// What common XML libraries write besides our own layout: entities and character
// references of any kind, CDATA sections, comments, processing instructions, and any white
// space within a tag.
TEST(LORKXMLReader, WhatOtherWritersWriteReadsAsItsText) {
  struct TCase {
    std::string Input; // inside the root unless it holds a root of its own
    std::string Items;
    std::string Command = "c";
    std::string TypeName = "";
    std::string TypeValue = "";
  };
  const std::string nul(1, '\0');
  // Numeric references may be decimal or lowercase-x hexadecimal; "&#X41;" and other malformed
  // ones vanish, and &#0; gives a real NUL byte. CDATA text is copied raw, with only CR, LF and
  // backslash put into stored form, and CDATA placed directly in a container is ignored like other
  // text between elements. A comment ends only at "-->" and an instruction only at "?>", so the
  // "--", "->" and ">" inside them end nothing early. Tags may hold tabs, CR and LF as blanks, and
  // blanks may surround '=' before a double-quoted value.
  const std::vector<TCase> cases{
      {"<v>Don&apos;t stop</v>", "v=Don't stop"},
      {"<v>caf&#233;</v>", "v=caf\xE9"},
      {"<v>&#xE9;&#xe9;&#x41;&#65;&#0065;&#x0041;</v>", "v=\xE9\xE9" "AAAA"},
      // the text is 8-bit: a character beyond 255 is one it cannot hold
      {"<v>&#8364;1&#x20AC;&#256;&#x10FFFF;</v>", "v=?1???"},
      // malformed references are dropped like unknown entities; an "&" without ";" drops the rest
      {"<v>a&#;b&#x;c&#12a;d&#x110000;e&#99999999999999999999;f&#X41;g&#-1;h&# 65;i</v>", "v=abcdefghi"},
      {"<v>keep&#65 drop</v>", "v=keep"},
      {"<v>&#0;&#x0;</v>", "v=" + nul + nul},
      {"<v>line&#13;&#10;end&#9;&#92;</v>", "v=line\\n\\lend\t\\\\"},
      {"<v>x&#65;</v><w>&apos;</w><y>&#x20AC;</y>", "v=xA|w='|y=?"},
      // CDATA: the text as it stands, markup and entities included
      {"<v><![CDATA[a <b> & c]]></v>", "v=a <b> & c"},
      {"<v><![CDATA[a]]b]c<d>]]]></v>", "v=a]]b]c<d>]"},
      {"<v><![CDATA[&amp;&#65;&apos;]]></v>", "v=&amp;&#65;&apos;"},
      {"<v><![CDATA[</v>]]></v><w>2</w>", "v=</v>|w=2"},
      {"<v><![CDATA[a\r\nb\\]]></v>", "v=a\\n\\lb\\\\"},
      {"<v>x&lt;<![CDATA[<y>]]>z&#65;</v>", "v=x<<y>zA"},
      {"<v><![CDATA[]]></v>", "v="},
      {"<v>\r\n  <![CDATA[t]]>\r\n</v>", "v=\\n\\l  t\\n\\l"},
      {"<list><![CDATA[text between items]]><i>1</i></list>", "list#=|list#i=1"},
      // comments and processing instructions are skipped wherever they stand
      {"<a>1</a><!-- note --><b>2</b>", "a=1|b=2"},
      {"<a>1</a><!-- a -- b - c -> d > </b> <b>x</b> --><b>2</b>", "a=1|b=2"},
      {"<a>1</a><!----><!---x--><b>2</b>", "a=1|b=2"},
      {"<v>ab<!-- x -->cd</v>", "v=abcd"},
      {"<v><!-- nothing --></v>", "v="},
      {"<list>\r\n<!-- first -->\r\n<i>1</i>\r\n<?pi?>\r\n<i>2</i>\r\n</list>", "list#=|list#i=1|list#i=2"},
      {"<a>1</a><?app x > y?><b>2</b>", "a=1|b=2"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- sent by -->\r\n<message command=\"c\"><v>1</v></message>",
       "v=1"},
      {"<!-- before --><?xml version=\"1.0\"?><message command=\"c\"/>", ""},
      {"<?xml version=\"1.0\"?><?xml-stylesheet href=\"a.xsl\" type=\"text/xsl\"?><message command=\"c\"/>", ""},
      {"<?app?><!-- c --><message command=\"c\"><v>1</v></message><!-- after the root -->", "v=1"},
      {"<pre><!-- </pre> --></pre><message command=\"c\"><v>1</v></message>", "v=1"},
      // white space within tags
      {"<message\r\n  command=\"receive\"\r\n  type=\"sms\">\r\n<v>1</v></message>", "v=1", "receive", "type", "sms"},
      {"<message command=\"receive\"\ttype=\"sms\"><v\tk=\"1\"\r\n\tm=\"2\">t</v></message>", "v=t{k=1,m=2}", "receive",
       "type", "sms"},
      {"<message\n\tcommand = \"send\"\n\ttype\t=\t'sms'\n/>", "", "send", "type", "'sms'"},
      {"<v a = \"1\" b= \"2\" c =\"3\">t</v>", "v=t{a=1,b=2,c=3}"},
      {"<v\t/><w\r\n>x</w><y\n/>", "v=|w=x|y="},
      // inside double quotes a tab stays part of the value; a blank splits as ever
      {"<v a=\"1\t2\" b=\"3 4\"/>", "v={a=1\t2,b=3,4}"},
      // no quoted value follows, or a value stands before the blank: the "=" stands on its own as before
      {"<v a = 1 b= c/>", "v={a,=,1,b=,c}"},
      {"<v a=\"1\" =\"2\" = \"3\"/>", "v={a=1,=2,=3}"},
  };
  for (const auto& c : cases) {
    // Fragments are wrapped in a root with command "c", so most rows list only items; rows that
    // hold "<message" stand whole and set their own header fields.
    const std::string input =
        c.Input.find("<message") == std::string::npos ? "<message command=\"c\">" + c.Input + "</message>" : c.Input;
    TLORKXML x;
    ASSERT_NO_THROW(x.SetData(input)) << input;
    EXPECT_EQ(x.Command(), c.Command) << input;
    EXPECT_EQ(x.TypeName(), c.TypeName) << input;
    EXPECT_EQ(x.TypeValue(), c.TypeValue) << input;
    EXPECT_EQ(Dump(x), c.Items) << input;
  }
}

// SetData first empties every earlier part: command, type pair, lines and their attribute lists.
// The expired weak_ptr proves that the old list is released rather than kept alive.
TEST(LORKXMLReader, AssignReplacesEverything) {
  TLORKXML x;
  x.SetCommand("old");
  x.SetTypeName("t");
  x.SetTypeValue("v");
  x.SetValues("a", "1");
  // Objects(0) is still null here; the second assignment, after Attributes(0) creates the list,
  // holds the real one.
  std::weak_ptr<void> attrs = x.Objects(0);
  x.Attributes(0).Add("k=v");
  attrs = x.Objects(0);
  x.SetData("<message command=\"new\"><b>2</b></message>");
  EXPECT_EQ(x.Command(), "new");
  EXPECT_EQ(x.TypeName(), "");
  EXPECT_EQ(x.TypeValue(), "");
  EXPECT_EQ(Dump(x), "b=2");
  EXPECT_TRUE(attrs.expired());
}

struct TErrorCase {
  std::string Input;
  std::string Message;
  const char* KeptItems;
};

// Every row throws ELORKError with code -1 and quotes at most 20 characters where reading stopped;
// for example, the 24 digits of the first row are cut to "12345678901234567890". Lines finished
// before the failure stay in the list. In the nested-x row, the outer x ends at the first "</x>",
// so its content "1<x>2" holds an inner x that has no end; only "x#=" survives.
TEST(LORKXMLReader, MalformedDocumentsFailKeepingWhatWasRead) {
  const std::array cases = {
      // an element without its closing tag: the 20 characters after its opening tag
      TErrorCase{"<message command=\"c\"><id>123456789012345678901234</message>",
                 "Bad XML format near \"12345678901234567890\"", ""},
      TErrorCase{"<message command=\"c\"><a>1</a><id>17</message>", "Bad XML format near \"17\"", "a=1"},
      // a tag without ">": the text after the "<"
      TErrorCase{"<message command=\"c\"><a>1</a><b", "Bad XML format near \"<a>1</a><b\"", ""},
      TErrorCase{"<message command=\"c\"><a>1</a><b</message>", "Bad XML format near \"b\"", "a=1"},
      TErrorCase{"<message command=\"c\"", "Bad XML format near \"message command=\"c\"\"", ""},
      TErrorCase{"<message command=\"c\">", "Bad XML format near \"\"", ""},
      TErrorCase{"<", "Bad XML format near \"\"", ""},
      // the closing tag is found as plain text: same-name nesting ends early
      TErrorCase{"<message command=\"c\"><x>1<x>2</x>3</x></message>", "Bad XML format near \"2\"", "x#="},
      // an element ahead of the root is read whole too
      TErrorCase{"<pre>text<message command=\"c\"/>", "Bad XML format near \"text<message command\"", ""},
      // names are case-sensitive
      TErrorCase{"<message command=\"c\"><a>1</A></message>", "Bad XML format near \"1</A>\"", ""},
      TErrorCase{"<message command=\"c\"><a>1</message>", "Bad XML format near \"1\"", ""},
  };
  for (const auto& c : cases) {
    TLORKXML x;
    int code = 0;
    EXPECT_EQ(ErrorOf(c.Input, x, &code), c.Message) << c.Input;
    EXPECT_EQ(code, -1) << c.Input;
    EXPECT_EQ(Dump(x), c.KeptItems) << c.Input;
  }
}

TEST(LORKXMLReader, HeaderIsKeptWhenItemsFail) {
  TLORKXML x;
  // The root's command and type pair are set before its items are read, so they survive when
  // "<b>", which has no end tag, fails the items.
  EXPECT_NE(ErrorOf("<message command=\"c\" type=\"t\"><a>1</a><b></message>", x), "");
  EXPECT_EQ(x.Command(), "c");
  EXPECT_EQ(x.TypeName(), "type");
  EXPECT_EQ(Dump(x), "a=1");
}

// A comment, instruction or CDATA section that never ends is read as before: as a tag.
TEST(LORKXMLReader, UnendedMarkupFailsAsAnyBadTag) {
  // Failures here also carry code -1 and keep finished lines. A container line such as "v#=" stays
  // when the failure lies inside that container, because the line is added before its content is
  // read.
  const std::array cases = {
      TErrorCase{"<message command=\"c\"><a>1</a><!-- never closed <b>2</b></message>",
                 "Bad XML format near \"2</b>\"", "a=1"},
      TErrorCase{"<message command=\"c\"><v><![CDATA[abc</v></message>", "Bad XML format near \"![CDATA[abc\"", "v#="},
      TErrorCase{"<message command=\"c\"><a>1</a><?pi", "Bad XML format near \"<a>1</a><?pi\"", ""},
      // markup that hides an element's end leaves the element open
      TErrorCase{"<message command=\"c\"><v>1<!-- </v> --></message>", "Bad XML format near \"1\"", ""},
      TErrorCase{"<message command=\"c\"><a>1</a><v><![CDATA[</v>]]></message>", "Bad XML format near \"&lt;/v>\"", "a=1"},
  };
  for (const auto& c : cases) {
    TLORKXML x;
    int code = 0;
    EXPECT_EQ(ErrorOf(c.Input, x, &code), c.Message) << c.Input;
    EXPECT_EQ(code, -1) << c.Input;
    EXPECT_EQ(Dump(x), c.KeptItems) << c.Input;
  }
}

TEST(LORKXMLReader, DeepNestingIsRefusedNotOverflowed) {
  auto nested = [](int aDepth) {
    std::string doc = "<message command=\"c\">";
    for (int i = 0; i < aDepth; ++i) doc += "<e" + std::to_string(i) + ">";
    doc += "v";
    for (int i = aDepth - 1; i >= 0; --i) doc += "</e" + std::to_string(i) + ">";
    return doc + "</message>";
  };
  TLORKXML x;
  // the protocol's depth and well beyond it read fine
  ASSERT_NO_THROW(x.SetData(nested(20)));
  // Nineteen container lines, e0 through e18, plus the leaf e19 holding "v" make 20 lines; the
  // leaf's name joins every level with '#'.
  EXPECT_EQ(x.Count(), 20);
  EXPECT_EQ(x.Names(19), std::string("e0#e1#e2#e3#e4#e5#e6#e7#e8#e9#e10#e11#e12#e13#e14#e15#e16#e17#e18#e19"));
  int code = 0;
  std::string msg = ErrorOf(nested(50000), x, &code);
  // The quote starts at tag e100, far short of 50000, so depth is capped well before the input
  // ends. The lines read up to the cap stay in x.
  EXPECT_EQ(msg.rfind("XML elements nested too deep near \"e100>", 0), 0u) << msg;
  EXPECT_EQ(code, -1);
  EXPECT_GT(x.Count(), 0); // what was read stays
}

TEST(LORKXMLReader, DeepLevelsEndAtTheFirstClosingTagOfTheirName) {
  // Below the items of the root an element's end is searched for nearby, else looked up in
  // an index: the rule must stay the same at every depth, either way.
  struct TCase {
    // Error is empty when the case must parse; Dump is then the expected line view.
    std::string Items, Dump, Error;
  };
  const std::vector<TCase> cases{
      {"<a><b><c><v>1</v><w k=\"1\">2</w></c><c><v>3</v></c></b></a>",
       "a#=|a#b#=|a#b#c#=|a#b#c#v=1|a#b#c#w=2{k=1}|a#b#c#=|a#b#c#v=3", ""},
      // the inner "x" ends the outer one: its content "<x>in" has no end of its own
      {"<a><b><x><x>in</x>tail</x></b></a>", "", "Bad XML format near \"in\""},
      // a closing tag that runs past its container is not found in it
      {"<a><b><c>text</b></c></a>", "", "Bad XML format near \"text\""},
      // a name that only starts like another does not close it
      {"<a><b><c><cc>1</cc>2</c></b></a>", "a#=|a#b#=|a#b#c#=|a#b#c#cc=1", ""},
      {"<a><b><c/><d></d><e>&lt;&#x41;</e></b></a>", "a#=|a#b#=|a#b#c=|a#b#d=|a#b#e=<A", ""},
  };
  // Each case once as it stands (short elements: their ends are searched) and once with a
  // long first element in "b" (its end lies too far to search for, and every later end is
  // looked up in the index of closing tags).
  const std::string filler(5000, 'y');
  for (const auto& c : cases)
    for (bool padded : {false, true}) {
      std::string items = c.Items, dump = c.Dump;
      if (padded) {
        // The insert offsets are the lengths of the prefixes, so the pad becomes b's first child
        // both in the input and in the expected dump.
        items.insert(std::string("<a><b>").size(), "<pad>" + filler + "</pad>");
        if (!dump.empty()) dump.insert(std::string("a#=|a#b#=").size(), "|a#b#pad=" + filler);
      }
      TLORKXML x;
      const std::string error = ErrorOf(Head + "<message command=\"t\">" + items + "</message>", x);
      EXPECT_EQ(error, c.Error) << c.Items << (padded ? " padded" : "");
      if (c.Error.empty()) {
        EXPECT_EQ(Dump(x), dump) << c.Items << (padded ? " padded" : "");
      }
    }
}

TEST(LORKXMLReader, NinetyNineLevelsAroundALargeValueAreRead) {
  std::string open, close;
  for (int i = 0; i < 99; ++i) {
    open += "<l" + std::to_string(i) + ">";
    close = "</l" + std::to_string(i) + ">" + close;
  }
  const std::string value(1 << 20, 'v');
  TLORKXML x;
  x.SetData(Head + "<message command=\"t\">" + open + "<v>" + value + "</v>" + close + "</message>");
  // Ninety-nine container lines plus the leaf v make 100 lines; Values finds the 1 MiB leaf by its
  // full '#'-joined name.
  ASSERT_EQ(x.Count(), 100);
  std::string name;
  for (int i = 0; i < 99; ++i) name += "l" + std::to_string(i) + "#";
  EXPECT_EQ(x.Names(98), name);
  EXPECT_EQ(x.Values(name + "v"), value);
}

TEST(LORKXMLReader, ALongContainerNameCannotMultiplyTheMessageInMemory) {
  // Every child line repeats its container's name: a long name over many short children
  // would turn a few hundred KiB of input into gigabytes of items.
  auto container = [](std::size_t aNameLength, int aChildren) {
    const std::string name(aNameLength, 'n');
    std::string doc = "<message command=\"c\"><" + name + ">";
    for (int i = 0; i < aChildren; ++i) doc += "<b/>";
    return doc + "</" + name + "></message>";
  };
  TLORKXML x;
  // ordinary lists read fine, however long
  ASSERT_NO_THROW(x.SetData(container(9, 50000)));
  EXPECT_EQ(x.Count(), 50001);
  EXPECT_EQ(x.Strings(50000), std::string(9, 'n') + "#b=");
  ASSERT_NO_THROW(x.SetData(container(40000, 1)));
  EXPECT_EQ(x.Count(), 2);
  int code = 0;
  std::string msg = ErrorOf(container(32768, 4096), x, &code);
  EXPECT_EQ(msg.rfind("XML message grows too large when read near \"b/>", 0), 0u) << msg.substr(0, 80);
  EXPECT_EQ(code, -1);
}

// ---------------------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------------------
TEST(LORKXMLRoundTrip, EveryByteOfAValueSurvives) {
  // EscapeValue turns any text into stored form before SetValues, and UnescapeValue reverses it
  // after reading. Backslashes, CR, LF, tabs, markup, entity-like text, edge blanks and all 256
  // byte values must come back identical through Data and SetData, as one line.
  const std::array values = {
      std::string("back\\slash \r CR \n LF \t tab <>&\" quote"),
      std::string("\\\\\\l\\n\\"),
      std::string(" leading and trailing blanks "),
      std::string("&amp; &#x41; literally"),
      [] {
        std::string all;
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
        return all;
      }(),
  };
  for (const auto& v : values) {
    TLORKXML out;
    out.SetCommand("receive");
    out.SetValues("content", TLORKXML::EscapeValue(v));
    TLORKXML in;
    in.SetData(out.Data());
    EXPECT_EQ(in.Command(), "receive");
    ASSERT_EQ(in.Count(), 1) << v;
    EXPECT_EQ(TLORKXML::UnescapeValue(in.Values("content")), v) << v;
  }
}

TEST(LORKXMLRoundTrip, StructureAndAttributesSurvive) {
  TLORKXML out;
  out.SetCommand("receive");
  out.SetTypeName("type");
  out.SetTypeValue("mms");
  for (const char* l : {"id=18446744073709551615", "a#=", "a#b#=", "a#b#c=v\\\\1", "a#b#c=v2", "a#d=x", "e=\xE9\xFF"})
    out.Add(l);
  out.Attributes(0).Add("k=v");
  out.Attributes(3).Add("coding=base64");
  out.Attributes(3).Add("name=f\xE9.jpg");
  TLORKXML in;
  in.SetData(out.Data());
  EXPECT_EQ(in.Command(), "receive");
  EXPECT_EQ(in.TypeName(), "type");
  EXPECT_EQ(in.TypeValue(), "mms");
  EXPECT_EQ(Dump(in), Dump(out));
  // Comparing Data proves that the read lines write back byte for byte, not just that they compare
  // equal as lines.
  EXPECT_EQ(in.Data(), out.Data());
}

// ---------------------------------------------------------------------------------------
// Items, names and attribute lists
// ---------------------------------------------------------------------------------------
TEST(LORKXMLItems, NameLookupIgnoresCaseAndEmptyValueDeletes) {
  // Name lookup ignores case. SetValues on an existing name replaces that line in place under the
  // new spelling, and an empty value deletes it. Values returns "" for a missing name.
  TLORKXML x;
  x.SetValues("msisdn", "1");
  x.SetValues("MSISDN", "2"); // replaces the first line, keeping its place
  x.SetValues("text", "a=b");
  EXPECT_EQ(Dump(x), "MSISDN=2|text=a=b");
  EXPECT_EQ(x.Values("Msisdn"), "2");
  EXPECT_EQ(x.Values("text"), "a=b");
  EXPECT_EQ(x.Values("none"), "");
  x.SetValues("Msisdn", "");
  EXPECT_EQ(Dump(x), "text=a=b");
  x.SetValues("none", ""); // deleting what is not there is no error
  EXPECT_EQ(x.Count(), 1);
}

// AttributesOf returns null for a missing name; otherwise it creates the item's list once, the
// same one Attributes(index) returns, and Objects stays null until then. Changing a value keeps
// the list. Deleting the line or calling Clear releases it, and Clear also empties the command.
TEST(LORKXMLItems, AttributeListsBelongToTheirItem) {
  TLORKXML x;
  x.SetValues("a", "1");
  x.SetValues("b", "2");
  EXPECT_EQ(x.AttributesOf("missing"), nullptr);
  EXPECT_EQ(x.Objects(1), nullptr);
  TStringList* b = x.AttributesOf("B");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Count(), 0);
  EXPECT_EQ(b, &x.Attributes(1)); // the same list, created once
  b->Add("k=v");
  x.SetValues("b", "3"); // a new value keeps the item's attributes
  EXPECT_EQ(Dump(x), "a=1|b=3{k=v}");

  std::weak_ptr<void> list = x.Objects(1);
  x.SetValues("b", "");
  EXPECT_TRUE(list.expired());
  x.Attributes(0).Add("x=y");
  list = x.Objects(0);
  x.SetCommand("c");
  x.Clear();
  EXPECT_TRUE(list.expired());
  EXPECT_EQ(x.Count(), 0);
  EXPECT_EQ(x.Command(), "");
}

// Copy construction and assignment give each copy its own attribute lists, so edits through b or c
// leave a's list unchanged.
TEST(LORKXMLItems, CopiesOwnTheirAttributeLists) {
  TLORKXML a;
  a.SetCommand("c");
  a.SetValues("v", "1");
  a.Attributes(0).Add("k=1");
  TLORKXML b(a);
  b.Attributes(0).SetValues("k", "2");
  EXPECT_EQ(a.Attributes(0).Values("k"), "1");
  TLORKXML c;
  c = a;
  c.Attributes(0).Add("z=9");
  EXPECT_EQ(a.Attributes(0).Count(), 1);
  EXPECT_EQ(c.Command(), "c");
  EXPECT_EQ(Dump(b), "v=1{k=2}");
}

// Names returns the text before the first '=', or "" when the line has no '='.
TEST(LORKXMLItems, NameIsEmptyForALineWithoutSeparator) {
  TLORKXML x;
  x.Add("plain");
  x.Add("a=b=c");
  EXPECT_EQ(x.Names(0), "");
  EXPECT_EQ(x.Names(1), "a");
}

// ---------------------------------------------------------------------------------------
// Stored form and UTF-8
// ---------------------------------------------------------------------------------------
TEST(LORKXMLStoredForm, EscapeAndUnescape) {
  struct TCase {
    std::string Text, Stored;
  };
  // A backslash is doubled, CR is stored as \n and LF as \l; every other byte, including tab and
  // control bytes, stays as it is.
  const std::array cases = {
      TCase{"", ""},
      TCase{"plain", "plain"},
      TCase{"a\\b", "a\\\\b"},
      TCase{"\r\n", "\\n\\l"},
      TCase{"\\n", "\\\\n"},
      TCase{"\t\x01", "\t\x01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TLORKXML::EscapeValue(c.Text), c.Stored) << c.Text;
    EXPECT_EQ(TLORKXML::UnescapeValue(c.Stored), c.Text) << c.Stored;
  }
  struct TOdd {
    std::string Stored, Text;
  };
  // Unescaping drops an unknown pair whole and a lone trailing backslash. Trace for three
  // backslashes: the first pair gives one backslash and the last, left alone, is dropped.
  const std::array odd = {
      TOdd{"a\\qb", "ab"},    // unknown pair dropped whole
      TOdd{"end\\", "end"},   // lone backslash at the end dropped
      TOdd{"\\L\\N", ""},     // letters are case-sensitive
      TOdd{"\\\\\\", "\\"},
  };
  for (const auto& c : odd) EXPECT_EQ(TLORKXML::UnescapeValue(c.Stored), c.Text) << c.Stored;
}

// Values are searched eight bytes at a time for what needs escaping: each such byte at
// every place of a word and of the tail, among neighbours one bit away from it (and the
// same with the high bit set), is found, and nothing else is taken for it.
TEST(LORKXMLStoredForm, EveryPlaceOfEveryEscapedByte) {
  const std::string neighbours = std::string("]\x0C\x0E\x0B\x09\xDC\x8D\x8A[") + '\0';
  auto reference = [](const std::string& aText) {
    std::string r;
    for (char c : aText) r += c == '\\' ? "\\\\" : c == '\r' ? "\\n" : c == '\n' ? "\\l" : std::string(1, c);
    return r;
  };
  // Lengths 1 to 27 cover several whole words and every tail length. The second special byte two
  // places later checks two hits in one word. reference applies the rule byte by byte for
  // comparison.
  for (size_t length = 1; length <= 27; ++length) {
    std::string base;
    for (size_t i = 0; i < length; ++i) base += neighbours[i % neighbours.size()];
    // The base text must come back unchanged, so any difference later comes only from the placed
    // special bytes.
    ASSERT_EQ(TLORKXML::EscapeValue(base), base) << length;
    for (size_t at = 0; at < length; ++at) {
      for (char special : {'\\', '\r', '\n'}) {
        std::string text = base;
        text[at] = special;
        if (at + 2 < length) text[at + 2] = special;
        EXPECT_EQ(TLORKXML::EscapeValue(text), reference(text)) << length << " at " << at;
        EXPECT_EQ(TLORKXML::UnescapeValue(TLORKXML::EscapeValue(text)), text) << length << " at " << at;
      }
    }
  }
}

TEST(LORKXMLUTF8, EncodeEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string enc = EncodeUTF8(all);
  // Bytes below 128 stay single and 128 to 255 take two bytes each, so 256 input bytes become 384.
  ASSERT_EQ(enc.size(), 128u + 2 * 128u);
  EXPECT_EQ(enc.substr(0, 128), all.substr(0, 128));
  EXPECT_EQ(enc.substr(128, 4), "\xC2\x80\xC2\x81");
  EXPECT_EQ(enc.substr(enc.size() - 4), "\xC3\xBE\xC3\xBF");
  EXPECT_EQ(DecodeUTF8(enc), all);
}

TEST(LORKXMLUTF8, DecodeDropsWhatIsMalformed) {
  struct TCase {
    std::string In, Out;
  };
  // Each decoded code point keeps only its low byte, so U+20AC gives 0xAC and U+1F600 gives NUL.
  // Long and overlong forms are decoded. Stray continuation bytes and sequences cut short are
  // dropped, and a plain byte that cuts a sequence is kept while a new lead byte starts over.
  const std::array cases = {
      TCase{"", ""},
      TCase{"plain ascii text longer than eight bytes", "plain ascii text longer than eight bytes"},
      TCase{"\xC3\xA9", "\xE9"},
      TCase{"\xE2\x82\xAC", "\xAC"},           // U+20AC keeps its low 8 bits
      TCase{"\xF0\x9F\x98\x80", std::string(1, '\0')}, // U+1F600
      TCase{"\xF8\x88\x80\x80\x80", std::string(1, '\0')}, // five bytes
      TCase{"\xFC\x84\x80\x80\x80\x81", "\x01"}, // six bytes
      TCase{"\xC1\xBF", "\x7F"},                // overlong forms are decoded, not refused
      TCase{"a\x80" "b\xBF" "c", "abc"},         // stray continuation bytes
      TCase{"a\xFE" "b\xFF" "c", "abc"},
      TCase{"ab\xC3", "ab"},                    // cut by the end
      TCase{"ab\xE2\x82", "ab"},
      TCase{"\xC3" "A", "A"},                   // cut by a plain byte, which is kept
      TCase{"\xE2\x82" "A\xC3\xA9", "A\xE9"},
      TCase{"\xC3\xC3\xA9", "\xE9"},             // cut by another lead byte, which starts anew
      TCase{"\xF0\x80\x80\xC3\xA9", "\xE9"},
      TCase{"12345678\xC3\xA9" "12345678", "12345678\xE9" "12345678"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeUTF8(c.In), c.Out) << c.In;
}

// ---------------------------------------------------------------------------------------
// Checks of an answer
// ---------------------------------------------------------------------------------------
TEST(LORKXMLChecks, ExpectCommand) {
  // ExpectCommand compares case-sensitively and throws ELORKError with code -1. The error is also
  // an EConnectError, whose what() is the same message.
  TLORKXML x;
  x.SetCommand("snd_rsp");
  EXPECT_NO_THROW(x.ExpectCommand("snd_rsp"));
  try {
    x.ExpectCommand("SND_RSP");
    FAIL() << "case differs";
  } catch (const ELORKError& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.Message(), "Expected command \"SND_RSP\" but received \"snd_rsp\".");
  }
  x.Clear();
  try {
    x.ExpectCommand("hello_rsp");
    FAIL() << "empty command";
  } catch (const EConnectError& e) { // protocol errors are connection errors too
    EXPECT_EQ(std::string(e.what()), "Expected command \"hello_rsp\" but received \"\".");
  }
}

TEST(LORKXMLChecks, ExpectId) {
  struct TCase {
    const char* Text;
    std::int64_t Id;
    const char* Error; // empty when it matches
  };
  // The id is compared in its unsigned decimal form, so "18446744073709551615" matches -1 and the
  // error prints INT64_MIN as 9223372036854775808. Empty or non-numeric text fails.
  const std::array cases = {
      TCase{"17", 17, ""},
      TCase{"18446744073709551615", -1, ""},
      TCase{"9223372036854775808", INT64_MIN, ""},
      TCase{"18", 17, "Expected id \"17\" but received \"18\"."},
      TCase{"", 17, "Expected id \"17\" but received \"\"."},
      TCase{"x", INT64_MIN, "Expected id \"9223372036854775808\" but received \"x\"."},
  };
  for (const auto& c : cases) {
    TLORKXML x;
    x.SetValues("id", c.Text);
    std::string error;
    try {
      x.ExpectId(c.Id);
    } catch (const ELORKError& e) {
      EXPECT_EQ(e.ErrorCode(), -1);
      error = e.Message();
    }
    EXPECT_EQ(error, c.Error) << c.Text;
  }
}

TEST(LORKXMLChecks, CheckError) {
  const std::vector<int> codes = {1, 7};
  const std::vector<std::string> messages = {"One", "Seven"};
  struct TCase {
    const char* Value; // nullptr: no item
    int Code;          // 0: passes
    const char* Message;
  };
  // Only the named field is read. A code found in codes takes the message at the same index, and
  // any other code gives "Unknown error N". A missing field, zero or a non-number passes.
  // 4294967296 is 2^32, whose low 32 bits are zero, so it is clamped to INT_MAX and cannot turn
  // into a pass.
  const std::array cases = {
      TCase{nullptr, 0, ""},
      TCase{"0", 0, ""},
      TCase{"abc", 0, ""},
      TCase{"7", 7, "Seven"},
      TCase{"1", 1, "One"},
      TCase{"2", 2, "Unknown error 2"},
      TCase{"-3", -3, "Unknown error -3"},
      TCase{"4294967296", INT_MAX, "Unknown error 2147483647"}, // never reads as success
      TCase{"99999999999999999999999", INT_MAX, "Unknown error 2147483647"},
  };
  for (const auto& c : cases) {
    TLORKXML x;
    if (c.Value) x.SetValues("status", c.Value);
    x.SetValues("err_code", "1"); // another field is not looked at
    int code = 0;
    std::string message;
    try {
      x.CheckError(codes, messages, "status");
    } catch (const ELORKError& e) {
      code = e.ErrorCode();
      message = e.Message();
    }
    EXPECT_EQ(code, c.Code) << (c.Value ? c.Value : "(none)");
    EXPECT_EQ(message, c.Message) << (c.Value ? c.Value : "(none)");
  }
}

// ---------------------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------------------
TEST(LORKXMLStreams, SaveWritesAndRewindsLoadReadsFromTheStart) {
  // SaveData writes exactly Data() and leaves both stream positions at 0. LoadData seeks to the
  // start itself, replaces earlier lines such as "stale", brings the UTF-8 text back as the 8-bit
  // byte, and throws ELORKError on malformed input.
  TLORKXML out;
  out.SetCommand("send");
  out.SetValues("text", "\xE9");
  std::stringstream s;
  out.SaveData(s);
  EXPECT_EQ(s.tellp(), 0);
  EXPECT_EQ(s.tellg(), 0);
  EXPECT_EQ(s.str(), out.Data());

  s.seekg(0, std::ios::end); // LoadData rewinds by itself
  TLORKXML in;
  in.SetValues("stale", "1");
  in.LoadData(s);
  EXPECT_EQ(in.Command(), "send");
  EXPECT_EQ(Dump(in), "text=\xE9");

  std::istringstream bad("<message command=\"c\"><a>");
  EXPECT_THROW(in.LoadData(bad), ELORKError);
}

TEST(LORKXMLStreams, FailingStreamIsAnError) {
  TLORKXML x;
  x.SetCommand("send");
  std::ostringstream broken;
  // Setting badbit before the call makes every write fail, so SaveData must report the failure
  // instead of writing nothing silently.
  broken.setstate(std::ios::badbit);
  try {
    x.SaveData(broken);
    FAIL() << "nothing was written, yet no error";
  } catch (const ELORKError& e) {
    EXPECT_EQ(e.ErrorCode(), -1);
    EXPECT_EQ(e.Message(), "Cannot write the message to the stream");
  }
}
