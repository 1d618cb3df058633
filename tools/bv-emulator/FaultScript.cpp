/*
 * Builds fault scripts and converts them to and from JSON. The shorthands start from make(), which
 * fills the fields they share, and then add what their action needs. fromJson() and toJson() go
 * through one table of action names, so both directions use the same spelling. The results are
 * plain values that a caller may still adjust; matching them to requests and counting them down is
 * not done here.
 */
#include "bv-emulator/FaultScript.h"

#include <stdexcept>
#include <utility>

namespace bv_emulator {

namespace {

struct ActionName {
  FaultScript::Action action;
  const char* name;
};

// Holds one entry for each value of Action. A new action needs its entry here too: without it
// actionName() returns "?" and fromJson() rejects the name. The names are compared exactly, upper
// and lower case included, and changing one breaks the JSON scripts that use it.
const ActionName kActionNames[] = {
    {FaultScript::Action::Status, "status"},
    {FaultScript::Action::NoContinue, "noContinue"},
    {FaultScript::Action::WrongEtag, "wrongEtag"},
    {FaultScript::Action::MissingEtag, "missingEtag"},
    {FaultScript::Action::CloseAfterRequestBytes, "closeAfterRequestBytes"},
    {FaultScript::Action::CloseAfterResponseBytes, "closeAfterResponseBytes"},
    {FaultScript::Action::Drop, "drop"},
    {FaultScript::Action::Silent, "silent"},
    {FaultScript::Action::Slow, "slow"},
    {FaultScript::Action::Redirect, "redirect"},
    {FaultScript::Action::ReverseParts, "reverseParts"},
    {FaultScript::Action::SlowRead, "slowRead"},
};

// Fields not set here keep the defaults of the struct: an empty match, after = 0, and zero or
// empty action values. A shorthand therefore fires from the first request on its route unless the
// caller changes that.
FaultScript make(std::string route, FaultScript::Action action, int count) {
  FaultScript f;
  f.route = std::move(route);
  f.action = action;
  f.count = count;
  return f;
}

}  // namespace

// The returned text is a string literal, so it stays valid and must not be freed. The "?" for a
// value outside the table is not a name that fromJson() accepts.
const char* FaultScript::actionName(Action a) {
  for (const auto& n : kActionNames)
    if (n.action == a) return n.name;
  return "?";
}

// The body stays empty; a caller that wants one sets it on the returned script.
FaultScript FaultScript::statusCode(const std::string& route, int status, int count) {
  FaultScript f = make(route, Action::Status, count);
  f.status = status;
  return f;
}

// The status must be filled in here because the struct's default is 0. fromJson() repeats this
// 417, as it does the 302 of redirect(), so a change to either belongs in both places.
FaultScript FaultScript::noContinue(const std::string& route, int count) {
  FaultScript f = make(route, Action::NoContinue, count);
  f.status = 417;
  return f;
}

FaultScript FaultScript::wrongEtag(const std::string& route, const std::string& etag, int count) {
  FaultScript f = make(route, Action::WrongEtag, count);
  f.etag = etag;
  return f;
}

FaultScript FaultScript::missingEtag(const std::string& route, int count) {
  return make(route, Action::MissingEtag, count);
}

FaultScript FaultScript::closeAfterRequestBytes(const std::string& route, uint64_t bytes, int count) {
  FaultScript f = make(route, Action::CloseAfterRequestBytes, count);
  f.bytes = bytes;
  return f;
}

FaultScript FaultScript::closeAfterResponseBytes(const std::string& route, uint64_t bytes, int count) {
  FaultScript f = make(route, Action::CloseAfterResponseBytes, count);
  f.bytes = bytes;
  return f;
}

FaultScript FaultScript::drop(const std::string& route, int count) {
  return make(route, Action::Drop, count);
}

// afterBody stays false, so a caller that wants the request body read first sets it on the result.
FaultScript FaultScript::silent(const std::string& route, int delayMs, int count) {
  FaultScript f = make(route, Action::Silent, count);
  f.delayMs = delayMs;
  return f;
}

FaultScript FaultScript::slow(const std::string& route, uint64_t bytesPerSecond, int delayMs, int count) {
  FaultScript f = make(route, Action::Slow, count);
  f.bytesPerSecond = bytesPerSecond;
  f.delayMs = delayMs;
  return f;
}

FaultScript FaultScript::redirect(const std::string& route, const std::string& location, int count) {
  FaultScript f = make(route, Action::Redirect, count);
  f.status = 302;
  f.location = location;
  return f;
}

// Takes no route, because the action concerns only the part list of multipart.initialize.
// fromJson() does not add this route by itself: a JSON script that leaves it out gets "*".
FaultScript FaultScript::reverseParts(int count) {
  return make("multipart.initialize", Action::ReverseParts, count);
}

FaultScript FaultScript::slowRead(const std::string& route, uint64_t bytesPerSecond, int count) {
  FaultScript f = make(route, Action::SlowRead, count);
  f.bytesPerSecond = bytesPerSecond;
  return f;
}

// Each field is optional and falls back to a default, so {"action": "drop"} is a complete script:
// it hits the first request on any route, once. A missing action means "status", but an unknown
// one is an error, so that a misspelt name is not quietly run as a different fault.
FaultScript FaultScript::fromJson(const Json::Value& v) {
  FaultScript f;
  const std::string action = v.get("action", "status").asString();
  bool known = false;
  // The loop goes on after a hit, which does no harm because the names in the table differ from
  // one another.
  for (const auto& n : kActionNames) {
    if (action == n.name) {
      f.action = n.action;
      known = true;
    }
  }
  if (!known) throw std::invalid_argument("unknown fault action: " + action);
  f.route = v.get("route", "*").asString();
  f.match = v.get("match", "").asString();
  f.after = v.get("after", 0).asInt();
  f.count = v.get("count", 1).asInt();
  // These two lines must come before the status is read, since f.status then serves as the default
  // for that read. {"action": "redirect"} yields 302, while {"action": "redirect", "status": 307}
  // yields 307. For the other actions a missing status stays 0.
  if (f.action == Action::NoContinue) f.status = 417;
  if (f.action == Action::Redirect) f.status = 302;
  f.status = v.get("status", f.status).asInt();
  f.body = v.get("body", "").asString();
  f.etag = v.get("etag", "").asString();
  f.location = v.get("location", "").asString();
  f.bytes = v.get("bytes", 0).asUInt64();
  f.bytesPerSecond = v.get("bytesPerSecond", 0).asUInt64();
  f.delayMs = v.get("delayMs", 0).asInt();
  f.afterBody = v.get("afterBody", false).asBool();
  return f;
}

// Writes every field, defaults included, so that passing the result to fromJson() gives back the
// same values. Even a status of 0 survives on a noContinue script, because a status that is
// present overrides the 417.
Json::Value FaultScript::toJson() const {
  Json::Value v(Json::objectValue);
  v["route"] = route;
  v["match"] = match;
  v["after"] = after;
  v["count"] = count;
  v["action"] = actionName(action);
  v["status"] = status;
  v["body"] = body;
  v["etag"] = etag;
  v["location"] = location;
  // The cast names JsonCpp's own 64-bit type. Where uint64_t is a different integer type of the
  // same width, the assignment could otherwise be ambiguous between the constructors of
  // Json::Value.
  v["bytes"] = Json::UInt64(bytes);
  v["bytesPerSecond"] = Json::UInt64(bytesPerSecond);
  v["delayMs"] = delayMs;
  v["afterBody"] = afterBody;
  return v;
}

}  // namespace bv_emulator
