#include "vcard/VCardReader.h"

#include <gtest/gtest.h>

namespace brivane {
namespace vcard {
namespace {

TEST(VCardReader, ReadsNamesAndEveryEmailOfEachCompleteCard) {
  const std::string text =
      "stray line before any card\r\n"
      "BEGIN:VCARD\r\n"
      "VERSION:3.0\r\n"
      "N:Lee;Ann;;;\r\n"
      "FN:Ann Lee\r\n"
      "EMAIL;TYPE=INTERNET,HOME:ann@home.example\r\n"
      "item1.EMAIL;type=INTERNET:ann@\r\n"
      " work.example\r\n"
      "END:VCARD\r\n"
      "begin:vcard\n"
      "version:4.0\n"
      "n:O\\;Brien\\, Jr.;Pat\n"
      "fn:Pat\n"
      "end:vcard\n";
  std::vector<Card> cards = parseCards(text);
  ASSERT_EQ(2u, cards.size());
  EXPECT_EQ("Ann", cards[0].givenName);
  EXPECT_EQ("Lee", cards[0].familyName);
  EXPECT_EQ("Ann Lee", cards[0].formattedName);
  ASSERT_EQ(2u, cards[0].emails.size());
  EXPECT_EQ("ann@home.example", cards[0].emails[0]);
  EXPECT_EQ("ann@work.example", cards[0].emails[1]);
  EXPECT_EQ("O;Brien, Jr.", cards[1].familyName);
  EXPECT_EQ("Pat", cards[1].givenName);
  EXPECT_TRUE(cards[1].emails.empty());
}

TEST(VCardReader, MalformedCardsAreDroppedAndTheRestKept) {
  const std::string text =
      "BEGIN:VCARD\n"
      "N:Broken;NoEnd\n"
      "EMAIL:broken@example.com\n"
      "BEGIN:VCARD\n"  // the open card is dropped here
      "N:Good;One\n"
      "this line has no colon\n"
      ":no name\n"
      "EMAIL:good@example.com\n"
      "END:VCARD\n"
      "END:VCARD\n"  // an END outside a card changes nothing
      "BEGIN:VCARD\n"
      "N:Cut;Off\n";  // no END before the text ends
  std::vector<Card> cards = parseCards(text);
  ASSERT_EQ(1u, cards.size());
  EXPECT_EQ("One", cards[0].givenName);
  ASSERT_EQ(1u, cards[0].emails.size());
  EXPECT_EQ("good@example.com", cards[0].emails[0]);
}

TEST(VCardReader, DecodesQuotedPrintableOfVersion21) {
  const std::string text =
      "BEGIN:VCARD\r\n"
      "VERSION:2.1\r\n"
      "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=\r\n"
      "=BCrgen\r\n"
      "EMAIL;INTERNET:jm@example.com\r\n"
      "END:VCARD\r\n";
  std::vector<Card> cards = parseCards(text);
  ASSERT_EQ(1u, cards.size());
  EXPECT_EQ("M\xC3\xBCller", cards[0].familyName);
  EXPECT_EQ("J\xC3\xBCrgen", cards[0].givenName);
}

TEST(VCardReader, EmptyAndGarbageTextGiveNoCards) {
  EXPECT_TRUE(parseCards("").empty());
  EXPECT_TRUE(parseCards(std::string("\0\xFF\xFE binary", 11)).empty());
  EXPECT_TRUE(parseCards("END:VCARD\nBEGIN:VCARD").empty());
}

}  // namespace
}  // namespace vcard
}  // namespace brivane
