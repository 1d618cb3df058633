#ifndef BV_CEF_SRC_WRAPPER_ROUTER_PROTOCOL_H_
#define BV_CEF_SRC_WRAPPER_ROUTER_PROTOCOL_H_

#include <string>

// The process messages between the two sides of one router, named after
// its query function.
//
// Render -> browser, name + kQuerySuffix:
//   [kind (int: 0 query, 1 cancel), context id (int), request id (int),
//    request (string), persistent (bool), frame identifier (double)]
// Browser -> render, name + kReplySuffix:
//   [context id, request id, success (bool), response (string) or error
//    code (int), error message (string), done (bool)]
namespace bv_cef {

const char kQuerySuffix[] = ".query";
const char kReplySuffix[] = ".reply";
const int kQueryKind = 0;
const int kCancelKind = 1;
const char kCanceledMessage[] = "The query has been canceled";

inline bool ValidRouterConfig(const std::string& query, const std::string& cancel) {
  return !query.empty() && !cancel.empty() && query != cancel;
}

}  // namespace bv_cef

#endif  // BV_CEF_SRC_WRAPPER_ROUTER_PROTOCOL_H_
