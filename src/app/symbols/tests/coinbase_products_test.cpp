// Coinbase Exchange's product list: which products count as tradable, their order, and
// the answers of a loopback HTTPS peer.
#include "app/symbols/coinbase_products.hpp"

#include <gtest/gtest.h>

#include "app/symbols/product_list.hpp"
#include "core/json.hpp"
#include "venue_api/tests/mock_peer.hpp"

namespace qx::app {
namespace {

// The members shared by the rows, without braces: each row puts its own id before them and closes
// the object after. Every row built on this has the same currencies, so such rows differ by id
// alone.
const std::string kOnline = R"("status":"online","base_currency":"BTC","quote_currency":"USD")";

TEST(CoinbaseProducts, TradableProductsSortedOnePerId) {
  // Twelve elements, three of which survive. ETH-USD comes before BTC-USD and appears twice, to
  // exercise the sort and the one-per-id rule. The others are refused for a flag, a status or an
  // id: 25 letters, empty, with a space, with a slash. The closing 7 is no object and is skipped
  // without failing the list.
  const std::string body =
      "[" + std::string(R"({"id":"ETH-USD",)") + kOnline + R"(,"n":1},)" + R"({"id":"BTC-USD",)" + kOnline + "}," +
      R"({"id":"ETH-USD",)" + kOnline + R"(,"n":2},)" +
      R"({"id":"A-B","status":"online","trading_disabled":true,"base_currency":"A","quote_currency":"B"},)" +
      R"({"id":"C-D","status":"online","cancel_only":true,"base_currency":"C","quote_currency":"D"},)" +
      R"({"id":"E-F","status":"offline","base_currency":"E","quote_currency":"F"},)" +
      R"({"id":"G-H","status":"online","trading_disabled":"true","base_currency":"G","quote_currency":"H"},)" +
      R"({"id":"ABCDEFGHIJKLMNOPQRSTUVWXY",)" + kOnline + "}," + R"({"id":"",)" + kOnline + "}," + R"({"id":"X Y",)" +
      kOnline + "}," + R"({"id":"X/Y",)" + kOnline + "},7]";
  const auto r = coinbase_products_from_body(body);
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> ids;
  for (const auto& p : *r) ids.push_back(p.id);
  // G-H stays because its trading_disabled is the string "true"; only the boolean true drops a
  // product, as it does A-B.
  EXPECT_EQ(ids, (std::vector<std::string>{"BTC-USD", "ETH-USD", "G-H"}));
  EXPECT_EQ((*r)[0], (CoinbaseProduct{"BTC-USD", "BTC", "USD"}));
  // An empty array is an error too, so a successful result holds at least one product.
  EXPECT_EQ(coinbase_products_from_body("[]").error(), "the product list had no tradable products");
  EXPECT_EQ(coinbase_products_from_body("{}").error(), "the answer was not a product list");
  // Text after a complete array refuses the whole answer.
  EXPECT_EQ(coinbase_products_from_body("[] x").error(), "the answer was not a product list");
}

// A byte that is no UTF-8 is read as U+FFFD: it spoils only the member that holds it.
TEST(CoinbaseProducts, BytesThatAreNoTextDoNotSpoilTheList) {
  // \xC3 opens a two-byte sequence that the S after it cannot finish. A hex escape takes in every
  // hex digit that follows, so the next character must not be one: here they are / and S.
  const std::string body = "[{\"id\":\"BTC-USD\"," + kOnline + ",\"display_name\":\"BTC\xFF/USD\"}," +
                           "{\"id\":\"ETH-U\xC3SD\"," + kOnline + "}]";
  const auto r = coinbase_products_from_body(body);
  ASSERT_TRUE(r) << r.error();
  // The bad byte in display_name costs nothing, while the one in the id makes that id unacceptable
  // and drops its row.
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0], (CoinbaseProduct{"BTC-USD", "BTC", "USD"}));
}

TEST(CoinbaseProducts, ThePeersAnswers) {
  // Declared before the peer, which is given its address, so it is destroyed after the peer.
  venue_test::TestAuthority ca;
  ca.trust();
  core::JsonValue answers = core::JsonValue::array();
  // Both pairs must have one type for the braced list, hence the explicit std::string around the
  // second body.
  for (auto [status, body] :
       {std::pair{200, "[{\"id\":\"BTC-USD\"," + kOnline + "}]"}, std::pair{404, std::string("{}")}}) {
    core::JsonValue a = core::JsonValue::object();
    core::json_object_insert(a, "status", core::JsonValue::integer(status));
    core::json_object_insert(a, "body", core::JsonValue::string(body));
    answers.arr.push_back(a);
  }
  core::JsonValue routes = core::JsonValue::object();
  core::json_object_insert(routes, "/products", answers);
  core::JsonValue scenario = core::JsonValue::object();
  core::json_object_insert(scenario, "routes", routes);
  venue_test::MockVenue peer(core::json_to_string(scenario), &ca);
  ASSERT_NE(peer.port(), 0);
  // The peer gives its answers in order, so this request takes the 200 and the next the 404. The
  // base works with a trailing slash and without.
  const auto ok = coinbase_products_check(peer.https_base() + "/");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->size(), 1u);
  EXPECT_EQ(coinbase_products_check(peer.https_base()).error(), "Coinbase answered with an error (404)");
  // Relies on nothing listening on port 1.
  EXPECT_EQ(coinbase_products_check("https://127.0.0.1:1").error(), "Coinbase could not be reached");
}

// The dialog's source: the ids of one fresh request per list, or the request's error text.
TEST(CoinbaseProducts, TheDialogsSourceAsksOncePerList) {
  core::JsonValue answers = core::JsonValue::array();
  for (auto [status, body] :
       {std::pair{200, "[{\"id\":\"ETH-USD\"," + kOnline + "},{\"id\":\"BTC-USD\"," + kOnline + "}]"},
        std::pair{503, std::string("{}")}}) {
    core::JsonValue a = core::JsonValue::object();
    core::json_object_insert(a, "status", core::JsonValue::integer(status));
    core::json_object_insert(a, "body", core::JsonValue::string(body));
    answers.arr.push_back(a);
  }
  core::JsonValue routes = core::JsonValue::object();
  core::json_object_insert(routes, "/products", answers);
  core::JsonValue scenario = core::JsonValue::object();
  core::json_object_insert(scenario, "routes", routes);
  venue_test::MockVenue peer(core::json_to_string(scenario));
  ASSERT_NE(peer.port(), 0);
  const auto source = coinbase_product_list_source(peer.http_base());
  EXPECT_EQ(source->list(), ProductListResult(std::vector<std::string>{"BTC-USD", "ETH-USD"}));
  // The second call reaches the peer again and takes its 503; a source that kept its first list
  // would return the two ids here.
  EXPECT_EQ(source->list(), ProductListResult(std::unexpected("Coinbase answered with an error (503)")));
  EXPECT_EQ(coinbase_product_list_source("http://127.0.0.1:1")->list(),
            ProductListResult(std::unexpected("Coinbase could not be reached")));
}

}  // namespace
}  // namespace qx::app
