/*
 * Tests ParseCtlArgs, which turns an argument vector into a TCtlArgs or throws ECtlUsage with a
 * Message() naming the fault. The tests cover the fields each command sets, options placed
 * anywhere around the command words, "--" ending the options, the settings-file switch and the
 * forms and ranges numbers may take. They also check that CtlUsage lists every command and that
 * CtlDefaultIniFile picks the settings file either beside the program or under XDG_CONFIG_HOME.
 * Table-driven tests attach JoinArgs of the case to every expectation so a failure shows the full
 * command line.
 */
#include "tools/CtlCommandLine.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "common/ArgList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lork;

// Every send-sms option in one line: "--bill-key=K1" uses the inline form while --vp, --class and
// --event-bill take the next argument, and Hex must stay false because --hex is not given.
TEST(CtlCommandLine, SendSMSWithEveryOption) {
  const std::vector<std::string> args = {"-I:demo.ini", "send-sms", "601000001", "Hi there", "--report", "--vp",
                                         "24",          "--class",  "2",         "--bill-key=K1", "--event-bill",
                                         "EB7"};
  // The settings switch stands before the command word and still fills IniFile with the text after
  // "-I:".
  const TCtlArgs a = ParseCtlArgs(args);
  EXPECT_EQ(a.Command, TCtlCommand::SendSMS);
  EXPECT_TRUE(a.HasIniFile);
  EXPECT_EQ(a.IniFile, "demo.ini");
  EXPECT_EQ(a.Number, "601000001");
  EXPECT_EQ(a.Text, "Hi there");
  EXPECT_TRUE(a.Report);
  EXPECT_FALSE(a.Hex);
  EXPECT_EQ(a.VPHours, 24);
  EXPECT_EQ(a.MessageClass, 2);
  EXPECT_EQ(a.BillKey, "K1");
  EXPECT_EQ(a.EventBill, "EB7");
}

// Accepted command lines with the fields each must set; fields a command does not use are expected
// at their defaults: "", 0 and false.
TEST(CtlCommandLine, CommandsAndTheirOperands) {
  struct TCase {
    std::vector<std::string> Args;
    TCtlCommand Command;
    std::string Number, Nick, NewNick, EventBill, ContentFile;
    int Score;
    bool Absolute;
    int Seconds;
  };
  using C = TCtlCommand;
  // Rows pin the priority rules: "--help" or "-h" wins over any command, even an unknown one, and
  // over "--version" in either order, while "--version" wins over an unknown command such as
  // "bogus".
  const std::vector<TCase> cases = {
      {{"inquire"}, C::Inquire, "", "", "", "", "", 0, false, 0},
      {{"listen"}, C::Listen, "", "", "", "", "", 0, false, 0},
      {{"listen", "--seconds", "5"}, C::Listen, "", "", "", "", "", 0, false, 5},
      {{"listen", "--seconds=7"}, C::Listen, "", "", "", "", "", 0, false, 7},
      {{"nick", "add", "601", "Tom"}, C::NickAdd, "601", "Tom", "", "", "", 0, false, 0},
      {{"nick", "delete", "601", "Tom"}, C::NickDelete, "601", "Tom", "", "", "", 0, false, 0},
      {{"nick", "modify", "601", "Tom", "Jerry"}, C::NickModify, "601", "Tom", "Jerry", "", "", 0, false, 0},
      {{"nick", "list", "601"}, C::NickList, "601", "", "", "", "", 0, false, 0},
      {{"score", "get", "601", "Tom"}, C::ScoreGet, "601", "Tom", "", "", "", 0, false, 0},
      // a negative change is a value, not an option
      {{"score", "set", "601", "Tom", "-3"}, C::ScoreSet, "601", "Tom", "", "", "", -3, false, 0},
      {{"score", "set", "601", "Tom", "-32768"}, C::ScoreSet, "601", "Tom", "", "", "", -32768, false, 0},
      {{"score", "set", "601", "Tom", "7", "--absolute"}, C::ScoreSet, "601", "Tom", "", "", "", 7, true, 0},
      {{"--absolute", "score", "set", "601", "Tom", "0"}, C::ScoreSet, "601", "Tom", "", "", "", 0, true, 0},
      {{"credit", "601"}, C::Credit, "601", "", "", "", "", 0, false, 0},
      {{"outbox", "send"}, C::OutboxSend, "", "", "", "", "", 0, false, 0},
      {{"credit", "601", "EB1"}, C::Credit, "601", "", "", "EB1", "", 0, false, 0},
      {{"send-mms", "601", "-"}, C::SendMMS, "601", "", "", "", "-", 0, false, 0},
      {{"send-mms", "601", "/tmp/m.xml", "--event-bill", "E"}, C::SendMMS, "601", "", "", "E", "/tmp/m.xml", 0,
       false, 0},
      // after "--" everything is an operand, however it looks
      {{"nick", "add", "--", "601", "--weird"}, C::NickAdd, "601", "--weird", "", "", "", 0, false, 0},
      {{"--help"}, C::Help, "", "", "", "", "", 0, false, 0},
      {{"send-sms", "-h"}, C::Help, "", "", "", "", "", 0, false, 0},
      {{"bogus", "--help"}, C::Help, "", "", "", "", "", 0, false, 0},
      {{"--version"}, C::Version, "", "", "", "", "", 0, false, 0},
      {{"send-sms", "--version"}, C::Version, "", "", "", "", "", 0, false, 0},
      {{"--version", "bogus"}, C::Version, "", "", "", "", "", 0, false, 0},
      {{"--version", "-h"}, C::Help, "", "", "", "", "", 0, false, 0},
  };
  // ASSERT_NO_THROW ends the test at the first refused row, since the field checks after it would
  // only compare a default TCtlArgs.
  for (const auto& c : cases) {
    TCtlArgs a;
    ASSERT_NO_THROW(a = ParseCtlArgs(c.Args)) << JoinArgs(c.Args);
    EXPECT_EQ(a.Command, c.Command) << JoinArgs(c.Args);
    EXPECT_EQ(a.Number, c.Number) << JoinArgs(c.Args);
    EXPECT_EQ(a.Nick, c.Nick) << JoinArgs(c.Args);
    EXPECT_EQ(a.NewNick, c.NewNick) << JoinArgs(c.Args);
    EXPECT_EQ(a.EventBill, c.EventBill) << JoinArgs(c.Args);
    EXPECT_EQ(a.ContentFile, c.ContentFile) << JoinArgs(c.Args);
    EXPECT_EQ(a.Score, c.Score) << JoinArgs(c.Args);
    EXPECT_EQ(a.Absolute, c.Absolute) << JoinArgs(c.Args);
    EXPECT_EQ(a.Seconds, c.Seconds) << JoinArgs(c.Args);
    // No row gives a settings switch, so HasIniFile must stay false in every one.
    EXPECT_FALSE(a.HasIniFile) << JoinArgs(c.Args);
  }
}

// send-bulk's recipients file is compared with ContentFile, the same field send-mms uses for its
// content file, and the outbox commands put their batch number in Batch.
TEST(CtlCommandLine, BulkSendAndTheOutboxsBatches) {
  struct TCase {
    std::vector<std::string> Args;
    TCtlCommand Command;
    std::string File, Text, Name;
    bool Yes;
    std::int64_t Batch;
    bool Report;
    int VPHours, MessageClass;
    std::string BillKey;
  };
  using C = TCtlCommand;
  // Rows show that send-bulk's text is optional and is not held to send-sms's 160-character limit
  // at parse time, and that a batch number may be hexadecimal ("0x10" gives 16) and as large as
  // INT64_MAX.
  const std::vector<TCase> cases = {
      {{"send-bulk", "list.csv"}, C::SendBulk, "list.csv", "", "", false, 0, false, 0, 0, ""},
      {{"send-bulk", "list.txt", "Hi {number}", "--yes"}, C::SendBulk, "list.txt", "Hi {number}", "", true, 0, false,
       0, 0, ""},
      {{"--yes", "send-bulk", "l", "--name=May promo", "--report", "--vp", "12", "--class", "1", "--bill-key", "K"},
       C::SendBulk, "l", "", "May promo", true, 0, true, 12, 1, "K"},
      // the template is checked per recipient, once its placeholders are filled in
      {{"send-bulk", "l", std::string(170, 'x')}, C::SendBulk, "l", std::string(170, 'x'), "", false, 0, false, 0, 0, ""},
      {{"send-bulk", "--", "-odd name", "-text"}, C::SendBulk, "-odd name", "-text", "", false, 0, false, 0, 0, ""},
      {{"outbox", "list"}, C::OutboxList, "", "", "", false, 0, false, 0, 0, ""},
      {{"outbox", "pause", "7"}, C::OutboxPause, "", "", "", false, 7, false, 0, 0, ""},
      {{"outbox", "resume", "0x10"}, C::OutboxResume, "", "", "", false, 16, false, 0, 0, ""},
      {{"outbox", "cancel", "9223372036854775807"}, C::OutboxCancel, "", "", "", false, INT64_MAX, false, 0, 0, ""},
  };
  for (const auto& c : cases) {
    TCtlArgs a;
    ASSERT_NO_THROW(a = ParseCtlArgs(c.Args)) << JoinArgs(c.Args);
    EXPECT_EQ(a.Command, c.Command) << JoinArgs(c.Args);
    EXPECT_EQ(a.ContentFile, c.File) << JoinArgs(c.Args);
    EXPECT_EQ(a.Text, c.Text) << JoinArgs(c.Args);
    EXPECT_EQ(a.Name, c.Name) << JoinArgs(c.Args);
    EXPECT_EQ(a.Yes, c.Yes) << JoinArgs(c.Args);
    EXPECT_EQ(a.Batch, c.Batch) << JoinArgs(c.Args);
    EXPECT_EQ(a.Report, c.Report) << JoinArgs(c.Args);
    EXPECT_EQ(a.VPHours, c.VPHours) << JoinArgs(c.Args);
    EXPECT_EQ(a.MessageClass, c.MessageClass) << JoinArgs(c.Args);
    EXPECT_EQ(a.BillKey, c.BillKey) << JoinArgs(c.Args);
  }
}

// Two settings switches: the first one is kept, and "/i:" is accepted as well as "-I:".
TEST(CtlCommandLine, IniSwitchFirstOneCountsInEitherForm) {
  const TCtlArgs a = ParseCtlArgs({"/i:first.ini", "inquire", "-I:second.ini"});
  EXPECT_TRUE(a.HasIniFile);
  EXPECT_EQ(a.IniFile, "first.ini");
  EXPECT_EQ(a.Command, TCtlCommand::Inquire);
  // after "--" it is text, not the switch
  const TCtlArgs b = ParseCtlArgs({"send-sms", "601", "--", "-I:x"});
  // After "--" the argument "-I:x" is send-sms's text, so no settings file is set.
  EXPECT_FALSE(b.HasIniFile);
  EXPECT_EQ(b.Text, "-I:x");
}

// With --hex the text keeps its digits as typed, mixed case included; 280 digits (140 bytes) pass
// and 282 are refused below, while plain text passes at 160 characters and when empty.
TEST(CtlCommandLine, HexAndTextLimits) {
  const TCtlArgs hex = ParseCtlArgs({"send-sms", "601", "48656c6C6F", "--hex"});
  EXPECT_TRUE(hex.Hex);
  EXPECT_EQ(hex.Text, "48656c6C6F");
  EXPECT_NO_THROW(ParseCtlArgs({"send-sms", "601", std::string(280, 'A'), "--hex"}));
  EXPECT_NO_THROW(ParseCtlArgs({"send-sms", "601", std::string(160, 'x')}));
  EXPECT_NO_THROW(ParseCtlArgs({"send-sms", "601", ""}));
}

// Each row must throw ECtlUsage whose message contains MessagePart; a row that parses records a
// failure, and an exception of any other type escapes the catch and fails the test.
TEST(CtlCommandLine, BadCommandLinesAreRefusedWithAReason) {
  struct TCase {
    std::vector<std::string> Args;
    std::string MessagePart;
  };
  // Ranges the rows pin: --vp refuses 256 and -1, --class refuses 4, a batch must be at least 1
  // and fit in 64 bits (9223372036854775808 is INT64_MAX + 1), a score runs from -32768 to 32767
  // (0 to 32767 with --absolute), and --seconds refuses 0.
  const std::vector<TCase> cases = {
      {{}, "No command"},
      {{"-I:x.ini"}, "No command"},
      {{"frobnicate"}, "Unknown command \"frobnicate\""},
      {{"nick"}, "\"nick\" needs"},
      {{"outbox"}, "\"outbox\" needs"},
      {{"outbox", "flush"}, "Unknown command \"outbox flush\""},
      {{"outbox", "send", "601"}, "Too many"},
      {{"outbox", "send", "--wait", "2"}, "--wait"},
      {{"send-bulk"}, "Too few arguments for \"send-bulk\""},
      {{"send-bulk", "l", "t", "x"}, "Too many arguments for \"send-bulk\": \"x\""},
      {{"send-bulk", "l", "--hex"}, "Option --hex does not apply to \"send-bulk\""},
      {{"send-bulk", "l", "--wait", "2"}, "Option --wait does not apply to \"send-bulk\""},
      {{"send-bulk", "l", "--class", "4"}, "--class: \"4\""},
      {{"send-bulk", "l", "--name"}, "Option --name needs a value"},
      {{"send-bulk", "l", "--yes=no"}, "Option --yes takes no value"},
      {{"send-bulk", "l", "--name", "a", "--name", "b"}, "Option --name given more than once"},
      {{"send-sms", "601", "Hi", "--yes"}, "Option --yes does not apply to \"send-sms\""},
      {{"outbox", "list", "--name", "x"}, "Option --name does not apply to \"outbox list\""},
      {{"outbox", "list", "1"}, "Too many arguments for \"outbox list\""},
      {{"outbox", "pause"}, "Too few arguments for \"outbox pause\""},
      {{"outbox", "resume", "1", "2"}, "Too many arguments for \"outbox resume\""},
      {{"outbox", "cancel", "0"}, "BATCH: \"0\" is not a number from 1"},
      {{"outbox", "cancel", "-3"}, "BATCH: \"-3\""},
      {{"outbox", "pause", "seven"}, "BATCH: \"seven\""},
      {{"outbox", "cancel", "9223372036854775808"}, "BATCH: \"9223372036854775808\""},
      {{"nick", "rename", "601", "a"}, "Unknown command \"nick rename\""},
      {{"score", "put", "601", "a", "1"}, "Unknown command \"score put\""},
      {{"send-sms", "601"}, "Too few arguments for \"send-sms\""},
      {{"send-sms", "601", "a", "b"}, "Too many arguments for \"send-sms\": \"b\""},
      {{"inquire", "extra"}, "Too many arguments"},
      {{"nick", "modify", "601", "a"}, "Too few arguments for \"nick modify\""},
      {{"credit"}, "Too few"},
      {{"credit", "601", "E", "x"}, "Too many"},
      {{"send-sms", "601", "Hi", "--vp", "256"}, "--vp: \"256\""},
      {{"send-sms", "601", "Hi", "--vp", "-1"}, "--vp: \"-1\""},
      {{"send-sms", "601", "Hi", "--vp", "1x"}, "--vp: \"1x\""},
      {{"send-sms", "601", "Hi", "--class", "4"}, "--class: \"4\""},
      {{"send-sms", "601", "Hi", "--vp"}, "Option --vp needs a value"},
      {{"send-sms", "601", "Hi", "--report=1"}, "Option --report takes no value"},
      {{"inquire", "--report"}, "Option --report does not apply to \"inquire\""},
      {{"credit", "601", "--bill-key", "K"}, "does not apply to \"credit\""},
      {{"listen", "--absolute"}, "does not apply to \"listen\""},
      {{"send-sms", "601", "4G", "--hex"}, "pairs of hexadecimal digits"},
      {{"send-sms", "601", "414", "--hex"}, "pairs of hexadecimal digits"},
      {{"send-sms", "601", std::string(282, 'A'), "--hex"}, "at most 140 bytes"},
      {{"send-sms", "601", std::string(161, 'x')}, "at most 160 characters"},
      {{"score", "set", "601", "Tom", "-1", "--absolute"}, "VALUE: \"-1\" is not a number from 0 to 32767"},
      {{"score", "set", "601", "Tom", "32768"}, "VALUE: \"32768\""},
      {{"score", "set", "601", "Tom", "-32769"}, "VALUE: \"-32769\""},
      {{"score", "set", "601", "Tom", "lots"}, "VALUE: \"lots\""},
      {{"listen", "--seconds", "0"}, "--seconds: \"0\""},
      {{"-I:", "inquire"}, "-I: needs a file name"},
      {{"inquire", "-x"}, "Unknown option \"-x\""},
      {{"inquire", "--verbose"}, "Unknown option \"--verbose\""},
      {{"inquire", "--version=1"}, "Unknown option \"--version=1\""},
      // no abbreviations, no other case
      {{"send-sms", "601", "Hi", "--rep"}, "Unknown option \"--rep\""},
      {{"send-sms", "601", "Hi", "--Report"}, "Unknown option \"--Report\""},
      {{"send-sms", "601", "Hi", "--report="}, "Option --report takes no value"},
      {{"send-sms", "601", "Hi", "--vp="}, "--vp: \"\" is not a number"},
      // which of two values was meant cannot be told
      {{"send-sms", "601", "Hi", "--vp", "1", "--vp", "2"}, "Option --vp given more than once"},
      {{"--wait=1", "inquire", "--wait", "1"}, "Option --wait given more than once"},
      // an option for another command is named as such, whatever its value
      {{"inquire", "--vp", "999"}, "Option --vp does not apply to \"inquire\""},
      // "--" ends the options inside a command, also one that has all its operands
      {{"send-sms", "601", "Hi", "--", "--report"}, "Too many arguments for \"send-sms\": \"--report\""},
      {{"--", "inquire"}, "The command comes before \"--\""},
      {{"nick", "--", "add", "601", "Tom"}, "The command comes before \"--\""},
      {{"nick", "Tom", "add", "601", "Tom"}, "Unknown command \"nick Tom\""},
      {{"601", "send-sms", "601", "Hi"}, "Unknown command \"601\""},
  };
  for (const auto& c : cases) {
    try {
      ParseCtlArgs(c.Args);
      ADD_FAILURE() << "accepted: " << JoinArgs(c.Args);
    } catch (const ECtlUsage& e) {
      // Only part of the message is matched, so the wording around it may change without breaking
      // the test.
      EXPECT_NE(e.Message().find(c.MessagePart), std::string::npos) << JoinArgs(c.Args) << " -> " << e.Message();
    }
  }
}

// Option values are kept exactly as given, whatever they look like.
TEST(CtlCommandLine, ValuesAreTakenAsTheyStand) {
  // "--name=" is an empty value, not a request for the next argument
  const TCtlArgs empty = ParseCtlArgs({"send-sms", "601", "Hi", "--bill-key=", "--report"});
  EXPECT_EQ(empty.BillKey, "");
  EXPECT_TRUE(empty.Report);
  // a value may look like an option, a list or nothing at all
  const TCtlArgs odd = ParseCtlArgs({"send-sms", "601", "[a,b]", "--event-bill=--report", "--bill-key", "{}"});
  EXPECT_EQ(odd.Text, "[a,b]");
  EXPECT_EQ(odd.EventBill, "--report");
  EXPECT_FALSE(odd.Report);
  EXPECT_EQ(odd.BillKey, "{}");
  EXPECT_EQ(ParseCtlArgs({"send-sms", "601", "{}"}).Text, "{}");
  // numbers in every form the settings file takes
  const TCtlArgs hex = ParseCtlArgs({"send-sms", "601", "Hi", "--vp", "0x10", "--class=$3"});
  // Both hexadecimal prefixes are read: "0x10" gives 16 and "$3" gives 3.
  EXPECT_EQ(hex.VPHours, 16);
  EXPECT_EQ(hex.MessageClass, 3);
  // A leading zero is read as decimal, not octal: "010" gives 10.
  EXPECT_EQ(ParseCtlArgs({"score", "set", "601", "Tom", "010"}).Score, 10);
  // a value that looks like the settings switch or --help is the option's value
  const TCtlArgs ini = ParseCtlArgs({"send-mms", "601", "m.xml", "--bill-key", "-I:x.ini", "--event-bill", "--help"});
  EXPECT_FALSE(ini.HasIniFile);
  EXPECT_EQ(ini.BillKey, "-I:x.ini");
  EXPECT_EQ(ini.EventBill, "--help");
  // after "--" --help is text
  const TCtlArgs text = ParseCtlArgs({"send-sms", "601", "--", "--help"});
  EXPECT_EQ(text.Command, TCtlCommand::SendSMS);
  EXPECT_EQ(text.Text, "--help");
}

// --wait in each of four places, in both its separate and its "=" form, must give the same
// command, operands and Wait.
TEST(CtlCommandLine, OptionsStandBeforeBetweenAndAfterTheCommandWords) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--wait", "2", "nick", "add", "601", "Tom"},
           {"nick", "--wait=2", "add", "601", "Tom"},
           {"nick", "add", "601", "--wait", "2", "Tom"},
           {"nick", "add", "601", "Tom", "--wait", "2"}}) {
    TCtlArgs a;
    ASSERT_NO_THROW(a = ParseCtlArgs(args)) << JoinArgs(args);
    EXPECT_EQ(a.Command, TCtlCommand::NickAdd) << JoinArgs(args);
    EXPECT_EQ(a.Number, "601") << JoinArgs(args);
    EXPECT_EQ(a.Nick, "Tom") << JoinArgs(args);
    // In every position the value 2 must reach Wait.
    EXPECT_EQ(a.Wait, 2) << JoinArgs(args);
  }
  // a flag given twice means what it says once
  EXPECT_TRUE(ParseCtlArgs({"send-sms", "601", "Hi", "--report", "--report"}).Report);
}

// The usage text must contain each command's synopsis and the exit-status section.
TEST(CtlCommandLine, UsageNamesEveryCommand) {
  const std::string usage = CtlUsage();
  for (const char* cmd : {"inquire", "send-sms", "send-mms", "nick add|delete", "nick modify", "nick list",
                          "score get", "score set", "credit", "listen [--seconds N]", "send-bulk RECIPIENTS-FILE",
                          "outbox send|list", "outbox pause|resume|cancel BATCH", "Exit status"})
    EXPECT_NE(usage.find(cmd), std::string::npos) << cmd;
}

TEST(CtlCommandLine, WaitAppliesToEveryCommandButListen) {
  EXPECT_EQ(ParseCtlArgs({"send-sms", "601", "Hi", "--wait", "2"}).Wait, 2);
  EXPECT_EQ(ParseCtlArgs({"inquire", "--wait=1"}).Wait, 1);
  // Wait is 0 when --wait is not given; 0 as an explicit value is refused below, as is --wait on
  // listen.
  EXPECT_EQ(ParseCtlArgs({"nick", "list", "601"}).Wait, 0);
  EXPECT_THROW(ParseCtlArgs({"listen", "--wait", "2"}), ECtlUsage);
  EXPECT_THROW(ParseCtlArgs({"inquire", "--wait", "0"}), ECtlUsage);
}

// With no lork-client.INI beside the program, CtlDefaultIniFile returns the path under
// XDG_CONFIG_HOME, whether or not that file exists; once the file is beside the program, that path
// is returned instead.
TEST(CtlDefaultIniFileTest, TheDesktopProgramsFileBesideLorkctlOrInTheUserFolder) {
  // mkdtemp replaces the XXXXXX in place, so dir has to be a writable array and not a literal.
  char dir[] = "/tmp/lorkctlXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir;
  // The old value is copied into saved before setenv, since the pointer from getenv may no longer
  // be valid once the variable is changed.
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);

  // The bin folder does not exist yet, so the path under XDG_CONFIG_HOME is expected.
  EXPECT_EQ(lork::CtlDefaultIniFile(root + "/bin/lorkctl"), root + "/config/lork/lork-client.INI");
  ASSERT_EQ(mkdir((root + "/bin").c_str(), 0755), 0);
  std::ofstream(root + "/bin/lork-client.INI") << "[LORK]\r\n";
  EXPECT_EQ(lork::CtlDefaultIniFile(root + "/bin/lorkctl"), root + "/bin/lork-client.INI");
  // lorkctl's own name never counts.
  std::ofstream(root + "/bin/lorkctl.INI") << "[LORK]\r\n";
  // With lork-client.INI gone, only lorkctl.INI sits beside the program, and the XDG_CONFIG_HOME
  // path must be chosen again.
  std::remove((root + "/bin/lork-client.INI").c_str());
  EXPECT_EQ(lork::CtlDefaultIniFile(root + "/bin/lorkctl"), root + "/config/lork/lork-client.INI");

  // The variable is restored as it was, set or unset, so later tests see the same environment.
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  // The shell command removes the whole temporary tree, including the files written in bin.
  std::system(("rm -rf " + root).c_str());
}
