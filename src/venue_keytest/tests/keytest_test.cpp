// Key tests without a network: the venues' reply tables with their exact
// texts, the Binance.US classifier, signing against RFC 4231 and the venues'
// published worked examples, and the catalogue.
#include "venue_keytest/keytest.hpp"

#include <gtest/gtest.h>

#include "net/base64.hpp"

namespace qx::venue_keytest {
namespace {

using V = KeyTestVerdict;
using K = AccountErrorKind;

// Writes two lower-case digits per byte, high half first, so 0x0b becomes "0b". The expected
// digests are lower case as well, which lets the tests compare plain text.
std::string hex(std::span<const uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s.push_back(d[x >> 4]);
    s.push_back(d[x & 15]);
  }
  return s;
}

// Takes the characters without a closing zero byte, so bytes("Jefe") is a key of exactly four
// bytes.
std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Each row goes through both hash sizes. The keys cover the two ways HMAC prepares a key: shorter
// than a block, where it is padded with zeros, and longer than a block, where it is hashed first.
TEST(KeytestSigning, Rfc4231Vectors) {
  struct C {
    std::vector<uint8_t> key, data;
    const char *h256, *h512;
  };
  std::vector<uint8_t> k4;
  // Fills the key with the bytes 0x01 to 0x19, 25 in all.
  for (uint8_t i = 1; i <= 25; ++i) k4.push_back(i);
  // SHA-256 works on blocks of 64 bytes and SHA-512 on blocks of 128. The 131-byte keys in the
  // last two rows exceed both, so one key length exercises the hash-first path in both functions.
  const C cases[] = {
      {std::vector<uint8_t>(20, 0x0b), bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f17"
       "02e696c203a126854"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4"
       "b636e070a38bce737"},
      {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942"
       "674278859e13292fb"},
      {k4, std::vector<uint8_t>(50, 0xcd), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2"
       "de2adebeb10a298dd"},
      {std::vector<uint8_t>(131, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0ae"
       "c8b915a985d786598"},
      {std::vector<uint8_t>(131, 0xaa),
       bytes("This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
             "hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446"
       "065c97440fa8c6a58"},
  };
  for (const auto& c : cases) {
    // The key and data are handed over as they stand in the table, and the second call reuses
    // them, so this call must leave its inputs unchanged.
    EXPECT_EQ(hex(hmac_sha256_wiped(c.key, c.data)), c.h256);
    EXPECT_EQ(hex(hmac_sha512_wiped(c.key, c.data)), c.h512);
  }
}

// Pins the signing functions to results computed outside this program. The request tests further
// down call the same functions for their expected values, so they could not notice a mistake in
// the algorithm itself.
TEST(KeytestSigning, VenueWorkedExamples) {
  // Binance spot / Binance.US HMAC-SHA256 examples 1 and 3.
  const std::string secret = "NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v";
  // The text is signed exactly as given, with no sorting or encoding of the parameters.
  EXPECT_EQ(binance_hmac_hex("symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&recvWindow=5000&"
                             "timestamp=1499827319559",
                             secret),
            "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
  // The missing "&" between GTC and quantity is intended: in this example the query string and the
  // body are joined with nothing between them. Adding the "&" would change the signature and fail
  // the check.
  EXPECT_EQ(binance_hmac_hex("symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTCquantity=1&price=0.1&recvWindow=5000&"
                             "timestamp=1499827319559",
                             secret),
            "0fd168b8ddb4876a0358a8d14d0c9f3da0e9b20c5d52b2a00fcf7d1c602f9a77");
  // Kraken API-Sign.
  auto key =
      net::base64_decode("kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==");
  // Stops the test here if decoding failed, because the next call dereferences key.
  ASSERT_TRUE(key.has_value());
  // The nonce is passed separately and also opens the body, so it enters the hash twice. Both
  // copies must agree to get this signature.
  EXPECT_EQ(kraken_api_sign("/0/private/AddOrder", "1616492376594",
                            "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25", *key),
            "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==");
}

// Passes fixed times instead of reading the clock, so URLs, headers and signatures can be compared
// exactly.
TEST(KeytestSigning, RequestsAreDeterministicAndWellFormed) {
  // The spaces around the secret matter: the checks below show that they become part of the HMAC
  // key.
  ApiCredentials c{"KEY", " s3cret ", ""};
  auto b = make_binanceus_account("https://api.binance.us");
  auto r1 = b->sign_request(c, 1700000000123);
  auto r2 = b->sign_request(c, 1700000000123);
  // The lines below dereference both results, so a refusal must end the test here.
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->url, r2->url);
  const std::string prefix =
      "https://api.binance.us/api/v3/account?timestamp=1700000000123&recvWindow=10000&signature=";
  // An assertion rather than an expectation, since the later substr(prefix.size()) would throw on
  // a URL shorter than the prefix.
  ASSERT_EQ(r1->url.substr(0, prefix.size()), prefix);
  // A SHA-256 result has 32 bytes, which makes 64 hex digits, and nothing may follow them.
  EXPECT_EQ(r1->url.size(), prefix.size() + 64);
  EXPECT_EQ(r1->url.substr(prefix.size()),
            binance_hmac_hex("timestamp=1700000000123&recvWindow=10000", " s3cret "));  // secret used as typed
  // The trimmed secret must give another signature. This shows that the match above really depends
  // on the spaces.
  EXPECT_NE(r1->url.substr(prefix.size()), binance_hmac_hex("timestamp=1700000000123&recvWindow=10000", "s3cret"));
  // Fixes the count before headers[0] is read, and fails if an extra header is ever sent.
  ASSERT_EQ(r1->headers.size(), 1u);
  EXPECT_EQ(r1->headers[0].first, "X-MBX-APIKEY");

  auto k = make_kraken_account("https://api.kraken.com");
  // Three characters do not make a full base64 group of four and there is no padding, so decoding
  // fails.
  ApiCredentials bad{"k", "abc", ""};
  auto kr = k->sign_request(bad, 1);
  ASSERT_FALSE(kr.has_value());
  // The refusal arrives as a finished KeyTestResult, with the same type and wording the user would
  // get from a real reply.
  EXPECT_EQ(kr.error().verdict, V::WrongKey);
  EXPECT_EQ(kr.error().message,
            "The secret does not look right. A Kraken secret is a long text that ends with = or ==. Copy it again.");
  // Two full base64 groups, so no "=" is needed. They decode to the six bytes of "secret" used in
  // the signature check below.
  ApiCredentials good{"k", "c2VjcmV0", ""};
  auto k1 = k->sign_request(good, 1616492376594);
  ASSERT_TRUE(k1.has_value());
  EXPECT_EQ(k1->url, "https://api.kraken.com/0/private/Balance");
  // The millisecond time appears unrounded as the nonce.
  EXPECT_EQ(*k1->body, "nonce=1616492376594");
  EXPECT_STREQ(k1->method, "POST");
  EXPECT_STREQ(k1->content_type, "application/x-www-form-urlencoded");
  // The expected value comes from the same signing function, so this checks what sign_request
  // feeds into it: the path without the host, the nonce, the body and the decoded secret. It also
  // fixes the header order, with the signature second.
  EXPECT_EQ(k1->headers[1].second,
            kraken_api_sign("/0/private/Balance", "1616492376594", "nonce=1616492376594", bytes("secret")));

  auto cb = make_coinbase_account("https://api.exchange.coinbase.com");
  ApiCredentials cc{"ck", "c2VjcmV0", "pass"};
  // Both times fall in the same second: 1700000000123 and 1700000000999 each become 1700000000
  // once the milliseconds are dropped.
  auto c1 = cb->sign_request(cc, 1700000000123), c2 = cb->sign_request(cc, 1700000000999);
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(c1->headers[2].second, "1700000000");
  // Equal signatures show that the whole-second timestamp was signed. Signing the milliseconds
  // would make the two differ.
  EXPECT_EQ(c1->headers[1].second, c2->headers[1].second);
  EXPECT_EQ(c1->headers[3].second, "pass");
  // The body must be absent, which is not the same as an empty text.
  EXPECT_FALSE(c1->body.has_value());
  // "!" is not in the base64 alphabet, so this fails for another reason than the short Kraken
  // secret above.
  ApiCredentials cbad{"ck", "!!", "pass"};
  EXPECT_EQ(cb->sign_request(cbad, 1).error().message,
            "The secret does not look right. A Coinbase Exchange secret is a long text that ends with = or ==. Copy it "
            "again.");
}

// One reply from a venue and what it must turn into. The tables fill the fields by position, so
// their order matters.
struct ReplyCase {
  uint16_t status;
  std::string body;
  V verdict;
  std::string message;
};

// Works through the base class, so one loop serves every venue. A mismatch does not stop the loop,
// and the status and body are printed to show which row failed.
void check_replies(const VenueAccount& v, const std::vector<ReplyCase>& cases) {
  for (const auto& c : cases) {
    const KeyTestResult r = v.read_key_reply(c.status, c.body);
    EXPECT_EQ(r.verdict, c.verdict) << c.status << " " << c.body;
    EXPECT_EQ(r.message, c.message) << c.status << " " << c.body;
  }
}

// The address is never contacted, because read_key_reply and read_error_reply work on the status
// and body they are given.
TEST(KeytestReplies, Kraken) {
  auto k = make_kraken_account("https://x");
  const std::string ok =
      "It works. Kraken accepted the key and Ostrevo could read the account. This exchange does not tell us whether "
      "the key can withdraw: check on its key page that withdrawals are off.";
  // Neighbouring rows differ in one detail. An empty "result" works while a missing one is
  // refused; text after the closing brace makes the body unreadable; mixed capitals in "Permission
  // Denied" still match. The 403 row splits the IP wording over two entries, and the phrases are
  // looked for across the whole list.
  check_replies(
      *k,
      {
          {200, R"({"error":[],"result":{}})", V::Works, ok},
          {200, R"({"error":[]})", V::Refused,
           "Kraken did not accept the request (the reply was not a balance). Try again later."},
          {200, R"({"error":["EGeneral:Permission Denied"]})", V::NoPermission,
           "The key is valid but does not have the permission to see balances. Turn on Query funds on the key page."},
          {200, R"({"error":[1,2],"result":{}})", V::Works, ok},
          {200, R"({"error":[""],"result":{}})", V::Refused,
           "Kraken did not accept the request (HTTP 200). Try again later."},
          {200, "not json", V::Refused, "Kraken did not accept the request (HTTP 200). Try again later."},
          {200, R"({"error":[],"result":{}} x)", V::Refused,
           "Kraken did not accept the request (HTTP 200). Try again later."},
          {429, "", V::Refused, "Kraken did not accept the request (too many requests). Try again later."},
          {200, R"({"error":["EAPI:Invalid key"]})", V::WrongKey,
           "Kraken says the key or the secret is wrong. Copy both again from the key page, with no spaces."},
          {200, R"({"error":["EAPI:Invalid nonce"]})", V::ClockOff,
           "Kraken did not accept the request time. Set the Windows clock to update automatically, then test again. "
           "(If "
           "you use this key in another program too, give each program its own key.)"},
          {403, R"({"error":["EGeneral:IP","EAPI:Not allowed"]})", V::IpRefused,
           "Kraken says this IP address is not allowed for the key. Add it on the key page, or remove the IP limit."},
          {200, R"({"error":["EAPI:Rate limit exceeded"]})", V::Refused,
           "Kraken did not accept the request (too many requests). Try again later."},
      });
  EXPECT_EQ(k->read_error_reply(429, "").kind, K::TooManyRequests);
  // With an empty body the status alone decides: 503 is a server error, while the 400 on the next
  // line says nothing useful and ends as unreadable.
  EXPECT_EQ(k->read_error_reply(503, "").kind, K::ServerError);
  EXPECT_EQ(k->read_error_reply(400, "").kind, K::Unreadable);
  // 520 would be a server error like 503, but the words "Rate Limit" win. They are found although
  // they stand under "x" and not under "error", and whatever their capitals.
  EXPECT_EQ(k->read_error_reply(520, "{\"x\":\"Rate Limit\"}").kind, K::TooManyRequests);
  // A key error is recognised even though the HTTP status reports success.
  EXPECT_EQ(k->read_error_reply(200, R"({"error":["EAPI:Invalid key"]})").kind, K::WrongKey);
  // An empty body carries no error number, so the code has to stay unset instead of becoming 0.
  EXPECT_FALSE(k->read_error_reply(200, "").code.has_value());
}

TEST(KeytestReplies, Coinbase) {
  auto c = make_coinbase_account("https://x");
  // A 401 or 403 is split by its text: "expired" means the clock, IP wording means the address
  // list. Without a text the status gives a general answer. Success needs a JSON array, so "[]"
  // works with no accounts in it, while "{}" is refused.
  check_replies(
      *c,
      {
          {401, R"({"message":"Invalid Signature"})", V::WrongKey,
           "Coinbase says the key, the secret or the passphrase is wrong. Check all three, with no spaces. The "
           "passphrase "
           "is the one you chose when you made the key."},
          {401, R"({"message":"request timestamp expired"})", V::ClockOff,
           "The clock of this computer is off by too much for Coinbase. Set the Windows clock to update automatically, "
           "then test again."},
          {403, "", V::NoPermission,
           "The key is valid but does not have the View permission. Turn it on on the key page."},
          {403, R"({"message":"IP address not allowed"})", V::IpRefused,
           "Coinbase says this IP address is not on the key's list. Add it on the key page, or remove the IP limit."},
          {429, "", V::Refused, "Coinbase Exchange did not accept the request (too many requests). Try again later."},
          {401, "", V::WrongKey, "Coinbase says the key is wrong. Check the key, the secret and the passphrase."},
          {500, "", V::Refused, "Coinbase Exchange did not accept the request (HTTP 500). Try again later."},
          {200, "[]", V::Works,
           "It works. Coinbase Exchange accepted the key and Ostrevo could read the account. This exchange does not "
           "tell "
           "us whether the key can withdraw: check on its key page that withdrawals are off."},
          {200, "{}", V::Refused,
           "Coinbase Exchange did not accept the request (the reply was not an account list). Try again later."},
      });
  EXPECT_EQ(c->read_error_reply(500, "").kind, K::ServerError);
  EXPECT_EQ(c->read_error_reply(429, "").kind, K::TooManyRequests);
  // The account calls agree with the key test here: a 401 without a text still means a wrong key.
  EXPECT_EQ(c->read_error_reply(401, "").kind, K::WrongKey);
}

TEST(KeytestReplies, BinanceUs) {
  auto b = make_binanceus_account("https://x");
  // A known code decides first, and -2017.0 counts as the whole number -2017. An unknown code such
  // as -9999 falls back to the status, here 401. The 451, 418 and 502 rows have empty bodies, so
  // the status has to be enough.
  check_replies(
      *b,
      {
          {400, R"({"code":-1021,"msg":"Timestamp outside recvWindow"})", V::ClockOff,
           "The clock of this computer is off by too much for Binance.US. Set the Windows clock to update "
           "automatically "
           "(Settings, Time and language), then test again."},
          {401, R"({"code":-2015})", V::WrongKey,
           "Binance.US refused the key. Either the key or secret was copied wrongly, the key is limited to another IP "
           "address, or Read is not turned on. Check these three things on the key page."},
          {401, R"({"code":-9999})", V::WrongKey, "Binance.US says the key is wrong. Copy it again from the key page."},
          {400, R"({"code":-2017.0})", V::NoPermission,
           "The key is valid but does not have the permission to read the account. Turn on Read on the key page."},
          {400, R"({"code":-1022})", V::WrongKey,
           "Binance.US says the key or the secret is wrong. Copy both again from the key page, with no spaces."},
          {451, "", V::IpRefused,
           "Binance.US blocked the request. The key may be limited to another IP address, or this location is not "
           "allowed. Check the IP list on the key page."},
          {418, "", V::IpRefused,
           "Binance.US has paused this IP address for sending too many requests. Wait a few minutes and test again."},
          {502, "", V::Refused, "Binance.US did not accept the request (HTTP 502). Try again later."},
          {200, R"({"canTrade":true,"canWithdraw":false,"balances":[]})", V::Works,
           "It works. Binance.US accepted the key and Ostrevo could read the account. The key cannot withdraw. The key "
           "can trade."},
          {200, R"({"canTrade":"yes"})", V::Works,
           "It works. Binance.US accepted the key and Ostrevo could read the account. This exchange does not tell us "
           "whether the key can withdraw: check on its key page that withdrawals are off."},
          {200, R"({"canWithdraw":true,"canTrade":false})", V::Works,
           "It works. Binance.US accepted the key and Ostrevo could read the account. Warning: this key is allowed to "
           "withdraw money. Ostrevo never needs that. Create a new key without withdrawal permission, then delete this "
           "one "
           "on the exchange. The key cannot trade (Trade is off on the key page)."},
          {200, "{}", V::Refused,
           "Binance.US did not accept the request (the reply was not an account). Try again later."},
      });
  const KeyTestResult perm = b->read_key_reply(200, R"({"canTrade":true,"canWithdraw":false,"balances":[]})");
  // The permission fields have three states: 1 for yes, 0 for no and 2 for not known.
  EXPECT_EQ(perm.can_trade, 1);
  EXPECT_EQ(perm.can_withdraw, 0);
  // "yes" is a text and not a JSON true, so the permission stays unknown and is not taken as
  // granted.
  EXPECT_EQ(b->read_key_reply(200, R"({"canTrade":"yes"})").can_trade, 2);
}

// Covers read_error_reply, which sorts failed account and order calls into kinds. It is separate
// from the key test table: a 429 has a kind of its own here.
TEST(KeytestReplies, BinanceUsClassifier) {
  auto b = make_binanceus_account("https://x");
  // An empty code means the reply had none, which differs from a code of 0.
  struct C {
    uint16_t status;
    std::string body;
    K kind;
    std::optional<int64_t> code;
  };
  // The first three rows send the same code -2011. A 503 or 404 overrides it, and only with 400
  // does it mean an unknown order, yet the code is reported each time. For -1013 the text decides,
  // and rows without a code are sorted by text alone.
  const C cases[] = {
      {503, R"({"code":-2011})", K::ServerError, -2011},
      {400, R"({"code":-2011})", K::UnknownOrder, -2011},
      {404, R"({"code":-2011})", K::NotOffered, -2011},
      {400, R"({"code":-1013,"msg":"Filter failure: LOT_SIZE"})", K::BadSize, -1013},
      {400, R"({"code":-1013,"msg":"something else"})", K::Unreadable, -1013},
      {429, "", K::TooManyRequests, std::nullopt},
      {400, R"({"code":-1003})", K::TooManyRequests, -1003},
      {400, R"({"code":-2015})", K::KeyRefused, -2015},
      {400, R"({"code":-1121})", K::UnknownPair, -1121},
      {400, R"({"code":-1021})", K::ClockOff, -1021},
      {400, R"({"msg":"Account has insufficient balance"})", K::InsufficientBalance, std::nullopt},
      {400, R"({"msg":"Duplicate order sent."})", K::DuplicateOrder, std::nullopt},
      {400, R"({"msg":"Filter failure: NOTIONAL"})", K::BelowMinimum, std::nullopt},
      {400, R"({"msg":"Filter failure: PERCENT_PRICE"})", K::BadPrice, std::nullopt},
      {400, R"({"msg":"Order would immediately match and take."})", K::MakerWouldTrade, std::nullopt},
      {400, R"({"msg":"Stop price would trigger immediately."})", K::BadPrice, std::nullopt},
      {400, R"({"msg":"bad stop price"})", K::BadPrice, std::nullopt},
      {400, R"({"code":-2010,"msg":"x"})", K::OrderRefused, -2010},
  };
  for (const auto& c : cases) {
    const AccountError e = b->read_error_reply(c.status, c.body);
    EXPECT_EQ(e.kind, c.kind) << c.status << c.body;
    // Checked for rows without a code as well, so a number made up by the parser would fail.
    EXPECT_EQ(e.code, c.code) << c.body;
  }
  // The venue's own text "x" does not show up in the message, which names just the venue and the
  // status.
  EXPECT_EQ(b->read_error_reply(400, R"({"code":-1013,"msg":"x"})").message,
            "Binance.US answered with an error (HTTP 400).");
  EXPECT_EQ(b->read_error_reply(404, "").message, "Binance.US does not have this call at the address this app uses.");
}

TEST(KeytestCommon, HelpersAndCatalogue) {
  // Letters, digits and - . _ ~ stay as they are. A space becomes %20 and not "+", and the two
  // UTF-8 bytes of the last letter are encoded one by one as %C3%BC.
  EXPECT_EQ(keytest_percent_encode("aZ0-._~/ \xC3\xBC"), "aZ0-._~%2F%20%C3%BC");
  EXPECT_EQ(reply_error_text(R"({"message":"Invalid API Key"})"), "invalid api key");
  // An empty "msg" still counts as found, so "message" is not tried after it.
  EXPECT_EQ(reply_error_text(R"({"msg":"","message":"x"})"), "");
  EXPECT_EQ(reply_error_text("no json"), "");
  // A number under "msg" gives an empty text and is not converted.
  EXPECT_EQ(reply_error_text(R"({"msg":5})"), "");
  // The name occurs here as an array element, not as a key, so nothing is found.
  EXPECT_EQ(reply_error_text(R"(["msg"])"), "");

  VenueCatalogue cat = build_venue_catalogue();
  // The checks below go by index, so a wrong count must end the test first.
  ASSERT_EQ(cat.entries().size(), 3u);
  EXPECT_EQ(cat.entries()[0].account->info().id, "binanceus");
  EXPECT_EQ(cat.entries()[1].account->info().id, "coinbase");
  EXPECT_EQ(cat.entries()[2].account->info().id, "kraken");
  auto replacement = make_coinbase_account("https://other.example");
  // Adding an account whose id is already listed replaces the old one in its place: there are
  // still three entries, and index 1 now holds the very object that was added.
  cat.add(replacement);
  ASSERT_EQ(cat.entries().size(), 3u);
  EXPECT_EQ(cat.entries()[1].account, replacement);
  EXPECT_EQ(cat.entries()[2].account->info().key_fields.size(), 2u);
  // Taken after the replacement, so cb describes the account added last.
  const VenueInfo& cb = cat.entries()[1].account->info();
  ASSERT_EQ(cb.key_fields.size(), 3u);
  EXPECT_EQ(cb.key_fields[2].name, "passphrase");
  // The passphrase must carry the secret flag, as Kraken's secret field does and its key field
  // does not.
  EXPECT_TRUE(cb.key_fields[2].secret);
  EXPECT_EQ(cat.entries()[0].account->info().capabilities[13], 0);
  EXPECT_EQ(cb.capabilities[13], 4);

  // Calls a venue does not offer answer at once, without a request.
  struct NoClient : AccountHttpClient {
    // Mutable because send is const in the interface but still has to count its calls.
    mutable int sent = 0;
    std::expected<venue_api::AccountResponse, venue_api::AccountSendFailure> send(
        const AccountRequest&) const override {
      ++sent;
      // Each send fails as if the network were down, so a call that tries to send shows up both in
      // the count and in its error.
      return std::unexpected(venue_api::AccountSendFailure::Transport);
    }
  } none;
  auto k = make_kraken_account("https://x");
  // The secret has to decode, or test_key below would stop at WrongKey before it tried to send.
  ApiCredentials c{"k", "c2VjcmV0", ""};
  EXPECT_EQ(k->trading_rules(none, {}).error().message, "This exchange does not offer trading rules here.");
  EXPECT_EQ(k->balances({c, none, 1}).error().message, "This exchange does not offer balances here.");
  EXPECT_EQ(cat.entries()[1].account->trading_rules(none, {}).error().kind, K::NotOffered);
  // Has to come before test_key, which does send and would raise the count.
  EXPECT_EQ(none.sent, 0);
  const KeyTestResult t = k->test_key(c, none, 1);
  // The transport failure becomes a verdict of its own, so a dead connection is not blamed on the
  // key.
  EXPECT_EQ(t.verdict, V::Unreachable);
  EXPECT_EQ(t.message,
            "Could not reach Kraken. Check your internet connection (and any firewall or VPN) and test again.");
  // This text ends with "try again" and the key test's with "test again", so the two wordings must
  // stay apart.
  EXPECT_EQ(make_binanceus_account("https://x")->server_time_offset(none).error().message,
            "Could not reach Binance.US. Check your internet connection (and any firewall or VPN) and try again.");
}

}  // namespace
}  // namespace qx::venue_keytest
