#ifndef BV_TRANSFERS_REST_CBUCKET_H_
#define BV_TRANSFERS_REST_CBUCKET_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bv-transfers/dt_error.h"

namespace bv_transfers {

// A small client chaining login, bucket creation and adding a file. Not
// used by the transfer engine.
class CBucket {
 public:
  struct UserCredentials {
    std::string userId;
    std::string password;
  };
  struct InitResult {
    std::string bucketId;
    std::string bucketToken;
    uint64_t bucketTokenExpiry = 0;
    std::string authToken;
    uint64_t authTokenExpiry = 0;
  };
  struct AddFileResult {
    std::string fileId;
    std::wstring fileUrl;
    std::string uploadUrl;
    std::vector<std::pair<std::string, std::string>> headers;
  };

  explicit CBucket(const UserCredentials& credentials);

  dt_error login();
  // Empty texts on any failure.
  InitResult init();
  // Empty record when the service lists no file.
  AddFileResult addFile(const std::wstring& fileUrl);

 private:
  std::string m_bucketId;
  std::string m_bucketToken;
  std::string m_userId;
  std::string m_password;
  std::string m_authToken;
  uint64_t m_authTokenExpiry = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_REST_CBUCKET_H_
