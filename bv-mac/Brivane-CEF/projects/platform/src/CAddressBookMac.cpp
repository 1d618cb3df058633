#include "CAddressBookMac.h"

#include <Poco/UTF8String.h>

#include "text/Utf8Text.h"
#include "vcard/ContactsFolder.h"

namespace brivane {

namespace {

// Case-insensitive containment over Unicode lower case; an empty query
// matches nothing, as a search for nothing should not list the whole book.
bool containsNoCase(const std::string& text, const std::string& lowerQuery) {
  return !lowerQuery.empty() && Poco::UTF8::toLower(text).find(lowerQuery) != std::string::npos;
}

}  // namespace

CAddressBookMac::CAddressBookMac(const std::string& folder) : m_folder(folder) {}

void CAddressBookMac::search(const std::string& query, std::list<ContactInfo>& out) {
  if (m_folder.empty()) return;
  const std::string lowerQuery = Poco::UTF8::toLower(text::validUtf8(query));
  for (const vcard::Card& card : vcard::readContactsFolder(m_folder)) {
    ContactInfo names;
    names.firstName = text::validUtf8(card.givenName);
    names.lastName = text::validUtf8(card.familyName);
    // A card without a structured name still has its display name.
    if (names.firstName.empty() && names.lastName.empty()) names.firstName = text::validUtf8(card.formattedName);

    bool matches = containsNoCase(names.firstName, lowerQuery) || containsNoCase(names.lastName, lowerQuery);
    for (const std::string& email : card.emails) matches = matches || containsNoCase(email, lowerQuery);
    if (!matches) continue;

    if (card.emails.empty()) {
      out.push_back(names);
      continue;
    }
    for (const std::string& email : card.emails) {
      ContactInfo entry = names;
      entry.email = text::validUtf8(email);
      out.push_back(entry);
    }
  }
}

IAddressBook* createAddressBook() { return new CAddressBookMac(vcard::defaultContactsFolder()); }

IAddressBook* createAddressBook(const std::string& folder) { return new CAddressBookMac(folder); }

}  // namespace brivane
