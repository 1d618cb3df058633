/*
 * Checks that bookmark data is the text of an absolute file URL and wraps that text, unchanged, in
 * a Url; the first check that fails sets the error and yields null.
 */
#include "platform/bookmark/Bookmark.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <Poco/UTF8Encoding.h>
#include <Poco/TextIterator.h>

namespace bv_transfers {
namespace bookmark {

namespace {

// TextIterator yields a negative value for a malformed sequence, so one such value rejects the
// whole text.
bool isValidUtf8(const std::string& text) {
  Poco::UTF8Encoding utf8;
  Poco::TextIterator it(text, utf8);
  Poco::TextIterator end(text);
  for (; it != end; ++it)
    if (*it < 0) return false;
  return true;
}

}  // namespace

std::shared_ptr<const Url> resolveBookmarkData(const std::string& data,
                                               unsigned /*options*/,
                                               std::string& error) {
  if (data.empty()) {
    error = "empty bookmark data";
    return nullptr;
  }
  // NUL is valid UTF-8, so the decoder alone would let it through.
  if (data.find('\0') != std::string::npos || !isValidUtf8(data)) {
    error = "bookmark data is not text";
    return nullptr;
  }
  try {
    Poco::URI uri(data);
    if (uri.getScheme() != "file" || uri.getPath().empty() ||
        uri.getPath()[0] != '/') {
      error = "bookmark data is not a file URL";
      return nullptr;
    }
  } catch (const Poco::Exception& e) {
    error = e.displayText();
    return nullptr;
  }
  return std::make_shared<const Url>(data);
}

std::string createBookmarkData(const std::string& fileUrl) { return fileUrl; }

bool startAccessingSecurityScopedResource(const Url&) { return true; }
void stopAccessingSecurityScopedResource(const Url&) {}

}  // namespace bookmark
}  // namespace bv_transfers
