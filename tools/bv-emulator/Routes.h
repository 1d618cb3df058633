#pragma once

#include <map>
#include <string>
#include <vector>

namespace bv_emulator {

class HttpExchange;
class ServiceEmulator;
class ServiceModel;

using RouteParams = std::map<std::string, std::string>;

// What a handler gets besides the exchange.
struct RouteContext {
  ServiceEmulator& emulator;
  ServiceModel& model;
  const RouteParams& params;  // the {name} segments of the pattern
  std::string& loggedBody;    // a REST handler puts the request body here for the request log
};

using RouteHandler = void (*)(HttpExchange&, RouteContext&);

struct Route {
  const char* name;     // used by fault scripts and the request log
  const char* method;
  const char* pattern;  // "/"-separated; "{x}" matches one non-empty segment
  RouteHandler handler;
  bool control;         // test control: never logged, never faulted
};

// Every route the emulator answers, in match order (Routes.cpp).
const std::vector<Route>& routeTable();

// The route for method + path, or null. pathKnown tells a 405 from a 404.
const Route* findRoute(const std::string& method, const std::string& path, RouteParams& params, bool& pathKnown);

}  // namespace bv_emulator
