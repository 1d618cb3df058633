/*
 * Tests parseCards with vCards written inline, most of them passed as a string and compared field
 * by field or as a short description. The budget test uses the stream overload, since only there
 * can the caller see what is left of the budget. The memory test parses in a forked child and
 * learns the outcome from its exit status. The tests share no state.
 */
#include "vcard/VCardReader.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

namespace brivane {
namespace vcard {
namespace {

// The first card has a group prefix and a folded line, the second has lower-case names, bare line
// feeds and escapes.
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
  // Unfolding drops the line break and the one blank after it, so "ann@" and " work.example" meet
  // without a gap.
  EXPECT_EQ("ann@work.example", cards[0].emails[1]);
  // The escaped ";" stays in the family name; only the bare one before "Pat" starts a new
  // component.
  EXPECT_EQ("O;Brien, Jr.", cards[1].familyName);
  EXPECT_EQ("Pat", cards[1].givenName);
  EXPECT_TRUE(cards[1].emails.empty());
}

// Three cards are begun, but only the second is open when an END comes. The line ":no name" is
// passed over because its colon stands at position 0.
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

// The soft break falls between the two bytes of one character. "J=C3=" loses its last "=" and is
// joined to "=BCrgen" before decoding, so C3 and BC end up side by side.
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

// Text in, each card out as "given family <email,email>".
struct LineCase {
  const char* name;
  std::string text;
  std::vector<std::string> cards;
};

std::string describe(const Card& card) {
  std::string out = card.givenName + " " + card.familyName + " <";
  for (size_t i = 0; i < card.emails.size(); ++i) out += (i ? "," : "") + card.emails[i];
  return out + ">";
}

// In the second row, joining "Jo=" to the next line would give "JoEND:VCARD" and lose the card, so
// the "=" is dropped and "Jo" kept. In the last row an ordinary line follows, and "A=" and "nn"
// become "Ann".
TEST(VCardReader, BlankLinesAndSoftBreaksAtCardBoundaries) {
  const std::vector<LineCase> cases = {
      {"blank lines between and inside cards",
       "\n\r\n  \nBEGIN:VCARD\n\n\t\nN:Lee;Ann\r\n\r\nEMAIL:ann@example.com\n\nEND:VCARD\n\n\n",
       {"Ann Lee <ann@example.com>"}},
      {"soft break before END keeps the card",
       "BEGIN:VCARD\nVERSION:2.1\nN;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;Jo=\nEND:VCARD\n"
       "BEGIN:VCARD\nN:Next;Card\nEND:VCARD\n",
       {"Jo M\xC3\xBCller <>", "Card Next <>"}},
      {"soft break before a lower-case END with blanks",
       "BEGIN:VCARD\nEMAIL;ENCODING=QUOTED-PRINTABLE:a=40example.com=\r\n\r\nend:vcard \r\n",
       {"  <a@example.com>"}},
      {"soft break before BEGIN keeps the next card",
       "BEGIN:VCARD\nN:First;A\nEND:VCARD\nNOTE;ENCODING=QUOTED-PRINTABLE:stray=\r\n"
       "begin:vcard\r\nN:Second;B\r\nEND:VCARD\r\n",
       {"A First <>", "B Second <>"}},
      {"soft break still joins other lines",
       "BEGIN:VCARD\nN;ENCODING=QUOTED-PRINTABLE:Lee;A=\nnn\nEND:VCARD\n", {"Ann Lee <>"}},
  };
  for (const LineCase& c : cases) {
    std::vector<std::string> got;
    for (const Card& card : parseCards(c.text)) got.push_back(describe(card));
    EXPECT_EQ(c.cards, got) << c.name;
  }
}

TEST(VCardReader, TheByteBudgetEndsTheReadingAndIsSpent) {
  const std::string card = "BEGIN:VCARD\nN:Lee;Ann\nEND:VCARD\n";  // 33 bytes
  std::istringstream in(card + card + card);
  // Two cards leave 10 bytes. The third one's BEGIN line takes 12 with its line break, so it is
  // not taken and the budget goes to 0 instead of staying at 10.
  size_t budget = 2 * card.size() + 10;
  EXPECT_EQ(2u, parseCards(in, &budget).size());  // the third card is cut
  EXPECT_EQ(0u, budget);
  std::istringstream again(card);
  // With a spent budget not even the first line is read.
  EXPECT_TRUE(parseCards(again, &budget).empty());
}

TEST(VCardReader, SixteenMebibytesOfBlankLinesTakeLittleMemory) {
  // In a child, so that the peak is this parse's alone.
  const pid_t child = ::fork();
  if (child == 0) {
    // Built before the first measurement, so that the text's own 16 MiB are not counted as growth.
    const std::string text = "BEGIN:VCARD\n" + std::string(16 * 1024 * 1024, '\n') + "N:Lee;Ann\nEND:VCARD\n";
    struct rusage before;
    ::getrusage(RUSAGE_SELF, &before);
    const bool one = parseCards(text).size() == 1;
    struct rusage after;
    ::getrusage(RUSAGE_SELF, &after);
    // ru_maxrss is a high-water mark, in KiB on Linux, so the difference is what the parse added
    // to the peak. The exit code carries the verdict, as a failed expectation in the child would
    // not reach the parent.
    const long grownKiB = after.ru_maxrss - before.ru_maxrss;
    ::_exit(!one ? 2 : grownKiB > 64 * 1024 ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "2: the card was lost; 3: more than 64 MiB more at the peak";
}

TEST(VCardReader, EmptyAndGarbageTextGiveNoCards) {
  EXPECT_TRUE(parseCards("").empty());
  // The length is given because the text starts with a NUL, which would end a plain C string at
  // once.
  EXPECT_TRUE(parseCards(std::string("\0\xFF\xFE binary", 11)).empty());
  // The END finds no open card, and the BEGIN gets no END.
  EXPECT_TRUE(parseCards("END:VCARD\nBEGIN:VCARD").empty());
}

}  // namespace
}  // namespace vcard
}  // namespace brivane
