#include "bridge/QueryLogRedactor.h"

#include <strings.h>

#include "json/JsonText.h"
#include "log/LogLineText.h"
#include "log/SecretMasker.h"

namespace brivane {

namespace {

struct PrivateParameter {
  const char* method;
  const char* parameter;
};

// Parameters that are the user's own data, not diagnostics.
const PrivateParameter kPrivateParameters[] = {
    {"copyToClipboard", "value"},  // Often a link that carries a token.
    {"search", "query"},           // Contact names and addresses.
};

bool isSecretName(const std::string& name) {
  return strcasecmp(name.c_str(), "token") == 0 || strcasecmp(name.c_str(), "password") == 0;
}

// Replaces every scalar inside value (an object's or array's members at any
// depth) by the mask; null stays null.
void maskAll(Json::Value& value) {
  if (value.isObject() || value.isArray()) {
    for (Json::Value& child : value) maskAll(child);
  } else if (!value.isNull()) {
    value = bv_transfers::kSecretMask;
  }
}

// JSON held in a string value is redacted too, this many strings deep;
// JSON nested deeper is masked whole.
const int kMaxJsonInStringDepth = 4;

void maskSecretMembers(Json::Value& value, int depth);

// A string that holds JSON (it starts with '{' or '[') gets the same
// redaction and is written back compact; the text pass could only find
// secrets escaped once or twice.
void maskJsonInString(Json::Value& value, int depth) {
  const std::string text = value.asString();
  if (text.empty() || (text[0] != '{' && text[0] != '[')) return;
  Json::Value inner;
  if (!jsonFromString(text, inner) || !(inner.isObject() || inner.isArray())) return;
  if (depth >= kMaxJsonInStringDepth) {
    value = bv_transfers::kSecretMask;
    return;
  }
  maskSecretMembers(inner, depth + 1);
  std::string redacted = jsonToString(inner);
  if (!redacted.empty() && redacted.back() == '\n') redacted.pop_back();
  value = redacted;
}

// depth: how many JSON-in-string levels value lies below the request.
void maskSecretMembers(Json::Value& value, int depth) {
  if (value.isString()) {
    maskJsonInString(value, depth);
    return;
  }
  if (value.isArray()) {
    for (Json::Value& child : value) maskSecretMembers(child, depth);
    return;
  }
  if (!value.isObject()) return;
  for (const std::string& name : value.getMemberNames()) {
    Json::Value& child = value[name];
    if (isSecretName(name) || name == "headers") {
      maskAll(child);
    } else {
      maskSecretMembers(child, depth);
    }
  }
}

// The member key of object, or null; never adds one.
Json::Value* findMember(Json::Value& object, const char* key) {
  return object.isMember(key) ? &object[key] : nullptr;
}

}  // namespace

std::string redactRequestForLog(const Json::Value& request) {
  Json::Value copy = request;
  maskSecretMembers(copy, 0);
  const Json::Value* method = copy.isObject() ? copy.find("method", "method" + 6) : nullptr;
  Json::Value* params = copy.isObject() ? findMember(copy, "parameters") : nullptr;
  if (method != nullptr && method->isString() && params != nullptr && params->isObject()) {
    for (const PrivateParameter& p : kPrivateParameters) {
      if (method->asString() != p.method) continue;
      if (Json::Value* value = findMember(*params, p.parameter)) maskAll(*value);
    }
  }
  std::string text = jsonToString(copy);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return capLogText(bv_transfers::maskSecrets(text), kMaxLoggedRequestBytes);
}

}  // namespace brivane
