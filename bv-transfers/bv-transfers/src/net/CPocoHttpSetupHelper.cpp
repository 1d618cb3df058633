#include "net/CPocoHttpSetupHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "log/LogLine.h"

namespace bv_transfers {

bool CPocoHttpSetupHelper::isSuccessfullHttpStatus(int status) { return status >= 100 && status <= 307; }

bool CPocoHttpSetupHelper::isSafeHeadText(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool CPocoHttpSetupHelper::isSafeRequestHead(const Poco::Net::HTTPRequest& request) {
  if (!isSafeHeadText(request.getMethod()) || !isSafeHeadText(request.getURI())) {
    BV_LOG_ERROR("Refusing to send HTTP request: line break or NUL byte in the request line");
    return false;
  }
  for (const auto& header : request) {
    if (!isSafeHeadText(header.first)) {
      BV_LOG_ERROR("Refusing to send HTTP request: line break or NUL byte in a header name");
      return false;
    }
    if (!isSafeHeadText(header.second)) {
      BV_LOG_ERROR("Refusing to send HTTP request: line break or NUL byte in the value of header "
                   << maskSecrets(header.first));
      return false;
    }
  }
  return true;
}

std::string CPocoHttpSetupHelper::usableExtraCaFile() {
  CBvTransfersGlobalConfig* config = CBvTransfersGlobalConfig::getInstance();
  const std::string path = config ? config->getExtraCaFile() : std::string();
  if (path.empty()) return path;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(path.c_str(), R_OK) != 0) {
    BV_LOG_ERROR("Extra CA file cannot be read, trusting the system's authorities only: " << maskSecrets(path));
    return std::string();
  }
  return path;
}

void CPocoHttpSetupHelper::configureProxy(Poco::Net::HTTPClientSession& session) {
  CBvTransfersGlobalConfig* config = CBvTransfersGlobalConfig::getInstance();
  ProxyConfig proxy;
  if (!config || !config->getProxyConfig(proxy)) return;
  BV_LOG_INFO("Obtained proxy server URL: " << maskSecrets(proxy.uri.toString()));
  session.setProxyHost(proxy.uri.getHost());
  session.setProxyPort(proxy.uri.getPort());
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
  while (stream) {
    stream.read(piece, sizeof(piece));
    all.append(piece, static_cast<size_t>(stream.gcount()));
  }
  BV_LOG_INFO(maskSecrets(all));
}

}  // namespace bv_transfers
