#ifndef BRIVANE_PLATFORM_FILEURL_H_
#define BRIVANE_PLATFORM_FILEURL_H_

#include <string>

namespace brivane {

// The percent-escaped "file://" URL of path, made absolute against the
// working folder; an existing folder's URL ends in a slash.
void pathToFileUrl(const std::string& path, std::string& out);
// The path part of a file URL (with its query and fragment, if any),
// percent-decoded. Throws Poco::SyntaxException for a text that is no URI.
void fileUrlToPath(const std::string& fileUrl, std::string& out);

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_FILEURL_H_
