#include "COSResourceMac.h"

#include <sstream>

#include <Poco/Base64Decoder.h>

namespace bv_transfers {

namespace {

const char kBookmarkPrefix[] = "bookmark://";
const std::size_t kBookmarkPrefixLength = sizeof(kBookmarkPrefix) - 1;

// Standard Base64, blanks and line breaks skipped; stops at the first group
// that is not valid Base64 and keeps what was decoded before it.
std::string decodeBase64Prefix(const std::string& text) {
  std::istringstream in(text);
  Poco::Base64Decoder decoder(in);
  std::string out;
  char c;
  try {
    while (decoder.get(c)) out.push_back(c);
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace

IOSResource* IOSResource::create(std::string& url) {
  try {
    return new (std::nothrow) COSResourceMac(url);
  } catch (const std::exception&) {
    return nullptr;  // out of memory while decoding
  }
}

COSResourceMac::COSResourceMac(const std::string& url) {
  if (url.compare(0, kBookmarkPrefixLength, kBookmarkPrefix) != 0) return;
  const std::string data = decodeBase64Prefix(url.substr(kBookmarkPrefixLength));
  std::string error;
  m_url = bookmark::resolveBookmarkData(
      data, bookmark::kResolveWithSecurityScope, error);
}

void COSResourceMac::acquire() {
  if (m_url) bookmark::startAccessingSecurityScopedResource(*m_url);
}

void COSResourceMac::release() {
  if (m_url) bookmark::stopAccessingSecurityScopedResource(*m_url);
}

void COSResourceMac::getUrl(std::string& url) {
  if (m_url) url = m_url->absoluteString();
}

}  // namespace bv_transfers
