#include "vcard/VCardReader.h"

#include <istream>
#include <streambuf>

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

bool isBlank(const std::string& line) {
  return line.find_first_not_of(" \t") == std::string::npos;
}

// "BEGIN:VCARD" or "END:VCARD": never the tail of a soft-broken value, so
// that a stray "=" cannot swallow the end of its card.
bool isCardBoundary(const std::string& line) {
  const std::string upper = Poco::toUpper(Poco::trim(line));
  return upper == "BEGIN:VCARD" || upper == "END:VCARD";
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

// Logical lines, one at a time, to a card under construction.
class CardCollector {
 public:
  explicit CardCollector(std::vector<Card>* cards) : m_cards(cards) {}

  void line(const std::string& line) {
    Property property;
    if (!splitProperty(line, &property)) return;
    const std::string value = Poco::trim(property.value);
    if (property.name == "BEGIN" && Poco::icompare(value, "VCARD") == 0) {
      m_inCard = true;  // an open card without END is dropped here
      m_card = Card();
    } else if (property.name == "END" && Poco::icompare(value, "VCARD") == 0) {
      if (m_inCard) m_cards->push_back(m_card);
      m_inCard = false;
    } else if (!m_inCard) {
      return;
    } else if (property.name == "N") {
      std::vector<std::string> parts = components(property.value);
      m_card.familyName = Poco::trim(parts[0]);
      m_card.givenName = parts.size() > 1 ? Poco::trim(parts[1]) : std::string();
    } else if (property.name == "FN") {
      m_card.formattedName = Poco::trim(unescape(property.value));
    } else if (property.name == "EMAIL") {
      std::string email = Poco::trim(unescape(property.value));
      if (!email.empty()) m_card.emails.push_back(email);
    }
  }

 private:
  std::vector<Card>* m_cards;  // not owned
  bool m_inCard = false;
  Card m_card;
};

}  // namespace

std::vector<Card> parseCards(const std::string& text) {
  // Reads text in place: a copy of a large file would double the peak.
  struct InPlace : std::streambuf {
    explicit InPlace(const std::string& s) {
      char* begin = const_cast<char*>(s.data());
      setg(begin, begin, begin + s.size());
    }
  } buffer(text);
  std::istream in(&buffer);
  size_t budget = text.size();
  return parseCards(in, &budget);
}

std::vector<Card> parseCards(std::istream& in, size_t* budget) {
  // Physical lines to logical ones, one physical line at a time (blank lines
  // are passed over and hold no memory): a line break followed by a blank
  // or a tab continues the line (RFC 6350 3.2); a quoted-printable soft
  // break ("=" at the end) continues it too.
  std::vector<Card> cards;
  CardCollector collector(&cards);
  // A soft break with nothing to join is dropped.
  auto flush = [&collector](std::string* logical) {
    if (endsWithSoftBreak(*logical)) logical->pop_back();
    if (!logical->empty()) collector.line(*logical);
  };
  std::string pending;
  std::string line;
  while (*budget > 0 && std::getline(in, line)) {
    const size_t used = line.size() + 1;
    if (used > *budget) {
      *budget = 0;
      break;  // the rest is not read; an open card is dropped
    }
    *budget -= used;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (isBlank(line)) continue;
    if ((line[0] == ' ' || line[0] == '\t') && !pending.empty()) {
      pending.append(line, 1, std::string::npos);
    } else if (endsWithSoftBreak(pending) && !isCardBoundary(line)) {
      pending.pop_back();
      pending += line;
    } else {
      flush(&pending);
      pending.swap(line);
    }
  }
  flush(&pending);
  return cards;
}

}  // namespace vcard
}  // namespace brivane
