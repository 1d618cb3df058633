#ifndef BRIVANE_PLATFORM_IADDRESSBOOK_H_
#define BRIVANE_PLATFORM_IADDRESSBOOK_H_

#include <list>
#include <string>

namespace brivane {

// The user's contacts.
class IAddressBook {
 public:
  struct ContactInfo {
    std::string firstName;  // empty when absent
    std::string lastName;
    std::string email;
  };

  virtual ~IAddressBook() = default;
  // Appends the contacts whose first name, last name or an e-mail address
  // contains query, compared without case: one entry per e-mail address,
  // or one with an empty e-mail for a contact that has none.
  virtual void search(const std::string& query, std::list<ContactInfo>& out) = 0;
};

// The address book of the user running the process: the vCard files under
// the "contacts" folder of the user's data folder. Caller owns the result.
IAddressBook* createAddressBook();
// The same over the vCard files under folder (tests, other locations).
IAddressBook* createAddressBook(const std::string& folder);

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_IADDRESSBOOK_H_
