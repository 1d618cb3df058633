#ifndef BV_CEF_SRC_BROWSER_NET_ERROR_H_
#define BV_CEF_SRC_BROWSER_NET_ERROR_H_

#include <string>

#include "include/internal/cef_types.h"

namespace bv_cef {

// The code of a DevTools error text ("net::ERR_NAME_NOT_RESOLVED" or the
// bare name); ERR_FAILED for names not in the table.
cef_errorcode_t NetErrorFromText(const std::string& text);

}  // namespace bv_cef

#endif  // BV_CEF_SRC_BROWSER_NET_ERROR_H_
