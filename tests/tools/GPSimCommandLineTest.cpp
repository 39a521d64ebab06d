/*
 * Checks ParseGPSimArgs, which turns an argument vector into a TGPSimArgs of platform and server
 * settings or throws EGPSimUsage with a message. It can also take a password from the environment
 * as a second argument. Required supplies the three options every run without --help or --version
 * must carry, so each case only appends its own. Defaults are compared with a default-constructed
 * TGPSimArgs, not with literals.
 */
#include "tools/GPSimCommandLine.h"

#include "common/ArgList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lork;

namespace {

// What every run needs; a case adds its own options behind it.
std::vector<std::string> Required(std::vector<std::string> aMore = {}) {
  std::vector<std::string> args = {"--user", "demo", "--password", "p1", "--callback", "http://127.0.0.1:9/cb"};
  // Extra options go after the required ones, so a case that repeats one of them, such as a second
  // --callback, meets the given-more-than-once rule.
  args.insert(args.end(), aMore.begin(), aMore.end());
  return args;
}

} // namespace

TEST(GPSimCommandLine, RequiredOptionsAndDefaults) {
  const TGPSimArgs a = ParseGPSimArgs(Required());
  EXPECT_FALSE(a.Help);
  EXPECT_EQ(a.Platform.User, "demo");
  EXPECT_EQ(a.Platform.Password, "p1");
  EXPECT_EQ(a.Server.CallbackHost, "127.0.0.1");
  EXPECT_EQ(a.Server.CallbackPort, 9);
  EXPECT_EQ(a.Server.CallbackPath, "/cb");
  // Using a default-constructed TGPSimArgs as the reference means a changed default moves this
  // test along with it.
  const TGPSimArgs defaults;
  EXPECT_EQ(a.Server.ListenHost, defaults.Server.ListenHost);
  EXPECT_EQ(a.Server.ListenPort, defaults.Server.ListenPort);
  EXPECT_EQ(a.Server.Path, defaults.Server.Path);
  EXPECT_EQ(a.Server.Timeout, defaults.Server.Timeout);
  EXPECT_EQ(a.Platform.SessionId, defaults.Platform.SessionId);
  EXPECT_TRUE(a.Platform.MO.empty());
}

TEST(GPSimCommandLine, EveryOption) {
  // Both the separate-value and the --name=value forms are mixed here. The negative --credit -5
  // must be read as a value and not as an option.
  const TGPSimArgs a = ParseGPSimArgs(Required({"--listen", "127.0.0.1:8080", "--path=/game", "--session-id", "0x10",
                                               "--echo", "--nak-every", "3", "--mo", "601:Hi", "--mo=602:[a,b]",
                                               "--wap", "603:a:b", "--mo-every", "500", "--credit", "-5", "--free",
                                               "0", "--app-addr", "99", "--protocol-version", "2.0", "--timeout",
                                               "100"}));
  EXPECT_EQ(a.Server.ListenHost, "127.0.0.1");
  EXPECT_EQ(a.Server.ListenPort, 8080);
  EXPECT_EQ(a.Server.Path, "/game");
  // 0x10 is read as hexadecimal, giving 16.
  EXPECT_EQ(a.Platform.SessionId, 16);
  EXPECT_TRUE(a.Platform.Echo);
  EXPECT_EQ(a.Platform.NakEvery, 3);
  // repeatable, in order, each value one message however it looks
  ASSERT_EQ(a.Platform.MO.size(), 2u);
  EXPECT_EQ(a.Platform.MO[0].Number, "601");
  EXPECT_EQ(a.Platform.MO[0].Text, "Hi");
  EXPECT_EQ(a.Platform.MO[1].Number, "602");
  EXPECT_EQ(a.Platform.MO[1].Text, "[a,b]");
  ASSERT_EQ(a.Platform.WAP.size(), 1u);
  EXPECT_EQ(a.Platform.WAP[0].Number, "603");
  // Only the first colon separates number from text, so 603:a:b leaves a:b as the text.
  EXPECT_EQ(a.Platform.WAP[0].Text, "a:b");
  EXPECT_EQ(a.Server.MOEvery, 500);
  EXPECT_EQ(a.Platform.Credit, -5);
  EXPECT_EQ(a.Platform.FreeEvents, 0);
  EXPECT_EQ(a.Platform.AppAddr, "99");
  EXPECT_EQ(a.Platform.Version, "2.0");
  EXPECT_EQ(a.Server.Timeout, 100);
}

TEST(GPSimCommandLine, PasswordFromTheEnvironmentUnlessGiven) {
  const std::vector<std::string> noPassword = {"--user", "demo", "--callback", "http://127.0.0.1:9/"};
  // Without --password the environment value fills in; when the command line gives one, that value
  // wins.
  EXPECT_EQ(ParseGPSimArgs(noPassword, "from-env").Platform.Password, "from-env");
  EXPECT_EQ(ParseGPSimArgs(Required(), "from-env").Platform.Password, "p1");
  // an empty one given on purpose is not replaced
  EXPECT_THROW(ParseGPSimArgs({"--user", "demo", "--password=", "--callback", "http://127.0.0.1:9/"}, "from-env"),
               EGPSimUsage);
}

TEST(GPSimCommandLine, HelpAndVersionNeedNothingElse) {
  EXPECT_TRUE(ParseGPSimArgs({"--help"}).Help);
  // The short -h also sets Help, and a valid option beside it is still accepted.
  EXPECT_TRUE(ParseGPSimArgs({"-h", "--timeout", "5"}).Help);
  const TGPSimArgs version = ParseGPSimArgs({"--version"});
  EXPECT_TRUE(version.Version);
  EXPECT_FALSE(version.Help);
  // --version likewise accepts other valid options, and Help and Version are set independently.
  EXPECT_TRUE(ParseGPSimArgs({"--version", "--timeout", "5"}).Version);
  EXPECT_FALSE(ParseGPSimArgs({"--help"}).Version);
  EXPECT_FALSE(ParseGPSimArgs({"--user", "u", "--password", "p", "--callback", "http://127.0.0.1:9/"}).Version);
}

TEST(GPSimCommandLine, BadCommandLinesAreRefusedWithAReason) {
  struct TCase {
    std::vector<std::string> Args;
    std::string Message;
  };
  // Each expected message is only a prefix of the thrown text, so bounds such as "from 1 to ..."
  // need not be spelled out. Empty --user counts as missing, and abbreviated or differently cased
  // names are unknown.
  const std::vector<TCase> cases = {
      {{}, "Option --user is required"},
      {{"--user", "demo"}, "Option --password is required"},
      {{"--user", "", "--password", "p", "--callback", "http://h/"}, "Option --user is required"},
      {{"--user", "demo", "--password", "p"}, "Option --callback is required"},
      {Required({"--callback", "ftp://h/"}), "Option --callback given more than once"},
      {{"--user", "demo", "--password", "p", "--callback", "ftp://h/"},
       "--callback: \"ftp://h/\" is not http://HOST:PORT/PATH"},
      {Required({"--listen", "127.0.0.1"}), "--listen: \"127.0.0.1\" is not HOST:PORT"},
      {Required({"--listen", "a:1;b:2"}), "--listen: \"a:1;b:2\" is not HOST:PORT"},
      {Required({"--path", "game"}), "--path: \"game\" does not begin with \"/\""},
      {Required({"--session-id", "0"}), "--session-id: \"0\" is not a number from 1 to"},
      {Required({"--timeout", "5s"}), "--timeout: \"5s\" is not a number from 1 to"},
      {Required({"--nak-every="}), "--nak-every: \"\" is not a number"},
      {Required({"--mo", "Hi"}), "--mo: \"Hi\" is not NUMBER:TEXT"},
      {Required({"--wap", ":Hi"}), "--wap: \":Hi\" is not NUMBER:TEXT"},
      {Required({"--timeout"}), "Option --timeout needs a value"},
      {Required({"--echo=1"}), "Option --echo takes no value"},
      {{"--help=yes"}, "Option --help takes no value"},
      {{"--version=1"}, "Option --version takes no value"},
      {{"--version", "--bogus"}, "Unknown option \"--bogus\""},
      {Required({"--timeout", "1", "--timeout=2"}), "Option --timeout given more than once"},
      {Required({"--tim", "5"}), "Unknown option \"--tim\""},
      {Required({"--Echo"}), "Unknown option \"--Echo\""},
      {Required({"extra"}), "Unknown option \"extra\""},
      // a wrong argument is told even beside --help
      {{"--help", "--bogus"}, "Unknown option \"--bogus\""},
  };
  for (const auto& c : cases) {
    try {
      ParseGPSimArgs(c.Args);
      // Reaching this line means no exception was thrown; the case fails and shows its arguments.
      ADD_FAILURE() << "accepted: " << JoinArgs(c.Args);
    } catch (const EGPSimUsage& e) {
      // rfind with position 0 returns 0 only when the message begins with the expected text. An
      // exception other than EGPSimUsage is not caught here and fails the test.
      EXPECT_EQ(e.Message().rfind(c.Message, 0), 0u) << JoinArgs(c.Args) << " -> " << e.Message();
    }
  }
}
