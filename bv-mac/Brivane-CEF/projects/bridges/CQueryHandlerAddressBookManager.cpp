/*
 * Answers contact searches by passing the query text to the platform's address book and turning
 * the matches into a JSON array of recipients. Matches without an email are dropped, and the name
 * is left out when both its parts are empty. With no address book the reply is null, which differs
 * from the empty array of a search without matches.
 */
#include "bridges/CQueryHandlerAddressBookManager.h"

#include <list>

#include "platform/IAddressBook.h"
#include "platform/PlatformFactory.h"

namespace brivane {

CQueryHandlerAddressBookManager::CQueryHandlerAddressBookManager()
    : CQueryHandlerAddressBookManager(PlatformFactory::system()) {}

CQueryHandlerAddressBookManager::CQueryHandlerAddressBookManager(PlatformFactory& platform)
    : m_addressBook(platform.createAddressBook()) {
  registerMethod("search", &CQueryHandlerAddressBookManager::search);
}

CQueryHandlerAddressBookManager::~CQueryHandlerAddressBookManager() = default;

Json::Value CQueryHandlerAddressBookManager::search(const Json::Value& params) {
  if (!m_addressBook) return Json::Value();
  std::list<IAddressBook::ContactInfo> contacts;
  // A missing query is searched as an empty string; an object or array cannot be converted, and
  // the exception fails the query.
  m_addressBook->search(params["query"].asString(), contacts);
  Json::Value reply(Json::arrayValue);
  for (const IAddressBook::ContactInfo& contact : contacts) {
    if (contact.email.empty()) continue;
    Json::Value entry(Json::objectValue);
    entry["email"] = contact.email;
    std::string name = contact.firstName;
    // The space needs both parts: "Ann" and "Lee" give "Ann Lee", while "" and "Stone" give
    // "Stone" without a leading space.
    if (!name.empty() && !contact.lastName.empty()) name += " ";
    name += contact.lastName;
    if (!name.empty()) entry["name"] = name;
    reply.append(entry);
  }
  return reply;
}

}  // namespace brivane
