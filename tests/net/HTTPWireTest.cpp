/*
 * Checks the httpwire parsing helpers one function per test: request lines, header lines, body
 * framing from headers, chunk sizes, status lines and the keep-alive decision. Most tests run a
 * table of cases through the function under test and compare its result. A result of 0 means
 * accepted; otherwise the result is an HTTP error status. The tests share no state.
 */
#include <gtest/gtest.h>

#include <array>

#include "net/HTTPWire.h"

using namespace lork;

namespace {

TEST(HTTPWireTest, RequestLines) {
  struct TCase {
    const char* Line;
    int Status;
  };
  // 505 appears only for a well-formed line with major version 2. Every other flaw gives 400: a
  // wrong protocol token, a two-digit minor version, a doubled or trailing space, a missing
  // version, an empty line, a "(" in the method, or a tab or control byte in the target.
  const std::array<TCase, 12> cases{{
      {"POST /xa HTTP/1.1", 0},
      {"GET /a?b=c HTTP/1.0", 0},
      {"POST /xa HTTP/2.0", 505},
      {"POST /xa FOO/1.1", 400},
      {"POST /xa HTTP/1.10", 400},
      {"POST  /xa HTTP/1.1", 400},
      {"POST /xa HTTP/1.1 ", 400},
      {"POST /xa", 400},
      {"", 400},
      {"PO(ST /xa HTTP/1.1", 400},
      {"POST /x\ta HTTP/1.1", 400},
      {"POST /x\x01 HTTP/1.1", 400},
  }};
  for (const auto& c : cases) {
    std::string m, u, v;
    EXPECT_EQ(httpwire::ParseRequestLine(c.Line, m, u, v), c.Status) << c.Line;
  }
  std::string m, u, v;
  // The query string stays inside the target, and method and version come back verbatim.
  ASSERT_EQ(httpwire::ParseRequestLine("POST /xa?q=1 HTTP/1.1", m, u, v), 0);
  EXPECT_EQ(m, "POST");
  EXPECT_EQ(u, "/xa?q=1");
  EXPECT_EQ(v, "HTTP/1.1");
}

TEST(HTTPWireTest, HeaderLines) {
  struct TCase {
    const char* Line;
    bool Ok;
    const char* Name;
    const char* Value;
  };
  // Values lose surrounding spaces and tabs ("  padded \t" becomes "padded"), and an empty value
  // is allowed. A leading space (a folded line), a space in the name or before the colon, and a
  // control byte in the value are all rejected.
  const std::array<TCase, 8> cases{{
      {"Content-Type: text/xml", true, "Content-Type", "text/xml"},
      {"X:  padded \t", true, "X", "padded"},
      {"Empty:", true, "Empty", ""},
      {"No colon", false, "", ""},
      {" folded: value", false, "", ""},
      {"Bad Name: x", false, "", ""},
      {"Name : x", false, "", ""},
      {"Ctl: a\x01z", false, "", ""},
  }};
  for (const auto& c : cases) {
    std::string n, v;
    ASSERT_EQ(httpwire::ParseHeaderLine(c.Line, n, v), c.Ok) << c.Line;
    // Name and value are compared only for accepted lines, since these cases say nothing of the
    // outputs after a rejection.
    if (c.Ok) {
      EXPECT_EQ(n, c.Name) << c.Line;
      EXPECT_EQ(v, c.Value) << c.Line;
    }
  }
}

TEST(HTTPWireTest, RequestBodyFraming) {
  struct TCase {
    std::vector<std::pair<const char*, const char*>> Fields;
    int Status;
    bool Chunked;
    std::uint64_t Length;
  };
  // Repeated Content-Length fields, or a comma list, pass only when all values are equal.
  // Transfer-Encoding is matched case-insensitively. Any coding other than chunked alone gives
  // 501, and chunked together with a length gives 400.
  const std::vector<TCase> cases{
      {{}, 0, false, 0},
      {{{"Content-Length", "42"}}, 0, false, 42},
      {{{"Content-Length", "42"}, {"content-length", "42"}}, 0, false, 42},
      {{{"Content-Length", "42, 42"}}, 0, false, 42},
      {{{"Content-Length", "42"}, {"Content-Length", "43"}}, 400, false, 0},
      {{{"Content-Length", "-1"}}, 400, false, 0},
      {{{"Content-Length", "4x"}}, 400, false, 0},
      {{{"Content-Length", ""}}, 400, false, 0},
      {{{"Content-Length", "99999999999999999999999"}}, 400, false, 0},
      {{{"Transfer-Encoding", "chunked"}}, 0, true, 0},
      {{{"Transfer-Encoding", "Chunked"}}, 0, true, 0},
      {{{"Transfer-Encoding", "gzip, chunked"}}, 501, false, 0},
      {{{"Transfer-Encoding", "gzip"}}, 501, false, 0},
      {{{"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}}, 400, false, 0},
  };
  for (const auto& c : cases) {
    THTTPHeaders h;
    std::string shown;
    for (const auto& f : c.Fields) {
      h.Add(f.first, f.second);
      // The fields are collected here so that a failing case prints its headers.
      shown += std::string(f.first) + ": " + f.second + "; ";
    }
    httpwire::TBodyFraming fr;
    ASSERT_EQ(httpwire::RequestFraming(h, fr), c.Status) << shown;
    if (c.Status == 0) {
      EXPECT_EQ(fr.Chunked, c.Chunked) << shown;
      EXPECT_EQ(fr.Length, c.Length) << shown;
    }
  }
}

TEST(HTTPWireTest, ChunkSizesAndStatusLines) {
  std::uint64_t n = 0;
  // The size is hex, so "1a" gives 26. Anything after ';' is ignored, so "FF;name=value" gives
  // 255.
  EXPECT_TRUE(httpwire::ParseChunkSize("1a", n));
  EXPECT_EQ(n, 26u);
  EXPECT_TRUE(httpwire::ParseChunkSize("FF;name=value", n));
  EXPECT_EQ(n, 255u);
  // The last case is rejected although sixteen hex digits fit in 64 bits.
  for (const char* bad : {"", "zz", "-1", "1 2", "1000000000000000"}) EXPECT_FALSE(httpwire::ParseChunkSize(bad, n)) << bad;

  std::string v, r;
  int s = 0;
  ASSERT_TRUE(httpwire::ParseStatusLine("HTTP/1.1 404 Not Found", v, s, r));
  EXPECT_EQ(s, 404);
  EXPECT_EQ(r, "Not Found");
  ASSERT_TRUE(httpwire::ParseStatusLine("HTTP/1.0 204", v, s, r));
  EXPECT_EQ(r, "");
  // The code must be exactly three digits after an HTTP version, while the reason phrase may be
  // absent.
  for (const char* bad : {"HTTP/1.1 20 OK", "HTTP/1.1 2000 OK", "ICY 200 OK", "HTTP/1.1"})
    EXPECT_FALSE(httpwire::ParseStatusLine(bad, v, s, r)) << bad;
}

TEST(HTTPWireTest, KeepAliveRules) {
  struct TCase {
    const char* Version;
    const char* Connection; // nullptr: no header
    bool Keep;
  };
  // HTTP/1.1 keeps the connection by default and HTTP/1.0 does not. Connection tokens are read as
  // a case-insensitive list in which "close" outweighs "keep-alive".
  const std::array<TCase, 6> cases{{
      {"HTTP/1.1", nullptr, true},
      {"HTTP/1.1", "close", false},
      {"HTTP/1.1", "Keep-Alive, Close", false},
      {"HTTP/1.0", nullptr, false},
      {"HTTP/1.0", "keep-alive", true},
      {"HTTP/1.0", "close", false},
  }};
  for (const auto& c : cases) {
    THTTPHeaders h;
    if (c.Connection) h.Add("Connection", c.Connection);
    EXPECT_EQ(httpwire::RequestWantsKeepAlive(c.Version, h), c.Keep)
        << c.Version << " " << (c.Connection ? c.Connection : "-");
  }
}

} // namespace
