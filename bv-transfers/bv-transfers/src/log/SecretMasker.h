#ifndef BV_TRANSFERS_LOG_SECRET_MASKER_H_
#define BV_TRANSFERS_LOG_SECRET_MASKER_H_

#include <string>

#include "bv-transfers/BvTransfersExport.h"

namespace bv_transfers {

// The text of a secret in a masked line.
extern BV_TRANSFERS_EXPORT const char kSecretMask[];  // "***"

// text with every secret replaced by kSecretMask, for the log. Handles, in
// any mix and wherever they stand in the text (URLs, HTTP heads, header
// lines, JSON bodies, curl traces):
//  - the value of every query parameter of a URL (names kept), including
//    path-only URLs such as "/a/b?token=x";
//  - the user information of a URL ("https://***@host/");
//  - the values of the Authorization, Proxy-Authorization, Cookie,
//    Set-Cookie and x-bv-auth-token headers ("Name: value" up to the end of
//    the line; names match in any case);
//  - the JSON values of "token" and "password" and of those header names
//    used as JSON keys (null values are kept);
//  - all of these also inside a quoted string or JSON escaped into a string
//    (a quoted header value ends at its closing quote; "\"" delimits keys,
//    ":\/\/" starts user information).
// Wrap every logged URL, head, header or body in it.
BV_TRANSFERS_EXPORT std::string maskSecrets(const std::string& text);

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_LOG_SECRET_MASKER_H_
