/*
 * Sends the body by POST, adding the user's auth token as a header.
 */
#include "rest/CRestApiAuthBase.h"

namespace bv_transfers {

dt_error CRestApiAuthBase::sendRequest(const std::string& path, Json::Value& body, RequestDetails& details) {
  return CRestApiCallBase::sendRequest(path, body, HeaderList{{"x-bv-auth-token", details.authToken}}, POST);
}

}  // namespace bv_transfers
