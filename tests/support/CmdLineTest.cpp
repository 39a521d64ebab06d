/*
 * Tests command-line access. SetProgramParams installs the parameter list, ParamStr and ParamCount
 * read it, and ParamSwitch and ParamSwitchValue search for parameters that start with "-" or "/".
 * The global SwitchIndex works both ways: a search leaves the position of its match there, or one
 * past the last parameter on a miss. With soContinue, a search also starts from it. The fixture
 * resets the index and the parameters around each test, since both are shared by the whole
 * process.
 */
#include "support/CmdLine.h"

#include <array>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

using namespace lork;

namespace {

class CmdLineTest : public ::testing::Test {
protected:
  void SetUp() override { SwitchIndex = 1; }
  void TearDown() override {
    SetProgramParams(std::vector<std::string>{"/opt/lork/LORKClnt"});
    SwitchIndex = 1;
  }
};

// Index is the SwitchIndex expected after ParamSwitch. Value is what ParamSwitchValue leaves in
// its output string; kDefault there means the string was not touched.
struct TSwitchCase {
  std::vector<std::string> Params; // parameters 1..N
  std::string Name;
  TSearchOptions Options;
  bool Found;
  int Index; // SwitchIndex afterwards
  std::string Value;
};

// Lets a failing expectation print the whole row, so it is clear which case broke.
std::ostream& operator<<(std::ostream& aOut, const TSwitchCase& c) {
  aOut << "name \"" << c.Name << "\" options " << c.Options << " params";
  for (const auto& p : c.Params) aOut << " [" << p << "]";
  return aOut;
}

TEST_F(CmdLineTest, FindsSwitchesAndTheirValues) {
  const std::string kDefault = "default";
  // The name is compared as a prefix of the text after "-" or "/", in any case unless
  // soCaseSensitive is given; the rest is the value. soUpperValue and soLowerValue act only with
  // soConvertValue, and upper wins when both are set. An empty name matches the first parameter
  // that is not a switch.
  const std::array<TSwitchCase, 18> cases{{
      {{"-I:D:\\Data\\Client.ini"}, "I:", 0, true, 1, "D:\\Data\\Client.ini"},
      {{"/i:x.ini"}, "I:", 0, true, 1, "x.ini"},
      {{"-i:settings.ini"}, "i:", 0, true, 1, "settings.ini"},
      {{"-Ixyz"}, "I:", 0, false, 2, kDefault},          // third character differs
      {{"I:x.ini"}, "I:", 0, false, 2, kDefault},         // no "-" or "/": not a switch
      {{"-I"}, "I:", 0, false, 2, kDefault},              // shorter than the name
      {{"-I:"}, "I:", 0, true, 1, ""},
      {{"x", "-I:first", "-I:second"}, "I:", 0, true, 2, "first"},
      {{"-VERBOSE"}, "verb", 0, true, 1, "OSE"},          // the name is a prefix
      {{"-i:Low"}, "I:", soCaseSensitive, false, 2, kDefault},
      {{"-i:Low", "-I:Up"}, "I:", soCaseSensitive, true, 2, "Up"},
      {{"-I:MixedCase"}, "I:", soConvertValue | soUpperValue, true, 1, "MIXEDCASE"},
      {{"-I:MixedCase"}, "I:", soConvertValue | soLowerValue, true, 1, "mixedcase"},
      {{"-I:MixedCase"}, "I:", soConvertValue | soUpperValue | soLowerValue, true, 1, "MIXEDCASE"},
      {{"-I:MixedCase"}, "I:", soUpperValue, true, 1, "MixedCase"}, // no soConvertValue: as it stands
      {{"-a", "/b", "Plain", "other"}, "", 0, true, 3, "Plain"},      // empty name: first non-switch
      {{"-a", "", "x"}, "", 0, true, 2, ""},                          // an empty parameter is no switch
      {{}, "I:", 0, false, 1, kDefault},
  }};
  for (const auto& c : cases) {
    std::vector<std::string> params{"/opt/lork/LORKClnt"};
    params.insert(params.end(), c.Params.begin(), c.Params.end());
    SetProgramParams(params);

    // Set to 7 so the test catches a search without soContinue that starts from the stale index
    // instead of from 1.
    SwitchIndex = 7; // must be ignored without soContinue
    EXPECT_EQ(ParamSwitch(c.Name, c.Options), c.Found) << c;
    EXPECT_EQ(SwitchIndex, c.Index) << c;

    std::string value = kDefault;
    // The same row is searched again for its value, after ParamSwitch has moved SwitchIndex;
    // without soContinue that must not change the result.
    EXPECT_EQ(ParamSwitchValue(c.Name, c.Options, value), c.Found) << c;
    EXPECT_EQ(value, c.Value) << c;
  }
}

TEST_F(CmdLineTest, ContinueStartsAtSwitchIndex) {
  SetProgramParams(std::vector<std::string>{"prog", "-D:one", "x", "-d:two", "-D:three"});
  std::string value;
  ASSERT_TRUE(ParamSwitchValue("D:", 0, value));
  EXPECT_EQ(value, "one");
  EXPECT_EQ(SwitchIndex, 1);

  // The index stays on the parameter found, so a plain continue finds it again.
  ASSERT_TRUE(ParamSwitchValue("D:", soContinue, value));
  EXPECT_EQ(value, "one");
  EXPECT_EQ(SwitchIndex, 1);

  std::vector<std::string> all;
  SwitchIndex = 1;
  while (ParamSwitchValue("D:", soContinue, value)) {
    all.push_back(value);
    // The caller must step past each match itself, because a match leaves SwitchIndex on the found
    // parameter; without this line the loop would find "one" forever. "-d:two" counts because case
    // is ignored.
    ++SwitchIndex;
  }
  EXPECT_EQ(all, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(SwitchIndex, 5); // beyond the last parameter

  // Without soContinue the search starts over.
  ASSERT_TRUE(ParamSwitch("D:"));
  EXPECT_EQ(SwitchIndex, 1);
}

// ParamStr(0) becomes the absolute path of the running executable rather than argv[0], and the
// test checks it with stat. ParamCount leaves out the program. An index out of range gives "" and
// no error. "/EMBEDDING" matches "embedding" at index 3, after the empty parameter at 2.
TEST_F(CmdLineTest, ProgramParamsFromMainArguments) {
  const char* argv[] = {"LORKClnt", "-I:a.ini", "", "/EMBEDDING"};
  SetProgramParams(4, argv);
  EXPECT_EQ(ParamCount(), 3);
  std::string program = ParamStr(0);
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program.front(), '/') << program; // the full path of the running program
  struct stat st;
  EXPECT_EQ(stat(program.c_str(), &st), 0) << program;
  EXPECT_EQ(ParamStr(1), "-I:a.ini");
  EXPECT_EQ(ParamStr(2), "");
  EXPECT_EQ(ParamStr(3), "/EMBEDDING");
  EXPECT_EQ(ParamStr(4), "");
  EXPECT_EQ(ParamStr(-1), "");
  EXPECT_TRUE(ParamSwitch("embedding"));
  EXPECT_EQ(SwitchIndex, 3);

  // A null argv with count 0 gives no parameters, so even an empty-name search finds nothing.
  SetProgramParams(0, nullptr);
  EXPECT_EQ(ParamCount(), 0);
  EXPECT_FALSE(ParamSwitch(""));
}

} // namespace
