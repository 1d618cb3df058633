#include "rest/CRestApiCallBase.h"

#include <atomic>
#include <chrono>
#include <istream>
#include <new>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include "bv-transfers/CBvTransfersGlobalConfig.h"
#include "config/CUserAgentGenerator.h"
#include "log/LogLine.h"
#include "net/CPocoHttpSetupHelper.h"
#include "rest/RestJson.h"

namespace bv_transfers {
namespace {
const long kSessionTimeoutSeconds = 30;
const long kSocketTimeoutMs = 15000;
const long kAnswerTimeoutMs = 30000;
std::atomic<long> g_socketTimeoutMs{kSocketTimeoutMs};
std::atomic<long> g_answerTimeoutMs{kAnswerTimeoutMs};
}  // namespace

const size_t CRestApiCallBase::kMaxAnswerBytes;

void CRestApiCallBase::setTimeoutsForTesting(long socketMs, long answerMs) {
  g_socketTimeoutMs = socketMs > 0 ? socketMs : kSocketTimeoutMs;
  g_answerTimeoutMs = answerMs > 0 ? answerMs : kAnswerTimeoutMs;
}

CRestApiCallBase::CRestApiCallBase() : m_httpStatus(0) {
  CBvTransfersGlobalConfig* config = CBvTransfersGlobalConfig::getInstance();
  if (!config) {
    BV_LOG_ERROR("Unable to retieve global config instance");
    return;
  }
  const std::string url = config->getRestEndPointUrl();
  try {
    Poco::URI uri(url);
    BV_LOG_INFO("Initializing REST request, server host: " << uri.getHost() << ". Port: " << uri.getPort());
    m_session.reset(createSession(uri));
    if (!m_session) {
      BV_LOG_ERROR("Unable to create session for rest request for uri" << maskSecrets(url));
      return;
    }
    m_session->setHost(uri.getHost());
    m_session->setPort(uri.getPort());
    CPocoHttpSetupHelper::configureProxy(*m_session);
    // Encoded again: getPath() is decoded, and its bytes go on the wire.
    Poco::URI::encode(uri.getPath(), "?#", m_basePath);
  } catch (const Poco::SyntaxException& e) {
    BV_LOG_ERROR("Exception parsing url: " << e.displayText());
    m_session.reset();
  }
}

CRestApiCallBase::~CRestApiCallBase() = default;

Poco::Net::HTTPClientSession* CRestApiCallBase::createSession(Poco::URI& uri) {
  const std::string scheme = Poco::toLower(uri.getScheme());
  if (scheme == "https") return new (std::nothrow) Poco::Net::HTTPSClientSession();
  if (scheme == "http") return new (std::nothrow) Poco::Net::HTTPClientSession();
  return nullptr;
}

std::string CRestApiCallBase::httpVerbToPoco(HttpVerb verb) {
  switch (verb) {
    case POST: return Poco::Net::HTTPRequest::HTTP_POST;
    case GET: return Poco::Net::HTTPRequest::HTTP_GET;
  }
  return std::string();
}

void CRestApiCallBase::getUserAgentString(std::string& userAgent) {
  CBvTransfersGlobalConfig* config = CBvTransfersGlobalConfig::getInstance();
  userAgent = config ? config->getUserAgent() : std::string();
  if (userAgent.empty()) CUserAgentGenerator::generate(userAgent);
}

dt_error CRestApiCallBase::sendRequest(const std::string& path, Json::Value& body,
                                       const HeaderList& headers, HttpVerb verb) {
  if (!m_session) return DT_NO_SESSION;
  const std::string fullPath = m_basePath + path;
  const std::string bodyText = rest_json::toCompactJson(body);
  BV_LOG_INFO("Sending REST API request. Server path: " << maskSecrets(fullPath)
                                                         << "; request body: " << maskSecrets(bodyText));
  try {
    Poco::Net::HTTPRequest request(httpVerbToPoco(verb), fullPath, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!bodyText.empty()) {
      request.setContentLength(static_cast<std::streamsize>(bodyText.size()));
      BV_LOG_INFO("Setting Content-Length in REST request to " << bodyText.size());
    }
    std::string userAgent;
    getUserAgentString(userAgent);
    request.set("user-agent", userAgent);
    BV_LOG_INFO("Setting user-agent in REST request to " << userAgent);
    request.setContentType("application/json");
    BV_LOG_INFO("Setting Content-Type in REST request to " << "application/json");
    for (const auto& header : headers) {
      request.set(header.first, header.second);
      BV_LOG_INFO("REST request." << maskSecrets(header.first + ": " + header.second));
    }
    if (!CPocoHttpSetupHelper::isSafeRequestHead(request)) return DT_INVALID_REQUEST;

    m_session->setTimeout(Poco::Timespan(kSessionTimeoutSeconds, 0));
    std::ostream& out = m_session->sendRequest(request);
    const Poco::Timespan socketTimeout(static_cast<Poco::Timespan::TimeDiff>(g_socketTimeoutMs.load()) * 1000);
    m_session->socket().setSendTimeout(socketTimeout);
    m_session->socket().setReceiveTimeout(socketTimeout);
    out << bodyText;
    out.flush();
    return out.fail() ? DT_FAILURE : DT_SUCCESS;
  } catch (const Poco::Net::CertificateValidationException& e) {
    BV_LOG_ERROR("Certificate validation exception caught when sending request to rest end-point: "
                 << e.displayText());
  } catch (const Poco::Exception& e) {
    BV_LOG_ERROR("Exception caught when sending request to rest end-point: " << e.displayText());
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Exception caught when sending request to rest end-point: " << e.what());
  }
  return DT_FAILURE;
}

dt_error CRestApiCallBase::receiveResponse(Json::Value& answer) {
  if (!m_session) return DT_NO_SESSION;
  try {
    Poco::Net::HTTPResponse response;
    std::istream& in = m_session->receiveResponse(response);
    m_httpStatus = static_cast<int>(response.getStatus());
    if (in.fail()) return DT_TRANSFER_ERROR;
    // 0xFF never occurs in UTF-8 text: reading stops there too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_answerTimeoutMs.load());
    std::string body;
    for (int c = in.get(); c != std::char_traits<char>::eof() && c != 0xFF; c = in.get()) {
      if (body.size() >= kMaxAnswerBytes) {
        BV_LOG_ERROR("REST API response longer than " << kMaxAnswerBytes << " bytes");
        return DT_FAILURE;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        BV_LOG_ERROR("REST API response not complete after " << g_answerTimeoutMs.load() << " ms");
        return DT_FAILURE;
      }
      body.push_back(static_cast<char>(c));
    }
    BV_LOG_INFO("Received REST API response: " << maskSecrets(body));
    if (m_httpStatus >= 400) {
      BV_LOG_ERROR("Unsuccessfull HTTP status code received when calling REST API: " << m_httpStatus);
      return m_httpStatus < 500 ? DT_REQUEST_REFUSED : DT_FAILURE;
    }
    if (!rest_json::parse(body, answer)) {
      BV_LOG_ERROR("Unable to parse REST response!");
      return DT_FAILURE;
    }
    return DT_SUCCESS;
  } catch (const std::exception&) {
    return DT_FAILURE;
  }
}

}  // namespace bv_transfers
