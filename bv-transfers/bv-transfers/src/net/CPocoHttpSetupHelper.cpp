/*
 * Applies the global proxy settings to a Poco session and logs responses with secrets masked.
 * Logging a body drains the caller's stream, so nothing is left there to read afterwards.
 */
#include "net/CPocoHttpSetupHelper.h"

#include <string>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPResponse.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "log/LogLine.h"

namespace bv_transfers {

bool CPocoHttpSetupHelper::isSuccessfullHttpStatus(int status) { return status >= 100 && status <= 307; }

void CPocoHttpSetupHelper::configureProxy(Poco::Net::HTTPClientSession& session) {
  CBvTransfersGlobalConfig* config = CBvTransfersGlobalConfig::getInstance();
  ProxyConfig proxy;
  if (!config || !config->getProxyConfig(proxy)) return;
  BV_LOG_INFO("Obtained proxy server URL: " << maskSecrets(proxy.uri.toString()));
  session.setProxyHost(proxy.uri.getHost());
  session.setProxyPort(proxy.uri.getPort());
  // Empty credentials are not set, so the session keeps the values it had.
  if (!proxy.userName.empty()) session.setProxyUsername(proxy.userName);
  if (!proxy.password.empty()) session.setProxyPassword(proxy.password);
}

void CPocoHttpSetupHelper::logHttpResponse(Poco::Net::HTTPResponse& response, std::istream& stream,
                                           long maxLength) {
  const long length = static_cast<long>(response.getContentLength());
  BV_LOG_INFO("Http setup helper: Content length of response: " << length);
  if (length <= maxLength) doResponseLog(stream);
}

void CPocoHttpSetupHelper::doResponseLog(std::istream& stream) {
  BV_LOG_INFO("Response from server is: ");
  std::string all;
  char piece[1023];
  // A short last read still delivers its bytes through gcount before the stream state ends the
  // loop: 1500 bytes arrive as 1023 and then 477.
  while (stream) {
    stream.read(piece, sizeof(piece));
    all.append(piece, static_cast<size_t>(stream.gcount()));
  }
  // Masked as one text, since a secret could straddle two pieces.
  BV_LOG_INFO(maskSecrets(all));
}

}  // namespace bv_transfers
