/*
 * Checks the client's answers for HTTP Digest, CRAM-MD5, DIGEST-MD5 and one-time passwords,
 * largely against the examples of their RFCs. Client nonces are fixed in the requests, as the
 * expected hashes depend on them. The digestAnswer and saslAnswer helpers turn an outcome into one
 * string, the answer or else the log, so that successes and refusals are tested by the same kind
 * of comparison.
 */
#include "auth/http_digest.h"
#include "auth/one_time_password.h"
#include "auth/sasl.h"
#include "core/ascii.h"
#include "core/string_ops.h"
#include "support/test_support.h"

namespace quorvan::test {
namespace {

// RFC 2617, section 3.5.
constexpr DigestRequest mufasa{"Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b"};
// Shared by the challenge and the expected answer, which repeats both values in this order.
const std::string realmAndNonce = R"(realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093")";

// RFC 2831, section 4.
constexpr DigestMd5Login chris{"chris", "secret", "imap", "elwood.innosoft.com", "OA6MHXh6VqTrRk"};

// A refusal comes back as the log's text, so a test for an expected answer that fails also shows
// the reason.
std::string digestAnswer(const DigestRequest& request, const std::string& challenge) {
  TestLog log;
  return calcDigestAuthHeader(request, challenge, log).value_or(log.text());
}

std::string saslAnswer(const DigestMd5Login& login, const std::string& challenge) {
  TestLog log;
  return digestMd5_calc(login, challenge, log).value_or(log.text());
}

// A macro rather than a function, so that a failure is reported at the line of the test that used
// it, with both strings printed.
#define EXPECT_HAS(text, part) EXPECT_PRED2(containsSubstring, text, part)

TEST(HttpDigest, AnswersTheExampleOfRfc2617) {
  // The server lists auth-int first, so the answer must search the list for auth instead of taking
  // the first entry.
  const std::string challenge = "Digest " + realmAndNonce + R"(, qop="auth-int, auth", opaque="5ccc")";
  const std::string expected = R"(Digest username="Mufasa", )" + realmAndNonce +
                               R"(, uri="/dir/index.html", qop=auth, nc=00000001, cnonce="0a4f113b", )"
                               R"(response="6629fae49393a05397450978507c4ef1", opaque="5ccc")";
  // The challenge must be found after a header name and after other challenges, including a Digest
  // one whose algorithm is not supported.
  for (const char* before :
       {"", "WWW-Authenticate: ", "Basic realm=x, Digest algorithm=SHA-256, nonce=y, "}) {
    EXPECT_EQ(digestAnswer(mufasa, before + challenge), expected);
  }

  TestLog log;
  static_cast<LogBase&>(log).setVerbose(true);
  EXPECT_TRUE(calcDigestAuthHeader(mufasa, challenge, log));
  EXPECT_FALSE(log.says("6629fae4"));
}

TEST(HttpDigest, KnowsTheOldAndTheSessionForm) {
  // Without a qop the answer has no nc or cnonce, so the response follows the uri directly.
  EXPECT_HAS(digestAnswer(mufasa, "Digest " + realmAndNonce),
             R"(index.html", response="670fd8c2df070c60b045671b8b24ff02")");
  // MD5-sess also hashes both nonces into the part made from the password, which changes the
  // response. The parameter name is in capitals and its value unquoted.
  EXPECT_HAS(digestAnswer(mufasa, "Digest ALGORITHM=MD5-sess,qop=auth," + realmAndNonce),
             "8e3825c57e897f5a0dec6c2d4e5059d0");
}

TEST(HttpDigest, QuotesValuesAndDrawsALongNonce) {
  // The request leaves out the client nonce, so one is drawn. In the user name the backslash and
  // the quote each gain a backslash; the comma inside the quoted realm must not end the value.
  const std::string answer =
      digestAnswer({R"(a\"b)", "", "GET", "/"}, R"(Digest realm="x, \"y\"", qop=auth)");
  EXPECT_HAS(answer, R"(username="a\\\"b", realm="x, \"y\"", )");
  EXPECT_EQ(getBetween(answer, "cnonce=\"", "\"").value_or("").size(), 32u);
}

TEST(HttpDigest, SendsTheLoginInUtf8OnlyToAServerThatAsks) {
  constexpr DigestRequest jorg{"J\u00f6rg", "pw", "GET", "/", "c"};
  const std::string challenge = R"(Digest realm="r", nonce="n")";
  // In UTF-8 the ö is two bytes, in Latin-1 the single byte F6.
  EXPECT_HAS(digestAnswer(jorg, challenge + ", charset=UTF-8"), "username=\"J\u00f6rg\"");
  EXPECT_HAS(digestAnswer(jorg, challenge), "username=\"J\xF6rg\"");
}

TEST(HttpDigest, RefusesWhatItCannotAnswer) {
  EXPECT_HAS(digestAnswer(mufasa, "Digest qop=auth-int"), "Unsupported qop");
  EXPECT_HAS(digestAnswer(mufasa, "Digest algorithm=SHA-256"), "Unsupported algorithm");
  // A line break copied into the answer would start a header line of its own. This value also
  // lacks its closing quote and ends in a backslash.
  EXPECT_HAS(digestAnswer(mufasa, "Digest realm=\"a\r\nX: y\\"), "line break");
  EXPECT_HAS(digestAnswer({"a\nb", "", "GET", "/"}, "Digest realm=a"), "line break");
  EXPECT_HAS(digestAnswer(mufasa, "=,=\""), "no Digest challenge");
}

TEST(Sasl, CramMd5AnswersTheExampleOfRfc2195) {
  EXPECT_EQ(cramMd5Response("tim", "tanstaaftanstaaf", asBytes("<1896.697170952@postoffice.reston.mci.net>")),
            "tim b913a602c7eda7a495b4e6e7334d3890");
}

TEST(Sasl, DigestMd5AnswersTheExampleOfRfc2831) {
  const std::string challenge =
      R"(realm="elwood.innosoft.com",nonce="OA6MG9tEQGm2hh",algorithm=md5-sess,charset=utf-8)";
  const std::string expected =
      R"(charset=utf-8,username="chris",realm="elwood.innosoft.com",nonce="OA6MG9tEQGm2hh",nc=00000001,)"
      R"(cnonce="OA6MHXh6VqTrRk",digest-uri="imap/elwood.innosoft.com",response=d388dad90d4bbd760a152321f2143af7)";
  EXPECT_EQ(saslAnswer(chris, challenge + R"(,qop="auth,auth-conf")"), expected + ",qop=auth");
  // Without an offered qop the answer does not name one, yet the response is the same, since it is
  // computed as for auth in both cases.
  EXPECT_EQ(saslAnswer(chris, challenge), expected);
}

TEST(Sasl, DigestMd5NamesTheHostAndHashesLatin1WhereItCan) {
  // The é fits Latin-1 and is hashed in that form though it is sent as UTF-8; Ж does not fit. The
  // realm differs from the host here, which shows that digest-uri is built from the host.
  const std::string answer = saslAnswer({"é", "Ж", "imap", "host", "c"}, "realm=r,nonce=n,charset=utf-8");
  EXPECT_HAS(answer, R"(username="é")");
  EXPECT_HAS(answer, R"(digest-uri="imap/host",response=b31632e9b32839afaf3300f4f4c7a4ea)");
}

TEST(Sasl, DigestMd5RefusesWhatItCannotAnswer) {
  EXPECT_HAS(saslAnswer(chris, "nonce=n,qop=auth-int"), "auth-int not supported.");
  EXPECT_HAS(saslAnswer(chris, "nonce=n,algorithm=sha1"), "Unsupported algorithm");
  EXPECT_HAS(saslAnswer(chris, "nonce=\"a\nb\""), "line break");
  EXPECT_HAS(saslAnswer(chris, ""), "no nonce");
}

TEST(OneTimePassword, GivesTheValuesOfRfc2289) {
  TestLog log;
  // RFC 2289 folds the seed to lower case, so TeSt counts as test. A count of 0 is the first hash
  // folded to 64 bits, with no further rounds.
  const auto otp = [&](int count, const char* hash) {
    return computeOtp("This is a test.", "TeSt", count, hash, log);
  };
  EXPECT_EQ(otp(0, "md4"), "D185 4218 EBBB 0B51 ");
  EXPECT_EQ(otp(0, "otp-MD5"), "9E87 6134 D904 99DD ");
  EXPECT_EQ(otp(99, "md5"), "50FE 1962 C496 5880 ");
  EXPECT_EQ(otp(99, "sha1"), "87FE C776 8B73 CCF9 ");

  // 9999 is the highest count accepted.
  EXPECT_TRUE(otp(9999, "md5"));
  EXPECT_FALSE(otp(10000, "md5"));
  EXPECT_FALSE(otp(-1, "md5"));
}

}  // namespace
}  // namespace quorvan::test
