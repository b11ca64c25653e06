// The checks before a request reaches the boards, rule by rule: which Host
// names this server, which writes may happen, and the headers every
// response carries.
#include "security.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tobrelio_server {
namespace {

// One request's Host header, the address and port its connection arrived at, and the verdict
// expected. The `names` list is empty in the rows where only the arrival address and localhost can
// match.
struct HostRow {
  const char *host;  // the Host header as sent
  const char *localAddress;
  std::uint16_t localPort;
  std::vector<std::string> names;  // --http-host
  bool allowed;
};

// GoogleTest finds this through the row's namespace and prints it when a row fails. The quotes
// make an empty host or a trailing space visible. `names` is left out, so rows that differ only
// there print alike.
std::ostream &operator<<(std::ostream &out, const HostRow &row) {
  return out << "'" << row.host << "' at " << row.localAddress << " port " << row.localPort;
}

const HostRow HostRows[] = {
    // The address the connection reached, with its port.
    {"127.0.0.1:8080", "127.0.0.1", 8080, {}, true},
    {"127.0.0.1:8081", "127.0.0.1", 8080, {}, false},
    {"127.0.0.2:8080", "127.0.0.1", 8080, {}, false},
    {"192.168.1.5:8080", "192.168.1.5", 8080, {}, true},
    {"192.168.1.5:8080", "127.0.0.1", 8080, {}, false},
    {"[::1]:8080", "::1", 8080, {}, true},
    {"[0:0:0:0:0:0:0:1]:8080", "::1", 8080, {}, true},
    {"[::1]:8080", "127.0.0.1", 8080, {}, false},
    {"[::ffff:127.0.0.1]:8080", "127.0.0.1", 8080, {}, false},
    // Without a port: the scheme's, 80.
    {"127.0.0.1", "127.0.0.1", 80, {}, true},
    {"127.0.0.1", "127.0.0.1", 8080, {}, false},
    {"[::1]", "::1", 80, {}, true},
    // localhost on a loopback address only.
    {"localhost:8080", "127.0.0.1", 8080, {}, true},
    {"LocalHost:8080", "::1", 8080, {}, true},
    {"localhost:8081", "127.0.0.1", 8080, {}, false},
    {"localhost:8080", "192.168.1.5", 8080, {}, false},
    {"localhost.:8080", "127.0.0.1", 8080, {}, false},
    {"[localhost]:8080", "127.0.0.1", 8080, {}, false},
    // Names given with --http-host, in any case, with the local port or
    // their own.
    {"evil.example:8080", "127.0.0.1", 8080, {}, false},
    {"panel.example:8080", "192.168.1.5", 8080, {"panel.example"}, true},
    {"Panel.EXAMPLE:8080", "192.168.1.5", 8080, {"panel.example"}, true},
    {"panel.example:8080", "192.168.1.5", 8080, {"other.example", "PANEL.example"}, true},
    {"panel.example:9090", "192.168.1.5", 8080, {"panel.example"}, false},
    {"panel.example", "192.168.1.5", 8080, {"panel.example"}, false},
    {"panel.example:443", "192.168.1.5", 8080, {"panel.example:443"}, true},
    {"panel.example:8080", "192.168.1.5", 8080, {"panel.example:443"}, false},
    {"panel.example", "192.168.1.5", 8080, {"panel.example:80"}, true},
    {"sub.panel.example:8080", "192.168.1.5", 8080, {"panel.example"}, false},
    // A name given is no address: it does not let other names in.
    {"evil.example:8080", "127.0.0.1", 8080, {"127.0.0.1"}, false},
    // Other spellings of an address, and what is no host at all.
    {"127.1:8080", "127.0.0.1", 8080, {}, false},
    {"0177.0.0.1:8080", "127.0.0.1", 8080, {}, false},
    {"2130706433:8080", "127.0.0.1", 8080, {}, false},
    {"", "127.0.0.1", 8080, {}, false},
    {":8080", "127.0.0.1", 8080, {}, false},
    {"127.0.0.1:", "127.0.0.1", 8080, {}, false},
    {"127.0.0.1:08080", "127.0.0.1", 8080, {}, true},
    {"127.0.0.1:99999", "127.0.0.1", 8080, {}, false},
    {"127.0.0.1:8080x", "127.0.0.1", 8080, {}, false},
    {"127.0.0.1:80:80", "127.0.0.1", 80, {}, false},
    {"::1:8080", "::1", 8080, {}, false},
    {"[::1", "::1", 8080, {}, false},
    {"[::1]8080", "::1", 8080, {}, false},
    {"user@127.0.0.1:8080", "127.0.0.1", 8080, {}, false},
    {"127.0.0.1:8080/x", "127.0.0.1", 8080, {}, false},
    {"127.0.0.1 :8080", "127.0.0.1", 8080, {}, false},
    {"127.0.0.1:8080 ", "127.0.0.1", 8080, {}, false},
};

class Hosts : public testing::TestWithParam<HostRow> {};

// Only the address and port of the arrival come from the row; its other three members are the same
// for every row. The verdict therefore turns on the header, where the connection arrived and the
// names given.
TEST_P(Hosts, Allowed) {
  const HostRow &row = GetParam();
  const Arrival arrival{row.localAddress, row.localPort, true, "", false};
  EXPECT_EQ(HostAllowed(row.host, arrival, row.names), row.allowed);
}

// No name generator is passed, so the tests are named by row index, and a row put in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Security, Hosts, testing::ValuesIn(HostRows));

// The lengths and letters matter to the near misses in this file: 32 characters, lower case.
// TokenPrefix has 31, TokenLonger 33, and TokenCase differs only in upper-case letters.
const char *const Token = "0123456789abcdef0123456789abcdef";

// What one write request carries and how the server is set. `name` becomes part of the test's
// name, so it must be unique and hold only letters, digits or underscores. The last two members
// have defaults, so rows that need neither a session nor HTTPS end at `allowed`.
struct WriteRow {
  const char *name;
  bool readOnly;
  bool writable;
  const char *origin;  // nullptr: none sent
  const char *token;   // nullptr: none sent
  bool allowed;
  bool session = false;  // a live session of the login
  bool secure = false;   // through the trusted proxy over HTTPS
};

std::ostream &operator<<(std::ostream &out, const WriteRow &row) { return out << row.name; }

const WriteRow WriteRows[] = {
    {"Program", false, true, nullptr, Token, true},
    {"Panel", false, true, "http://127.0.0.1:8080", Token, true},
    {"PanelOriginCase", false, true, "HTTP://127.0.0.1:8080", Token, true},
    {"ReadOnly", true, true, nullptr, Token, false},
    {"NotWritable", false, false, nullptr, Token, false},
    {"OtherSite", false, true, "http://evil.example", Token, false},
    {"OtherPort", false, true, "http://127.0.0.1:8081", Token, false},
    {"NoPortInOrigin", false, true, "http://127.0.0.1", Token, false},
    {"Https", false, true, "https://127.0.0.1:8080", Token, false},
    {"TrailingSlash", false, true, "http://127.0.0.1:8080/", Token, false},
    {"NullOrigin", false, true, "null", Token, false},
    {"EmptyOrigin", false, true, "", Token, false},
    {"NoToken", false, true, nullptr, nullptr, false},
    {"EmptyToken", false, true, nullptr, "", false},
    {"TokenCase", false, true, nullptr, "0123456789ABCDEF0123456789abcdef", false},
    {"TokenPrefix", false, true, nullptr, "0123456789abcdef0123456789abcde", false},
    {"TokenLonger", false, true, nullptr, "0123456789abcdef0123456789abcdef0", false},
    {"TokenLastDiffers", false, true, nullptr, "0123456789abcdef0123456789abcdee", false},
    {"PanelWithoutToken", false, true, "http://127.0.0.1:8080", nullptr, false},
    {"PanelSession", false, true, "http://127.0.0.1:8080", nullptr, true, true},
    {"SessionWithoutOrigin", false, true, nullptr, nullptr, false, true},
    {"SessionOtherSite", false, true, "http://evil.example", nullptr, false, true},
    {"SessionNullOrigin", false, true, "null", nullptr, false, true},
    {"SessionWrongToken", false, true, "http://127.0.0.1:8080", "0123456789abcdef0123456789abcdee", false,
     true},
    {"SessionReadOnly", true, true, "http://127.0.0.1:8080", nullptr, false, true},
    {"SessionNotWritable", false, false, "http://127.0.0.1:8080", nullptr, false, true},
    {"HttpsPanelThroughProxy", false, true, "https://127.0.0.1:8080", nullptr, true, true, true},
    {"HttpPanelThroughHttpsProxy", false, true, "http://127.0.0.1:8080", nullptr, false, true, true},
};

class Writes : public testing::TestWithParam<WriteRow> {};

// Builds the headers by hand instead of through HeadersOf, so that a failure here points at the
// decision and not at the reading of headers.
TEST_P(Writes, Refusal) {
  const WriteRow &row = GetParam();
  WriteHeaders headers;
  headers.host = "127.0.0.1:8080";
  // Presence is kept apart from the text: an Origin sent empty must be refused (EmptyOrigin),
  // while none at all passes with the token (Program).
  headers.hasOrigin = row.origin != nullptr;
  if (row.origin) headers.origin = row.origin;
  headers.hasToken = row.token != nullptr;
  if (row.token) headers.token = row.token;
  headers.hosts = 1;
  const Arrival arrival{"127.0.0.1", 8080, row.writable, "127.0.0.1", row.secure};
  const std::string refusal = WriteRefusal(headers, arrival, row.readOnly, Token, row.session);
  // An empty refusal means the write may happen. Only emptiness is compared, so the wording of a
  // refusal can change without touching the rows; the text is printed when a row fails.
  EXPECT_EQ(refusal.empty(), row.allowed) << refusal;
}

INSTANTIATE_TEST_SUITE_P(Security, Writes, testing::ValuesIn(WriteRows),
                         [](const testing::TestParamInfo<WriteRow> &info) {
                           // GoogleTest accepts only unique names of letters, digits and
                           // underscores here, which is why the row names have no spaces or
                           // dashes.
                           return std::string(info.param.name);
                         });

// The headers as sent, into what decides: one of each, and two of a header
// that must be one never read as none or as one.
TEST(Security, HeadersOf) {
  // Header names are sent in mixed case on purpose: "host", "ORIGIN" and "cookie" must be
  // recognised like their usual spellings.
  WriteHeaders headers = HeadersOf({{"host", "127.0.0.1:8080"},
                                    {"ORIGIN", "http://127.0.0.1:8080"},
                                    {"X-Tobrelio-Token", Token},
                                    {"Cookie", "a=1"},
                                    {"cookie", "tobrelio_session=abc"},
                                    {"X-Forwarded-For", "10.0.0.1, 10.0.0.2"},
                                    {"X-Forwarded-Proto", "https"}});
  EXPECT_EQ(headers.hosts, 1u);
  EXPECT_EQ(headers.host, "127.0.0.1:8080");
  EXPECT_TRUE(headers.hasOrigin);
  EXPECT_EQ(headers.origin, "http://127.0.0.1:8080");
  EXPECT_TRUE(headers.hasToken);
  EXPECT_EQ(headers.token, Token);
  // Two Cookie headers are not a conflict, unlike two Hosts or Origins: they are joined with "; ",
  // the form SessionCookies splits again.
  EXPECT_EQ(headers.cookie, "a=1; tobrelio_session=abc");
  EXPECT_EQ(headers.forwardedFor, "10.0.0.1, 10.0.0.2");
  EXPECT_EQ(headers.forwardedProto, "https");

  const Arrival arrival{"127.0.0.1", 8080, true, "127.0.0.1", false};
  // The baseline: this arrival and token let a single set of headers through, so the refusals
  // below come from the doubled headers.
  EXPECT_EQ(WriteRefusal(headers, arrival, false, Token, false), "");
  // The panel's Origin beside another, with the right token: refused.
  WriteHeaders two = HeadersOf({{"Host", "127.0.0.1:8080"},
                                {"Origin", "http://127.0.0.1:8080"},
                                {"Origin", "http://evil.example"},
                                {"X-Tobrelio-Token", Token}});
  // Were a doubled Origin reported as none, the request would look like a program's and pass on
  // its token alone.
  EXPECT_TRUE(two.hasOrigin);
  EXPECT_NE(WriteRefusal(two, arrival, false, Token, false), "");
  // A live session does not rescue it either.
  EXPECT_NE(WriteRefusal(two, arrival, false, Token, true), "");
  two = HeadersOf({{"Host", "127.0.0.1:8080"}, {"X-Tobrelio-Token", Token}, {"X-Tobrelio-Token", Token}});
  EXPECT_TRUE(two.hasToken);
  // Both copies hold the right token, and the write is still refused: the doubling itself counts,
  // not the values.
  EXPECT_NE(WriteRefusal(two, arrival, false, Token, false), "");
  two = HeadersOf({{"Host", "127.0.0.1:8080"}, {"Host", "127.0.0.1:8080"}, {"X-Tobrelio-Token", Token}});
  EXPECT_EQ(two.hosts, 2u);
  // Neither copy is picked, even though both are equal; the count of 2 tells this apart from no
  // Host at all, which counts 0.
  EXPECT_EQ(two.host, "");
  EXPECT_EQ(HeadersOf({}).hosts, 0u);
  EXPECT_FALSE(HeadersOf({}).hasOrigin);
}

TEST(Security, SessionCookies) {
  EXPECT_EQ(SessionCookies(""), std::vector<std::string>{});
  EXPECT_EQ(SessionCookies("tobrelio_session=abc"), std::vector<std::string>{"abc"});
  // Covers a separator without a space, a space after the value, and the same name twice: both
  // values come back, in the order sent.
  EXPECT_EQ(SessionCookies("a=1;tobrelio_session=abc ; b=2; tobrelio_session=def"),
            (std::vector<std::string>{"abc", "def"}));
  // The whole cookie name must match, not its beginning or end.
  EXPECT_EQ(SessionCookies("xtobrelio_session=abc; tobrelio_sessionx=def"), std::vector<std::string>{});
}

TEST(Security, SameSecret) {
  EXPECT_TRUE(SameSecret(Token, Token));
  EXPECT_FALSE(SameSecret("", Token));
  EXPECT_FALSE(SameSecret(Token, ""));
  EXPECT_FALSE(SameSecret("", ""));  // no token configured lets nothing through
  // The token with a NUL behind it is 33 bytes; a comparison that stopped at the NUL would take it
  // for equal.
  EXPECT_FALSE(SameSecret(std::string(Token) + std::string(1, '\0'), Token));
  // 31 right characters and a NUL make 32 bytes, the token's own length, so only the last byte can
  // tell them apart.
  EXPECT_FALSE(SameSecret(std::string(Token).substr(0, 31) + std::string(1, '\0'), Token));
}

// An address to listen on, whether the token came from a file, and whether writes may then be
// accepted there.
struct ListenerRow {
  const char *host;
  bool tokenFromFile;
  bool writable;
};

std::ostream &operator<<(std::ostream &out, const ListenerRow &row) {
  return out << row.host << (row.tokenFromFile ? " with a token file" : "");
}

class Listeners : public testing::TestWithParam<ListenerRow> {};

TEST_P(Listeners, Writable) {
  const ListenerRow &row = GetParam();
  EXPECT_EQ(ListenerWritable(row.host, row.tokenFromFile), row.writable);
}

INSTANTIATE_TEST_SUITE_P(
    Security, Listeners,
    testing::Values(ListenerRow{"127.0.0.1", false, true}, ListenerRow{"127.1.2.3", false, true},
                    ListenerRow{"::1", false, true}, ListenerRow{"0.0.0.0", false, false},
                    ListenerRow{"::", false, false}, ListenerRow{"192.168.1.5", false, false},
                    ListenerRow{"::ffff:127.0.0.1", false, false}, ListenerRow{"0.0.0.0", true, true},
                    ListenerRow{"192.168.1.5", true, true}));

// No header may let another site frame the panel or run its own scripts,
// or cache the page that holds the token.
TEST(Security, ResponseHeaders) {
  std::vector<std::string> names;
  for (const FixedHeader &header : ResponseHeaders) {
    names.push_back(header.name);
    const std::string value = header.value;
    if (names.back() == "Content-Security-Policy") {
      // Each directive is looked for as a substring, so their order in the policy is free and
      // further ones may be added.
      for (const char *directive : {"default-src 'self'", "script-src 'self'", "connect-src 'self'",
                                    "frame-ancestors 'none'", "base-uri 'none'", "form-action 'self'"}) {
        EXPECT_NE(value.find(directive), std::string::npos) << directive;
      }
      // Rules out 'unsafe-inline' and 'unsafe-eval' in any directive, not just in script-src.
      EXPECT_EQ(value.find("unsafe"), std::string::npos);
    }
  }
  // Compares the complete list, so a header added, dropped or moved fails here. The lookups by
  // index below rely on this order.
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Security-Policy", "X-Content-Type-Options",
                                             "Referrer-Policy", "Cache-Control"}));
  EXPECT_STREQ(ResponseHeaders[1].value, "nosniff");
  EXPECT_STREQ(ResponseHeaders[2].value, "no-referrer");
  EXPECT_STREQ(ResponseHeaders[3].value, "no-store");
}

}  // namespace
}  // namespace tobrelio_server
