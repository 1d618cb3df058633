/*
 * Picks the Poco session class from the URL's scheme in lower case; a null result means either
 * another scheme or a failed allocation, and a malformed URL throws instead.
 */
#include "net/CPocoHttpSessionCreator.h"

#include <new>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace bv_transfers {

Poco::Net::HTTPClientSession* CPocoHttpSessionCreator::createSession(const std::string& url) {
  const std::string scheme = Poco::toLower(Poco::URI(url).getScheme());
  if (scheme == "https") return new (std::nothrow) Poco::Net::HTTPSClientSession();
  if (scheme == "http") return new (std::nothrow) Poco::Net::HTTPClientSession();
  return nullptr;
}

}  // namespace bv_transfers
