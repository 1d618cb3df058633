/*
 * Runs searches against a scripted platform and compares the exact JSON text of the replies. One
 * test covers how contacts are filtered and named, the other the difference between no address
 * book, no match and a query of the wrong type.
 */
#include "bridges/CQueryHandlerAddressBookManager.h"

#include <gtest/gtest.h>

#include "BridgeTestSupport.h"

namespace brivane {
namespace {

using bridges_test::FakePlatform;
using bridges_test::object;
using bridges_test::query;

TEST(AddressBookBridge, ContactsWithAnEmailAreListedWithTheirNames) {
  FakePlatform platform;
  // One contact for each shape: both names, the same person with a second address, last name only,
  // first name only, no name, and no email. Six go in and five come out, since the last has no
  // address.
  platform.script.contacts = {
      {"Ann", "Lee", "ann@example.com"}, {"Ann", "Lee", "ann.lee@work.example"}, {"", "Stone", "stone@example.com"},
      {"Pat", "", "pat@example.com"},    {"", "", "anon@example.com"},           {"No", "Mail", ""},
  };
  CQueryHandlerAddressBookManager bridge(platform);
  const std::string reply = query(bridge, "search", object({{"query", "a"}})).text;
  EXPECT_EQ(
      "[{\"email\":\"ann@example.com\",\"name\":\"Ann Lee\"},{\"email\":\"ann.lee@work.example\",\"name\":"
      "\"Ann Lee\"},{\"email\":\"stone@example.com\",\"name\":\"Stone\"},{\"email\":\"pat@example.com\","
      "\"name\":\"Pat\"},{\"email\":\"anon@example.com\"}]\n",
      reply);
  // No parameters at all still reaches the address book, as a search for "".
  query(bridge, "search");
  EXPECT_EQ((std::vector<std::string>{"a", ""}), platform.script.searches);
}

TEST(AddressBookBridge, NoAddressBookRepliesNullAndNoMatchAnEmptyArray) {
  FakePlatform none;
  none.script.noAddressBook = true;
  CQueryHandlerAddressBookManager without(none);
  EXPECT_EQ("null\n", query(without, "search", object({{"query", "a"}})).text);
  FakePlatform empty;
  CQueryHandlerAddressBookManager with(empty);
  EXPECT_EQ("[]\n", query(with, "search", object({{"query", "zzz"}})).text);
  EXPECT_FALSE(query(with, "search", object({{"query", Json::Value(Json::objectValue)}})).success);
}

}  // namespace
}  // namespace brivane
