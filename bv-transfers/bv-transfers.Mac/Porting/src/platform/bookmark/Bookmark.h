#ifndef PORTING_PLATFORM_BOOKMARK_BOOKMARK_H_
#define PORTING_PLATFORM_BOOKMARK_BOOKMARK_H_

#include <memory>
#include <string>

// Bookmarks of local files. This platform has no security scope: bookmark
// data is the UTF-8 text of a percent-encoded file URL, resolving checks
// that text, and starting or stopping access does nothing.
namespace bv_transfers {
namespace bookmark {

// A resolved URL (the counterpart of a URL object); immutable.
class Url {
 public:
  explicit Url(const std::string& absolute) : m_absolute(absolute) {}
  // The URL as resolved, percent escapes kept.
  const std::string& absoluteString() const { return m_absolute; }

 private:
  const std::string m_absolute;
};

constexpr unsigned kResolveWithSecurityScope = 1024;

// Null, with `error` set, when `data` is not the text of a file URL with an
// absolute path that the URI parser accepts.
std::shared_ptr<const Url> resolveBookmarkData(const std::string& data,
                                               unsigned options,
                                               std::string& error);

// Bookmark data of a file URL (its text); what resolveBookmarkData takes.
std::string createBookmarkData(const std::string& fileUrl);

bool startAccessingSecurityScopedResource(const Url& url);
void stopAccessingSecurityScopedResource(const Url& url);

}  // namespace bookmark
}  // namespace bv_transfers

#endif  // PORTING_PLATFORM_BOOKMARK_BOOKMARK_H_
