#ifndef BV_TRANSFERS_REST_CREST_API_CALL_BASE_H_
#define BV_TRANSFERS_REST_CREST_API_CALL_BASE_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "bv-transfers/dt_error.h"

namespace Poco {
class URI;
namespace Net {
class HTTPClientSession;
}
}  // namespace Poco

namespace bv_transfers {

// One call of the service's REST API: constructing it opens a session to
// the configuration's REST end point (through the configured proxy);
// sendRequest sends one JSON request, receiveResponse reads the JSON answer
// and turns the HTTP status into a dt_error. Used by one thread, once; no
// exception leaves sendRequest or receiveResponse.
//
// No virtual destructor: call objects live on their caller's stack.
class CRestApiCallBase {
 public:
  enum HttpVerb { POST = 0, GET = 1 };
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  CRestApiCallBase();
  ~CRestApiCallBase();
  CRestApiCallBase(const CRestApiCallBase&) = delete;
  CRestApiCallBase& operator=(const CRestApiCallBase&) = delete;

  // path is put after the end point's path unchanged; it may carry a query.
  // DT_INVALID_REQUEST, with nothing sent, when the target or a header
  // holds CR, LF or NUL.
  virtual dt_error sendRequest(const std::string& path, Json::Value& body, const HeaderList& headers,
                               HttpVerb verb);
  // 0 for a parsed answer with status below 400; 11 for 400-499, 2 for 500
  // and above or an unparsable body, 13 for an unreadable stream. An answer
  // body longer than kMaxAnswerBytes, or one that takes longer than the
  // answer time limit to arrive (a drip resets no socket limit of its own),
  // fails the call with 2 and nothing parsed.
  virtual dt_error receiveResponse(Json::Value& answer);

  // The calls' answers are small JSON documents.
  static const size_t kMaxAnswerBytes = 4u << 20;

  // Test seam: the socket's send and receive limit and the limit for a
  // whole answer body, in ms, for every call made afterwards; 0 restores a
  // default (15 s, 30 s).
  static void setTimeoutsForTesting(long socketMs, long answerMs);

  // HTTP status of the answer read last; 0 before.
  int lastHttpStatus() const { return m_httpStatus; }

  static Poco::Net::HTTPClientSession* createSession(Poco::URI& uri);
  static std::string httpVerbToPoco(HttpVerb verb);
  static void getUserAgentString(std::string& userAgent);

 private:
  std::unique_ptr<Poco::Net::HTTPClientSession> m_session;  // Null: no session.
  std::string m_basePath;
  int m_httpStatus;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CREST_API_CALL_BASE_H_
