#ifndef BRIVANE_PLATFORM_CADDRESSBOOKMAC_H_
#define BRIVANE_PLATFORM_CADDRESSBOOKMAC_H_

#include "platform/IAddressBook.h"

namespace brivane {

// The vCard files of a contacts folder, read again at every search so that
// edits show at once.
class CAddressBookMac : public IAddressBook {
 public:
  explicit CAddressBookMac(const std::string& folder);  // empty: no address book
  void search(const std::string& query, std::list<ContactInfo>& out) override;

 private:
  std::string m_folder;
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CADDRESSBOOKMAC_H_
