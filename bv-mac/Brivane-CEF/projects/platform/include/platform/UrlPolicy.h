#ifndef BRIVANE_PLATFORM_URLPOLICY_H_
#define BRIVANE_PLATFORM_URLPOLICY_H_

#include <string>

namespace brivane {

// True when url is an absolute http or https URL with a host, made of
// printable ASCII only: the only URLs the application hands to the desktop.
bool isOpenableUrl(const std::string& url);
// The URL's scheme in lower case, for log lines that must not carry the
// rest of the URL; empty when there is none.
std::string urlScheme(const std::string& url);

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_URLPOLICY_H_
