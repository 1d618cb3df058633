/*
 * Checks the contact search against real vCard files in a temporary folder. The fixture fills the
 * folder and opens a book on it before each test, and its search helper gives each query a fresh
 * list, because the book appends to the list it is handed and does not clear it. The book rereads
 * the folder at every search, so a test may add a card after set-up and still find it. The tests
 * without the fixture cover an absent folder, no folder and the default one.
 */
#include "CAddressBookMac.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "bv-test-support/TempDir.h"

namespace brivane {
namespace {

using bv_test_support::TempDir;
using bv_test_support::writeFile;

// A contacts folder as a vCard-syncing tool leaves it: one file per card
// and collections in sub-folders, plus things that are no cards.
class AddressBookFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // CRLF line ends here and bare LF in the other cards, so both forms have to be read.
    writeFile(dir.file("ann.vcf"),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Lee;Ann;;;\r\nFN:Ann Lee\r\n"
              "EMAIL:ann@home.example\r\nEMAIL:ann.lee@work.example\r\nEND:VCARD\r\n");
    writeFile(dir.file("bob.vcf"), "BEGIN:VCARD\nVERSION:3.0\nN:Stone;Bob;;;\nEND:VCARD\n");
    // Has no END:VCARD, so the card never completes and the query "carl" must find nothing.
    writeFile(dir.file("broken.vcf"), "BEGIN:VCARD\nN:Broken;Carl\nEMAIL:carl@example.com\n");
    ASSERT_EQ(0, ::mkdir(dir.file("work").c_str(), 0755));
    // Three cards in one file, in a sub-folder and with an upper-case extension. The second has no
    // N line and the third a family name alone.
    writeFile(dir.file("work/team.VCF"),
              "BEGIN:VCARD\nVERSION:4.0\nN:Lee;Dana\nEMAIL:dana@work.example\nEND:VCARD\n"
              "BEGIN:VCARD\nVERSION:4.0\nFN:Only Display\nEMAIL:display@example.com\nEND:VCARD\n"
              "BEGIN:VCARD\nVERSION:4.0\nN:Fam;;;;\nEMAIL:fam@example.com\nEND:VCARD\n");
    // A complete card, so its file name is the one thing that keeps it out of the results.
    writeFile(dir.file("notes.txt"), "BEGIN:VCARD\nN:Hidden;Txt\nEMAIL:txt@example.com\nEND:VCARD\n");
    // A link back to the top: walking it would list everything again.
    ASSERT_EQ(0, ::symlink(dir.path().c_str(), dir.file("work/loop").c_str()));
    // A pipe named like a card file: a plain blocking open for reading would wait for a writer
    // that never comes, and the search would hang.
    ASSERT_EQ(0, ::mkfifo(dir.file("pipe.vcf").c_str(), 0644));
    book.reset(createAddressBook(dir.path()));
  }

  std::list<IAddressBook::ContactInfo> search(const std::string& query) {
    std::list<IAddressBook::ContactInfo> out;
    book->search(query, out);
    return out;
  }

  TempDir dir{"bvcontacts"};
  std::unique_ptr<IAddressBook> book;
};

TEST_F(AddressBookFixture, OneEntryPerEmailWithTheSameNames) {
  auto found = search("ann");
  ASSERT_EQ(2u, found.size());
  for (const auto& c : found) {
    EXPECT_EQ("Ann", c.firstName);
    EXPECT_EQ("Lee", c.lastName);
  }
  EXPECT_EQ("ann@home.example", found.front().email);
  EXPECT_EQ("ann.lee@work.example", found.back().email);
}

TEST_F(AddressBookFixture, MatchesGivenFamilyAndEmailWithoutCaseOverTheWholeFolder) {
  struct Case {
    const char* query;
    std::vector<std::string> emails;  // in folder order
  } cases[] = {
      {"LEE", {"ann@home.example", "ann.lee@work.example", "dana@work.example"}},
      // A contact found by one address lists all its addresses.
      {"WORK.EX", {"ann@home.example", "ann.lee@work.example", "dana@work.example"}},
      {"sTo", {""}},  // Bob Stone has no e-mail: one entry with an empty one
      {"display", {"display@example.com"}},
      {"fam", {"fam@example.com"}},
      {"carl", {}},   // only in the card that never ends
      {"txt", {}},    // not a card file
      {"", {}},       // an empty query lists nobody
      {"nobody-matches", {}},
  };
  // Comparing whole vectors checks the order as well as the matches. The query is lowered once and
  // sought as a substring: "sTo" becomes "sto", which is found in "stone".
  for (const Case& c : cases) {
    std::vector<std::string> emails;
    for (const auto& contact : search(c.query)) emails.push_back(contact.email);
    EXPECT_EQ(c.emails, emails) << c.query;
  }
}

TEST_F(AddressBookFixture, CardWithoutStructuredNameUsesItsDisplayName) {
  auto found = search("display");
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ("Only Display", found.front().firstName);
  EXPECT_EQ("", found.front().lastName);
}

TEST_F(AddressBookFixture, UnicodeCaseIsFolded) {
  // Written after SetUp has opened the book, which works because nothing is cached between
  // searches.
  writeFile(dir.file("jo.vcf"), "BEGIN:VCARD\nN:\xC3\x96ztürk;J\xC3\xB6rg\nEMAIL:j@example.com\nEND:VCARD\n");
  EXPECT_EQ(1u, search("\xC3\xB6ZT").size());   // "öZT" finds "Öztürk"
  EXPECT_EQ(1u, search("J\xC3\x96RG").size());  // "JÖRG" finds "Jörg"
}

TEST(AddressBook, MissingFolderOrNoFolderFindsNothing) {
  std::list<IAddressBook::ContactInfo> out;
  std::unique_ptr<IAddressBook> missing(createAddressBook("/nonexistent/contacts"));
  missing->search("a", out);
  std::unique_ptr<IAddressBook> none(createAddressBook(std::string()));
  none->search("a", out);
  // Both books were given the same list, so one check covers the two of them.
  EXPECT_TRUE(out.empty());
}

TEST(AddressBook, DefaultBookIsTheContactsFolderOfTheUserDataFolder) {
  TempDir data("bvxdgdata");
  ASSERT_EQ(0, ::mkdir(data.file("contacts").c_str(), 0755));
  writeFile(data.file("contacts/x.vcf"), "BEGIN:VCARD\nN:Xu;Yan\nEMAIL:yan@example.com\nEND:VCARD\n");
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the string getenv returned; after that, old is tested for
  // null but not read.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  // The default folder is worked out in this call, so it has to come after the variable is set.
  std::unique_ptr<IAddressBook> book(createAddressBook());
  std::list<IAddressBook::ContactInfo> out;
  book->search("yan", out);
  // Restored before the assertions, since a failing ASSERT leaves the test at once and later tests
  // would keep the temporary value.
  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("yan@example.com", out.front().email);
}

}  // namespace
}  // namespace brivane
