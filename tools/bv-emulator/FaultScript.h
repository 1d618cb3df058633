#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

namespace bv_emulator {

// One scripted misbehaviour of the emulator. A script matches requests by
// route name (see Routes.cpp; "*" for every route) and, optionally, by a
// substring of the request target. The first `after` matching requests pass
// untouched, then the script fires `count` times (kAlways: for ever) and is
// dropped. Scripts are tried in the order they were added; the first live
// match wins, so at most one fault applies to a request.
struct FaultScript {
  static constexpr int kAlways = -1;

  enum class Action {
    Status,                   // read the whole body (100 go-ahead included), answer `status` + `body`; no handler runs
    NoContinue,               // Expect: 100-continue answered with `status` (417) instead of the go-ahead, then close
    WrongEtag,                // answer as usual with ETag = `etag` (default: a quoted digest of other bytes)
    MissingEtag,              // answer as usual without an ETag header
    CloseAfterRequestBytes,   // read `bytes` of the request body (after the go-ahead), then close without answering
    CloseAfterResponseBytes,  // send the head and `bytes` of the answer's body, then close
    Drop,                     // close as soon as the head was read, no answer
    Silent,                   // say nothing for `delayMs` (0: until the peer closes or the emulator stops), then close;
                              // with `afterBody` the request body is read (go-ahead included) first
    Slow,                     // wait `delayMs` before the head, then send the body at `bytesPerSecond`
    Redirect,                 // answer `status` (302) with Location = `location`; no handler runs
    ReverseParts,             // multipart.initialize: list the part upload details in reverse order
    SlowRead,                 // read the request body (after the go-ahead) at `bytesPerSecond`, then go on as usual
  };

  std::string route = "*";
  std::string match;
  int after = 0;
  int count = 1;
  Action action = Action::Status;

  int status = 0;
  std::string body;
  std::string etag;
  std::string location;
  uint64_t bytes = 0;
  uint64_t bytesPerSecond = 0;
  int delayMs = 0;
  bool afterBody = false;

  // Shorthands for the usual scripts; fields can be adjusted afterwards.
  static FaultScript statusCode(const std::string& route, int status, int count = 1);
  static FaultScript noContinue(const std::string& route, int count = 1);
  static FaultScript wrongEtag(const std::string& route, const std::string& etag = "", int count = 1);
  static FaultScript missingEtag(const std::string& route, int count = 1);
  static FaultScript closeAfterRequestBytes(const std::string& route, uint64_t bytes, int count = 1);
  static FaultScript closeAfterResponseBytes(const std::string& route, uint64_t bytes, int count = 1);
  static FaultScript drop(const std::string& route, int count = 1);
  static FaultScript silent(const std::string& route, int delayMs = 0, int count = 1);
  static FaultScript slow(const std::string& route, uint64_t bytesPerSecond, int delayMs = 0, int count = 1);
  static FaultScript redirect(const std::string& route, const std::string& location, int count = 1);
  static FaultScript reverseParts(int count = 1);
  static FaultScript slowRead(const std::string& route, uint64_t bytesPerSecond, int count = 1);

  // JSON form used by the control route and the --fault flag:
  // {"route": "storage.put", "match": "/3?", "after": 0, "count": 1,
  //  "action": "status", "status": 500, "body": "", "etag": "", "location": "",
  //  "bytes": 0, "bytesPerSecond": 0, "delayMs": 0, "afterBody": false}
  // Throws std::invalid_argument for an unknown action.
  static FaultScript fromJson(const Json::Value& v);
  Json::Value toJson() const;

  static const char* actionName(Action a);
};

}  // namespace bv_emulator
