/*
 * Checks how DSN text becomes a DsnConfig, how it is rewritten as normalized text, and what its
 * errors may reveal, by running tables of literal inputs. The parsing tests build the wanted
 * config from tcpDefaults() and hand both configs to expectSameConfig, while the error tables
 * compare whole messages, so the wording is part of the contract. Later tests chain the functions:
 * normalizedDSN output goes back through parseDSN, and connectionTarget has to agree with that
 * round trip, in success and in failure. One group follows a password that the grammar cuts apart,
 * through errors, marks and spans.
 */
#include "db/dsn.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Compares field by field so a failure names the field that differs.
void expectSameConfig(const DsnConfig& got, const DsnConfig& want) {
  // EXPECT rather than ASSERT lets one run report each differing field. The password marks in
  // mayHoldPassword are left out, so tests that depend on them compare them separately. A field
  // added to DsnConfig goes uncompared until it gets a line here.
  EXPECT_EQ(got.user, want.user);
  EXPECT_EQ(got.password, want.password);
  EXPECT_EQ(got.network, want.network);
  EXPECT_EQ(got.address, want.address);
  EXPECT_EQ(got.database, want.database);
  EXPECT_EQ(got.allowAllFiles, want.allowAllFiles);
  EXPECT_EQ(got.allowCleartextPasswords, want.allowCleartextPasswords);
  EXPECT_EQ(got.allowFallbackToPlaintext, want.allowFallbackToPlaintext);
  EXPECT_EQ(got.allowNativePasswords, want.allowNativePasswords);
  EXPECT_EQ(got.allowOldPasswords, want.allowOldPasswords);
  EXPECT_EQ(got.checkConnLiveness, want.checkConnLiveness);
  EXPECT_EQ(got.clientFoundRows, want.clientFoundRows);
  EXPECT_EQ(got.columnsWithAlias, want.columnsWithAlias);
  EXPECT_EQ(got.compress, want.compress);
  EXPECT_EQ(got.interpolateParams, want.interpolateParams);
  EXPECT_EQ(got.multiStatements, want.multiStatements);
  EXPECT_EQ(got.parseTime, want.parseTime);
  EXPECT_EQ(got.rejectReadOnly, want.rejectReadOnly);
  EXPECT_EQ(got.charset, want.charset);
  EXPECT_EQ(got.collation, want.collation);
  EXPECT_EQ(got.connectionAttributes, want.connectionAttributes);
  EXPECT_EQ(got.location, want.location);
  EXPECT_EQ(got.serverPubKey, want.serverPubKey);
  EXPECT_EQ(got.maxAllowedPacket, want.maxAllowedPacket);
  EXPECT_EQ(got.timeout, want.timeout);
  EXPECT_EQ(got.readTimeout, want.readTimeout);
  EXPECT_EQ(got.writeTimeout, want.writeTimeout);
  EXPECT_EQ(got.timeTruncate, want.timeTruncate);
  EXPECT_EQ(got.tls, want.tls);
  EXPECT_EQ(got.tlsText, want.tlsText);
  EXPECT_EQ(got.sessionVariables, want.sessionVariables);
}

// Stands for what parsing "/" yields: the two values set here on top of DsnConfig's own member
// defaults. A setting that parsing fills in even for "/" has to be added here, or the cases built
// on this config fail.
DsnConfig tcpDefaults() {
  DsnConfig config;
  config.network = "tcp";
  config.address = "127.0.0.1:3306";
  return config;
}

// Compares the complete config for each DSN, not just the fields the case names, so a parser that
// sets a stray field fails as surely as one that misses a setting.
TEST(DsnParse, Grammar) {
  struct Case {
    std::string dsn;
    std::function<void(DsnConfig&)> expect;  // changes from tcpDefaults()
  };
  const std::vector<Case> cases = {
      {"/", [](DsnConfig&) {}},
      {"", [](DsnConfig&) {}},
      {"user:password@tcp(localhost:5555)/dbname",
       [](DsnConfig& c) {
         c.user = "user";
         c.password = "password";
         c.address = "localhost:5555";
         c.database = "dbname";
       }},
      // The password runs to the last "@" before the database slash.
      {"user:p@ss:w/rd@tcp(db.example:3306)/fleet",
       [](DsnConfig& c) {
         // The first ":" ends the user, so the later ":" belongs to the password. The last "/" is
         // the one before "fleet", and the last "@" ahead of it stands before "tcp", which leaves
         // "p@ss:w/rd" in between.
         c.user = "user";
         c.password = "p@ss:w/rd";
         c.address = "db.example:3306";
         c.database = "fleet";
       }},
      {"user@unix(/var/run/mysqld/mysqld.sock)/dbname",
       [](DsnConfig& c) {
         // Slashes inside the parentheses stay in the address, because the database slash is the
         // last one in the text. No port is added to a socket path.
         c.user = "user";
         c.network = "unix";
         c.address = "/var/run/mysqld/mysqld.sock";
         c.database = "dbname";
       }},
      {"unix/dbname",
       [](DsnConfig& c) {
         // A network name without parentheses takes that network's default address, which for unix
         // is a socket path.
         c.network = "unix";
         c.address = "/tmp/mysql.sock";
         c.database = "dbname";
       }},
      {"user:password@/dbname",
       [](DsnConfig& c) {
         // With nothing between "@" and "/", both the network and the address come from the
         // defaults.
         c.user = "user";
         c.password = "password";
         c.database = "dbname";
       }},
      {":secret@/", [](DsnConfig& c) { c.password = "secret"; }},
      {"user:@/", [](DsnConfig& c) { c.user = "user"; }},
      {"tcp(db.example)/fleet",
       [](DsnConfig& c) {
         // A host without a port gets ":3306". The IPv6 cases that follow show the bracket rule: a
         // bare "::1" is wrapped before the port is added, while "[fe80::1]:3307" already has both
         // and stays as written.
         c.address = "db.example:3306";
         c.database = "fleet";
       }},
      {"tcp(::1)/", [](DsnConfig& c) { c.address = "[::1]:3306"; }},
      {"tcp([fe80::1]:3307)/", [](DsnConfig& c) { c.address = "[fe80::1]:3307"; }},
      // Only tcp gets a default port.
      {"tcp6(::1)/",
       [](DsnConfig& c) {
         c.network = "tcp6";
         c.address = "::1";
       }},
      // A database name is a path segment: "+" stays, "%2F" is a slash.
      {"/my%20db+x%2Fy", [](DsnConfig& c) { c.database = "my db+x/y"; }},
      {"/db?", [](DsnConfig& c) { c.database = "db"; }},
      {"/db?sql_mode='ANSI_QUOTES'&time_zone=%27%2B08:00%27&note=a+b&noequals&x=1&x=2&empty=",
       [](DsnConfig& c) {
         // Values are decoded as query text, so "+" becomes a space here, although it stays a "+"
         // in a database name. "noequals" has no "=" and is dropped, "empty=" is kept with an
         // empty value, and the second "x" replaces the first.
         c.database = "db";
         c.sessionVariables = {{"sql_mode", "'ANSI_QUOTES'"},
                               {"time_zone", "'+08:00'"},
                               {"note", "a b"},
                               {"x", "2"},
                               {"empty", ""}};
       }},
      // Names the DSN does not know are session variables.
      {"/?tinyInt1IsBool=false",
       [](DsnConfig& c) { c.sessionVariables = {{"tinyInt1IsBool", "false"}}; }},
      {"/?allowAllFiles=1&allowCleartextPasswords=True&allowFallbackToPlaintext=TRUE"
       "&allowNativePasswords=false&allowOldPasswords=true&checkConnLiveness=0"
       "&clientFoundRows=true&columnsWithAlias=true&compress=true&interpolateParams=true"
       "&multiStatements=true&parseTime=true&rejectReadOnly=True",
       [](DsnConfig& c) {
         // Both digits and several letter cases are accepted: "1", "true", "True" and "TRUE"
         // switch a setting on, "0" and "false" switch it off. The error table shows that "t",
         // "yes" and an empty value are rejected.
         c.allowAllFiles = true;
         c.allowCleartextPasswords = true;
         c.allowFallbackToPlaintext = true;
         c.allowNativePasswords = false;
         c.allowOldPasswords = true;
         c.checkConnLiveness = false;
         c.clientFoundRows = true;
         c.columnsWithAlias = true;
         c.compress = true;
         c.interpolateParams = true;
         c.multiStatements = true;
         c.parseTime = true;
         c.rejectReadOnly = true;
       }},
      // Recognised values other than the decoded ones are taken literally.
      {"/?charset=latin1&charset=big5,utf8&collation=utf8mb4_bin"
       "&connectionAttributes=app%3Az9,env:a+b&maxAllowedPacket=-1&timeout=1s"
       "&readTimeout=1m30s&writeTimeout=-500ms&timeTruncate=1h&loc=Europe%2FBerlin",
       [](DsnConfig& c) {
         // The last charset wins as a whole, so "latin1" disappears and the comma list stays one
         // string. In connectionAttributes "%3A" becomes ":" and "+" a space. Negative durations
         // and a negative packet size are accepted as they stand, and 1m30s adds up to 90 seconds.
         c.charset = "big5,utf8";
         c.collation = "utf8mb4_bin";
         c.connectionAttributes = "app:z9,env:a b";
         c.maxAllowedPacket = -1;
         c.timeout = 1s;
         c.readTimeout = 90s;
         c.writeTimeout = -500ms;
         c.timeTruncate = 1h;
         c.location = "Europe/Berlin";
       }},
      {"/?maxAllowedPacket=-9223372036854775808",
       [](DsnConfig& c) { c.maxAllowedPacket = INT64_MIN; }},
      {"/?maxAllowedPacket=+0", [](DsnConfig& c) { c.maxAllowedPacket = 0; }},
      {"/?loc=Local", [](DsnConfig& c) { c.location = "Local"; }},
      {"/?loc=Europe%2FBerlin&loc=", [](DsnConfig& c) { c.location = "UTC"; }},
      {"/?tls=true",
       [](DsnConfig& c) {
         // tls takes boolean spellings as well as its own words. tlsText holds one canonical
         // spelling rather than the text from the DSN, so "0" is stored as "false" and
         // "Skip-Verify" as "skip-verify".
         c.tls = TlsMode::verifyFull;
         c.tlsText = "true";
       }},
      {"/?tls=0", [](DsnConfig& c) { c.tlsText = "false"; }},
      {"/?tls=Skip-Verify",
       [](DsnConfig& c) {
         c.tls = TlsMode::skipVerify;
         c.tlsText = "skip-verify";
       }},
      // Preferred falls back to a plain connection.
      {"/?tls=PREFERRED",
       [](DsnConfig& c) {
         c.tls = TlsMode::preferred;
         c.tlsText = "preferred";
         c.allowFallbackToPlaintext = true;
       }},
      {"/?tls=%74rue",
       [](DsnConfig& c) {
         // "%74" is an encoded "t", so the value has to be decoded before it is matched against
         // the known words.
         c.tls = TlsMode::verifyFull;
         c.tlsText = "true";
       }},
      {"/?serverPubKey=", [](DsnConfig&) {}},
      // A safe collation, or an unsafe one without interpolation, is fine.
      {"/?interpolateParams=true&collation=utf8mb4_general_ci",
       [](DsnConfig& c) {
         c.interpolateParams = true;
         c.collation = "utf8mb4_general_ci";
       }},
      {"/?collation=gbk_chinese_ci", [](DsnConfig& c) { c.collation = "gbk_chinese_ci"; }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.dsn);
    const Result<DsnConfig> got = parseDSN(test.dsn);
    // The loop goes on to dereference got, which needs a value. ASSERT leaves the whole test, so a
    // failed parse also keeps the remaining cases from running.
    ASSERT_TRUE(got.has_value()) << got.error().text;
    // A fresh copy for each case keeps one case's changes from leaking into the next.
    DsnConfig want = tcpDefaults();
    test.expect(want);
    expectSameConfig(*got, want);
  }
}

// Each DSN must fail with exactly this message. Several hold two problems and so fix which check
// comes first: parameters go from left to right, which is why "allowAllFiles=t" is reported ahead
// of "parseTime=no".
TEST(DsnParse, Errors) {
  struct Case {
    std::string dsn;
    std::string error;
  };
  // Quoted input is shown escaped: the DSN with a real tab expects a backslash and a "t", which
  // the raw string spells literally, and the two bytes after "timeout=1" expect their hex escapes.
  // For numbers, 9223372036854775808 is one more than the largest 64-bit signed value. In
  // "99999999999999999999x" the digits overflow before the "x" is reached, so the range error wins
  // over the syntax error.
  const std::vector<Case> cases = {
      {"user:password@tcp(localhost:3306)",
       "invalid DSN: missing the slash separating the database name"},
      {"tcp(localhost:3306/db",
       "invalid DSN: network address not terminated (missing closing brace)"},
      {"tcp(localhost:3306)x/db", "invalid DSN: did you forget to escape a param value?"},
      // An unencoded "/" in a value becomes the database slash.
      {"u:p@tcp(h:3306)/db?sql_mode=a/b", "invalid DSN: did you forget to escape a param value?"},
      {"/a%zzb", R"(invalid dbname "a%zzb": invalid URL escape "%zz")"},
      {"/a%2", R"(invalid dbname "a%2": invalid URL escape "%2")"},
      {"/a\tb%", R"(invalid dbname "a\tb%": invalid URL escape "%")"},
      // Parameters are checked before the database name.
      {"/%zz?parseTime=yes", "invalid bool value: yes"},
      {"/db?allowAllFiles=t&parseTime=no", "invalid bool value: t"},
      {"/db?compress=", "invalid bool value: "},
      {"/db?tls=custom", "invalid value / unknown config name: custom"},
      {"/db?tls=my%20cfg", "invalid value / unknown config name: my cfg"},
      {"/db?tls=%zz", R"(invalid value for TLS config name: invalid URL escape "%zz")"},
      {"/db?serverPubKey=key", "invalid value / unknown server pub key name: key"},
      {"/db?serverPubKey=%z", R"(invalid value for server pub key name: invalid URL escape "%z")"},
      {"/db?strict=true", "strict mode has been removed"},
      {"/db?timeout=x", R"(time: invalid duration "x")"},
      {"/db?timeout=10", R"(time: missing unit in duration "10")"},
      {"/db?readTimeout=10x", R"(time: unknown unit "x" in duration "10x")"},
      {"/db?writeTimeout=", R"(time: invalid duration "")"},
      {"/db?timeout=-", R"(time: invalid duration "-")"},
      {"/db?timeout=.s", R"(time: invalid duration ".s")"},
      {"/db?timeout=1s2", R"(time: missing unit in duration "1s2")"},
      {"/db?timeout=1\xc3\xa9", R"(time: unknown unit "\xc3\xa9" in duration "1\xc3\xa9")"},
      // An overflowing term is reported before a bad unit after it.
      {"/db?timeout=9999999999999h1x", R"(time: invalid duration "9999999999999h1x")"},
      {"/db?timeout=99999999999999999999s", R"(time: invalid duration "99999999999999999999s")"},
      {"/db?timeTruncate=abc",
       R"(invalid timeTruncate value: abc, error: time: invalid duration "abc")"},
      {"/db?maxAllowedPacket=big", R"(strconv.Atoi: parsing "big": invalid syntax)"},
      {"/db?maxAllowedPacket=", R"(strconv.Atoi: parsing "": invalid syntax)"},
      {"/db?maxAllowedPacket=-", R"(strconv.Atoi: parsing "-": invalid syntax)"},
      {"/db?maxAllowedPacket=1.5", R"(strconv.Atoi: parsing "1.5": invalid syntax)"},
      {"/db?maxAllowedPacket=9223372036854775808",
       R"(strconv.Atoi: parsing "9223372036854775808": value out of range)"},
      {"/db?maxAllowedPacket=99999999999999999999x",
       R"(strconv.Atoi: parsing "99999999999999999999x": value out of range)"},
      {"/db?loc=%zz", R"(invalid URL escape "%zz")"},
      {"/db?loc=Nowhere%2FCity", "unknown time zone Nowhere/City"},
      {"/db?loc=..%2Fetc%2Fpasswd", "time: invalid location name"},
      {"/db?sql_mode=%zz", R"(invalid URL escape "%zz")"},
      {"/db?connectionAttributes=a%",
       R"(invalid connectionAttributes value: invalid URL escape "%")"},
      {"/db?interpolateParams=true&collation=gbk_chinese_ci",
       "invalid DSN: interpolateParams can not be used with unsafe collations"},
      {"/db?collation=gb18030_unicode_520_ci&interpolateParams=1",
       "invalid DSN: interpolateParams can not be used with unsafe collations"},
      {"udp/db", "default addr for network 'udp' unknown"},
      {"u:p@udp/db?parseTime=1", "default addr for network 'udp' unknown"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.dsn);
    const Result<DsnConfig> got = parseDSN(test.dsn);
    // error() is read next, so a DSN that parses by mistake has to stop the test here.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, test.error);
  }
}

// A password with a "/" in a DSN without the database slash is split apart
// by the grammar; no piece of it may reach the error text.
TEST(DsnParse, ErrorsNeverShowThePassword) {
  struct Case {
    std::string dsn;
    std::string error;
    // A fragment of the password that the message must not contain. It must not occur in the fixed
    // wording of the expected error either, or the case could not pass.
    std::string passwordPiece;
  };
  // In the first case the "/" inside the password is the last one, so it is taken for the database
  // slash. "admin:se" then has no "@" and is read as a network name, which the message would
  // quote. In the parameter cases the value runs to the end of the text, as in "sec@tcp(db)". The
  // tls and serverPubKey cases write "p(w)" to supply an address, since "admin:pw" as a network
  // has no default one.
  const std::vector<Case> cases = {
      {"admin:se/cret@tcp(db:3306)", "default addr for network '***' unknown", "se"},
      {"admin:se/cr%zzet@tcp(db)", R"(invalid dbname "***": invalid URL escape "***")", "cr"},
      {"admin:pw/d?parseTime=sec@tcp(db)", "invalid bool value: ***", "sec"},
      {"admin:pw/d?timeout=sec@tcp(db)", R"(time: invalid duration "***")", "sec"},
      {"admin:pw/d?maxAllowedPacket=sec@tcp(db)",
       R"(strconv.Atoi: parsing "***": invalid syntax)", "sec"},
      {"admin:p(w)/d?tls=sec@tcp(db)", "invalid value / unknown config name: ***", "sec"},
      {"admin:p(w)/d?serverPubKey=sec@tcp(db)",
       "invalid value / unknown server pub key name: ***", "sec"},
      {"admin:pw/d?loc=sec@tcp(db)", "unknown time zone ***", "sec"},
      {"admin:pw/d?x=s%zz@tcp(db)", R"(invalid URL escape "***")", "%zz"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.dsn);
    const Result<DsnConfig> got = parseDSN(test.dsn);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, test.error);
    // Repeats the secrecy rule independently of the exact text, so it still holds if someone
    // updates the expected message and lets a piece of the password in.
    EXPECT_EQ(got.error().text.find(test.passwordPiece), std::string::npos);
  }

  // An "@" in a value after the database slash hides only what may be the
  // password, not a value that follows it.
  const Result<DsnConfig> got = parseDSN("u:pw@tcp(h)/db?email='a@b'&parseTime=maybe");
  // The last "@" is the one in 'a@b'. The value "maybe" comes after it, so it cannot be part of a
  // password and is quoted in full.
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "invalid bool value: maybe");
}

// The parts that a cut-apart password may have reached are marked, so that
// the connection's errors hide them too; a well-formed DSN marks none.
TEST(DsnParse, MarksThePartsThatMayHoldThePassword) {
  struct Case {
    std::string dsn;
    // Parts not named in a case's initializer keep their default, so a case lists just the parts
    // it expects to be marked.
    DsnPasswordSpill want;
  };
  // The parts at risk lie between the first ":" and the last "@". In "tcp(h:1)/db?x=a@b" that
  // stretch starts inside the address, so the network before it stays unmarked. "/db?x=a@b" has no
  // ":" and marks nothing. In the unix case the last "/" is the one before "Pw", so the database
  // is read as "Pw@tcp(h)" and is marked along with the network and address.
  const std::vector<Case> cases = {
      {"u:pw@tcp(h:1)/db?parseTime=true", {}},
      {"u:p@ss/w@rd@tcp(h:1)/db", {}},
      {"tcp(h:1)/db?x=a@b", {.address = true, .database = true, .params = true}},
      {"/db?x=a@b", {}},
      {"u:Se@unix(/run/cr:et.sock)/Pw@tcp(h)",
       {.network = true, .address = true, .database = true}},
      {"u:Se@tcp(h)/cr:et@x", {.network = true, .address = true, .database = true}},
      // The parameters are marked as a whole.
      {"u:pw@tcp(h)/db?email='a@b'&parseTime=true",
       {.network = true, .address = true, .database = true, .params = true}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.dsn);
    const Result<DsnConfig> got = parseDSN(test.dsn);
    // A spilled password does not make parsing fail. These DSNs give usable configs, and the marks
    // are what tells later code to hide the parts.
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->mayHoldPassword.network, test.want.network);
    EXPECT_EQ(got->mayHoldPassword.address, test.want.address);
    EXPECT_EQ(got->mayHoldPassword.database, test.want.database);
    EXPECT_EQ(got->mayHoldPassword.params, test.want.params);
  }
}

// dsnPasswordSpan takes the DSN as text and gives an offset and a size into it, so it also answers
// for text that parseDSN rejects.
TEST(DsnPasswordSpan, CoversThePasswordAndEveryPartThatMayHoldAPieceOfIt) {
  struct Case {
    std::string dsn;
    // No value and an empty value differ: "u:@tcp(h:1)/db" has a password of length zero and gives
    // an empty span, while "u@tcp(h:1)/db" has none and gives no span.
    std::optional<std::string> want;  // the covered text
  };
  // Where a password may have been cut apart, the span runs from just after the first ":" to just
  // before the last "@". For "u:pa/ss@tcp(h)" that is offset 2 and size 5, the text "pa/ss". For
  // the email case it reaches into the parameters and ends at "'a", which hides more than the
  // password rather than too little.
  const std::vector<Case> cases = {
      {"u:pw@tcp(h:1)/db?parseTime=true", "pw"},
      {"u:p@ss/w@rd@tcp(h:1)/db", "p@ss/w@rd"},
      {"u:@tcp(h:1)/db", ""},
      {"u@tcp(h:1)/db", std::nullopt},
      // The parser cannot rule out a password cut apart here, so neither can this.
      {"tcp(h:1)/db?x=a@b", "1)/db?x=a"},
      {"/db", std::nullopt},
      // Cut apart by a "/" and lacking the database slash: every piece.
      {"u:pa/ss@tcp(h)", "pa/ss"},
      {"u:Se@unix(/run/cr:et.sock)/Pw@tcp(h)", "Se@unix(/run/cr:et.sock)/Pw"},
      {"u:pw@tcp(h)/db?email='a@b'&parseTime=true", "pw@tcp(h)/db?email='a"},
      // Text that does not parse: still up to the last "@".
      {"u:p/w@tcp(h:1)/db?timeout=x", "p/w"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.dsn);
    const std::optional<TextSpan> span = dsnPasswordSpan(test.dsn);
    // Once both sides agree on whether there is a span, testing span alone is enough before want
    // is dereferenced.
    ASSERT_EQ(span.has_value(), test.want.has_value());
    if (span) {
      EXPECT_EQ(test.dsn.substr(span->offset, span->size), *test.want);
    }
  }
}

// Fixes the normalized text byte for byte, including parameter order, escaping and the spelling of
// durations, so a harmless-looking reordering fails here even though it would parse to the same
// config.
TEST(DsnNormalize, Outputs) {
  // The imposed settings in the order they are written. Another setting can land among them, as
  // timeTruncate does between parseTime and readTimeout, which is why the unix case spells the
  // whole text out instead of using this string.
  const std::string forced =
      "loc=Asia%2FShanghai&parseTime=true&readTimeout=30m0s&timeout=10s&writeTimeout=30m0s";
  struct Case {
    std::string raw;
    std::string normalized;
  };
  // A charset named by the DSN leads the parameters. The imposed one comes later, sorted by name
  // among the session variables: alpha, charset, time_zone, zeta. Since the last charset wins in
  // parsing, utf8mb4 takes effect. Booleans come out as "true" or "false", and tls=PREFERRED also
  // writes out the fallback setting it implies.
  const std::vector<Case> cases = {
      {"user:password@tcp(localhost:5555)/dbname",
       "user:password@tcp(localhost:5555)/dbname?" + forced + "&charset=utf8mb4"},
      {"/", "tcp(127.0.0.1:3306)/?" + forced + "&charset=utf8mb4"},
      // The DSN's charset, zone, time values and timeout give way; the
      // charset it named stays in front of the forced one.
      {"u:p@tcp(db.example)/fleet?charset=latin1&loc=UTC&parseTime=false&timeout=1s"
       "&readTimeout=1h&sql_mode='ANSI_QUOTES'",
       "u:p@tcp(db.example:3306)/fleet?charset=latin1&" + forced +
           "&charset=utf8mb4&sql_mode=%27ANSI_QUOTES%27"},
      {"u@unix(/var/run/mysqld/mysqld.sock)/my db;x?allowNativePasswords=false"
       "&collation=utf8mb4_bin&tls=PREFERRED&maxAllowedPacket=0&timeTruncate=1s"
       "&rejectReadOnly=1&connectionAttributes=app:z9,env:prod",
       "u@unix(/var/run/mysqld/mysqld.sock)/my%20db%3Bx?allowFallbackToPlaintext=true"
       "&allowNativePasswords=false&collation=utf8mb4_bin"
       "&connectionAttributes=app%3Az9%2Cenv%3Aprod&loc=Asia%2FShanghai&parseTime=true"
       "&timeTruncate=1s&readTimeout=30m0s&rejectReadOnly=true&timeout=10s&tls=preferred"
       "&writeTimeout=30m0s&maxAllowedPacket=0&charset=utf8mb4"},
      {"u:p@tcp(h:3306)/db?zeta=1&alpha=a+b&time_zone=%27%2B08%3A00%27",
       "u:p@tcp(h:3306)/db?" + forced +
           "&alpha=a+b&charset=utf8mb4&time_zone=%27%2B08%3A00%27&zeta=1"},
      {":pw@tcp(h)/db", ":pw@tcp(h:3306)/db?" + forced + "&charset=utf8mb4"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.raw);
    const Result<std::string> got = normalizedDSN(test.raw);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, test.normalized);
  }
}

// Reading the normalized text back gives the DSN's own settings with the
// forced ones in place, and utf8mb4 as the character set.
TEST(DsnNormalize, ParsesBackToForcedSettings) {
  // The inputs favour characters that mean something to the grammar. The database
  // "a%3Fb%2Fc%25d+e%20f" is "a?b/c%d+e f" once decoded; if its "/" were written back bare, it
  // would become the database slash on the second parse.
  const std::vector<std::string> cases = {
      "/",
      "user:p@ss:w/rd@tcp(db.example:3306)/fleet",
      ":only-password@unix(/tmp/my sql.sock)/db",
      "u:p@tcp6([::1]:3306)/a%3Fb%2Fc%25d+e%20f?charset=big5&collation=big5_chinese_ci",
      "u:p@tcp(h)/db?loc=Local&parseTime=false&timeout=1s&readTimeout=1h&writeTimeout=0",
      "u:p@tcp(h)/db?sql_mode='ANSI_QUOTES'&v=a%26b%3Dc%2Fd+e%25&w=%2B",
      "/db?tls=skip-verify&timeTruncate=1500ms&maxAllowedPacket=1024"
      "&connectionAttributes=a:b%2Cc:d",
      "/db?allowAllFiles=1&allowNativePasswords=0&checkConnLiveness=0&clientFoundRows=1"
      "&columnsWithAlias=1&compress=1&interpolateParams=1&multiStatements=1&rejectReadOnly=1"
      "&allowCleartextPasswords=1&allowOldPasswords=1",
      "/db?tls=false",
  };
  for (const std::string& raw : cases) {
    SCOPED_TRACE(raw);
    // The raw text is parsed on its own first, because the expected result is that config with the
    // imposed settings laid over it.
    const Result<DsnConfig> original = parseDSN(raw);
    ASSERT_TRUE(original.has_value()) << original.error().text;
    const Result<std::string> normalized = normalizedDSN(raw);
    ASSERT_TRUE(normalized.has_value()) << normalized.error().text;
    const Result<DsnConfig> reread = parseDSN(*normalized);
    // The failure message prints the normalized text, which is the input that did not parse, while
    // the trace shows just the raw one.
    ASSERT_TRUE(reread.has_value()) << *normalized << ": " << reread.error().text;

    // Fields not overwritten below have to survive the round trip, such as the collation
    // big5_chinese_ci, although its charset big5 is replaced.
    DsnConfig want = *original;
    want.parseTime = true;
    want.location = "Asia/Shanghai";
    want.timeout = 10s;
    want.readTimeout = 30min;
    want.writeTimeout = 30min;
    want.charset = "utf8mb4";
    expectSameConfig(*reread, want);
  }
}

// The "/" in "a/b" is the last one, so everything up to "sql_mode=a" is read as the part before
// the database, and its address no longer ends in a closing parenthesis. Normalizing has to hand
// on the parser's message as it is.
TEST(DsnNormalize, ParseErrorsPassUnchanged) {
  const Result<std::string> got = normalizedDSN("u:p@tcp(h:3306)/db?sql_mode=a/b");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "invalid DSN: did you forget to escape a param value?");
}

// A run's target holds what the normalized text reads back to, read from
// the DSN as written once, with that DSN's password marks.
TEST(DsnConnectionTarget, MatchesTheNormalizedTextReadBack) {
  const std::vector<std::string> cases = {
      "/",
      "user:p@ss:w/rd@tcp(db.example:3306)/fleet",
      ":only-password@unix(/tmp/my sql.sock)/db",
      "u:p@tcp(db.example)/fleet?charset=latin1&loc=UTC&sql_mode='ANSI_QUOTES'&zeta=1",
      "u:p@tcp6([::1]:3306)/a%3Fb%2Fc%25d+e%20f?charset=big5&collation=big5_chinese_ci",
      // The port does not split off cleanly, so reading back adds it again.
      "u:p@tcp([::1])/db",
      "u:p@tcp([h)/db",
      "u:p@tcp(h:3306)/db?loc=Local&parseTime=false&timeout=1s&readTimeout=1h&writeTimeout=0",
      "/db?tls=PREFERRED&timeTruncate=1500ms&maxAllowedPacket=0&connectionAttributes=a:b%2Cc:d",
      "u:pw@tcp(h)/db?email='a@b'&parseTime=true",
      "u:Se@tcp(h)/cr:et@x",
  };
  for (const std::string& raw : cases) {
    SCOPED_TRACE(raw);
    const Result<ConnectionTarget> target = connectionTarget(raw);
    ASSERT_TRUE(target.has_value()) << target.error().text;
    const Result<std::string> normalized = normalizedDSN(raw);
    ASSERT_TRUE(normalized.has_value()) << normalized.error().text;
    const Result<DsnConfig> reread = parseDSN(*normalized);
    ASSERT_TRUE(reread.has_value()) << reread.error().text;
    // connectionTarget must reach the same fields as writing the normalized text and parsing it
    // again. The marks are not part of this comparison and are checked against the raw DSN below.
    expectSameConfig(target->config, *reread);

    // The marks describe where pieces of the password lie in the text as the user wrote it, so the
    // reference is a parse of raw and not of the normalized text.
    const Result<DsnConfig> written = parseDSN(raw);
    ASSERT_TRUE(written.has_value()) << written.error().text;
    const DsnPasswordSpill& marks = target->config.mayHoldPassword;
    EXPECT_EQ(marks.network, written->mayHoldPassword.network);
    EXPECT_EQ(marks.address, written->mayHoldPassword.address);
    EXPECT_EQ(marks.database, written->mayHoldPassword.database);
    EXPECT_EQ(marks.params, written->mayHoldPassword.params);

    // Checked before the pointer is followed. The expected offset is in seconds: 8 * 3600 is
    // 28800.
    ASSERT_NE(target->zone, nullptr);
    // 2026-01-01T00:00:00Z, in Asia/Shanghai's +08:00.
    EXPECT_EQ(target->zone->offsetAtUnix(1767225600), 8 * 3600);
  }
}

// connectionTarget and normalizedDSN must reject the same DSNs for the same reason, so a caller
// gets one message whichever of them it uses.
TEST(DsnConnectionTarget, FailsAsNormalizing) {
  // Some inputs hold two errors, as with parseTime=maybe followed by x=%zz, so both functions also
  // have to agree on which comes first. Others carry a cut-apart password, whose hidden pieces
  // must match too.
  const std::vector<std::string> cases = {
      "u:p@tcp(h:3306)/db?sql_mode=a/b",
      "u:p@tcp(h)/db?parseTime=maybe&x=%zz",
      "u:p@tcp(h)/%zz?timeout=1y",
      "admin:p(w)/d?tls=sec@tcp(db)",
      "admin:pw/d?loc=sec@tcp(db)",
      "u:p@unix/db?collation=sjis_bin&interpolateParams=true",
  };
  for (const std::string& raw : cases) {
    SCOPED_TRACE(raw);
    const Result<std::string> normalized = normalizedDSN(raw);
    ASSERT_FALSE(normalized.has_value());
    const Result<ConnectionTarget> target = connectionTarget(raw);
    ASSERT_FALSE(target.has_value());
    // Compares the error objects themselves and not just their text, unlike the tables above.
    EXPECT_EQ(target.error(), normalized.error());
  }
}

// Adding a key to the copy must leave the input at its two entries. An empty map is a valid input
// and gives an empty copy.
TEST(DsnCloneParams, CopiesWithoutSharing) {
  const std::map<std::string, std::string> input = {{"sql_mode", "'ANSI'"}, {"x", "1"}};
  std::map<std::string, std::string> copy = cloneParams(input);
  EXPECT_EQ(copy, input);
  copy["charset"] = "utf8mb4";
  EXPECT_EQ(input.size(), 2u);
  EXPECT_EQ(input.count("charset"), 0u);
  EXPECT_TRUE(cloneParams({}).empty());
}

}  // namespace
