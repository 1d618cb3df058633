#include "vcard/VCardReader.h"

#include <Poco/String.h>

namespace brivane {
namespace vcard {

namespace {

bool endsWithSoftBreak(const std::string& line) {
  if (line.empty() || line.back() != '=') return false;
  size_t colon = line.find(':');
  return colon != std::string::npos &&
         Poco::toUpper(line.substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos;
}

// Physical lines to logical ones: a line break followed by a blank or a tab
// continues the line (RFC 6350 3.2); a quoted-printable soft break ("=" at
// the end) continues it too.
std::vector<std::string> unfold(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pos = end + 1;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty()) {
      lines.back() += line.substr(1);
    } else if (!lines.empty() && endsWithSoftBreak(lines.back())) {
      lines.back().pop_back();
      lines.back() += line;
    } else {
      lines.push_back(line);
    }
    if (end == text.size()) break;
  }
  return lines;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string decodeQuotedPrintable(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '=' && i + 2 < value.size() && hexValue(value[i + 1]) >= 0 && hexValue(value[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// Splits a structured value on unescaped ";" and undoes the escapes.
std::vector<std::string> components(const std::string& value) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      char next = value[++i];
      parts.back() += (next == 'n' || next == 'N') ? '\n' : next;
    } else if (c == ';') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::string unescape(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      char next = value[++i];
      out += (next == 'n' || next == 'N') ? '\n' : next;
    } else {
      out += value[i];
    }
  }
  return out;
}

struct Property {
  std::string name;    // upper case, group prefix removed
  std::string params;  // upper case
  std::string value;
};

bool splitProperty(const std::string& line, Property* property) {
  // The value starts after the first ":" outside a quoted parameter value.
  bool quoted = false;
  size_t colon = std::string::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos || colon == 0) return false;
  std::string head = line.substr(0, colon);
  size_t semicolon = head.find(';');
  std::string name = head.substr(0, semicolon);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name = name.substr(dot + 1);
  property->name = Poco::toUpper(Poco::trim(name));
  property->params = semicolon == std::string::npos ? std::string() : Poco::toUpper(head.substr(semicolon + 1));
  property->value = line.substr(colon + 1);
  if (property->params.find("QUOTED-PRINTABLE") != std::string::npos) {
    property->value = decodeQuotedPrintable(property->value);
  }
  return true;
}

}  // namespace

std::vector<Card> parseCards(const std::string& text) {
  std::vector<Card> cards;
  bool inCard = false;
  Card card;
  for (const std::string& line : unfold(text)) {
    Property property;
    if (!splitProperty(line, &property)) continue;
    const std::string value = Poco::trim(property.value);
    if (property.name == "BEGIN" && Poco::icompare(value, "VCARD") == 0) {
      inCard = true;  // an open card without END is dropped here
      card = Card();
    } else if (property.name == "END" && Poco::icompare(value, "VCARD") == 0) {
      if (inCard) cards.push_back(card);
      inCard = false;
    } else if (!inCard) {
      continue;
    } else if (property.name == "N") {
      std::vector<std::string> parts = components(property.value);
      card.familyName = Poco::trim(parts[0]);
      card.givenName = parts.size() > 1 ? Poco::trim(parts[1]) : std::string();
    } else if (property.name == "FN") {
      card.formattedName = Poco::trim(unescape(property.value));
    } else if (property.name == "EMAIL") {
      std::string email = Poco::trim(unescape(property.value));
      if (!email.empty()) card.emails.push_back(email);
    }
  }
  return cards;
}

}  // namespace vcard
}  // namespace brivane
