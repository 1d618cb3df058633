#ifndef BRIVANE_BRIDGES_CQUERY_HANDLER_ADDRESS_BOOK_MANAGER_H_
#define BRIVANE_BRIDGES_CQUERY_HANDLER_ADDRESS_BOOK_MANAGER_H_

#include <memory>

#include "bridge/CQueryHandlerBase.h"

namespace brivane {

class IAddressBook;
class PlatformFactory;

// "addressBookSearchManagerBridge_IPC": the user's contacts as recipients.
// UI thread only.
class CQueryHandlerAddressBookManager : public CQueryHandlerBase {
 public:
  CQueryHandlerAddressBookManager();
  explicit CQueryHandlerAddressBookManager(PlatformFactory& platform);  // used in the constructor only
  ~CQueryHandlerAddressBookManager() override;

 private:
  Json::Value search(const Json::Value& params);

  std::unique_ptr<IAddressBook> m_addressBook;  // may be null
};

}  // namespace brivane

#endif  // BRIVANE_BRIDGES_CQUERY_HANDLER_ADDRESS_BOOK_MANAGER_H_
