/*
 * Walks the service's steps for putting a file into a new bucket: log in, create the bucket, then
 * announce the file and get its upload address. State passes between the steps through members:
 * login() stores the auth token, init() stores the bucket id and token, and addFile() sends all of
 * them. So init() has to succeed before addFile() is called; it runs login() itself. Each step
 * uses a fresh call object, sending first and then reading the answer.
 */
#include "rest/CBucket.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include "bvt-core/string_convert.h"
#include "porting/PortingLib.h"
#include "rest/CRestApiBucketAddFiles.h"
#include "rest/CRestApiBucketInit.h"
#include "rest/CRestApiLogin.h"

namespace bv_transfers {

CBucket::CBucket(const UserCredentials& credentials)
    : m_userId(credentials.userId), m_password(credentials.password) {}

dt_error CBucket::login() {
  CRestApiLogin call;
  CRestApiLogin::RequestDetails request{m_userId, m_password};
  dt_error rc = call.sendRequest(request);
  if (rc != DT_SUCCESS) return rc;
  CRestApiLogin::ResponseDetails answer;
  rc = call.receiveResponse(answer);
  if (rc == DT_SUCCESS) {
    // Stored only on success; a failed login leaves an earlier token in place.
    m_authToken = answer.token;
    m_authTokenExpiry = answer.tokenExpiry;
  }
  return rc;
}

CBucket::InitResult CBucket::init() {
  if (login() != DT_SUCCESS) return InitResult();
  CRestApiBucketInit call;
  CRestApiAuthBase::RequestDetails request{m_authToken, m_authTokenExpiry};
  if (call.sendRequest(request) != DT_SUCCESS) return InitResult();
  CRestApiBucketInit::Response answer;
  if (call.receiveResponse(answer) != DT_SUCCESS) return InitResult();
  // Kept for addFile(); the result hands the caller the same values plus the expiry times.
  m_bucketId = answer.bucketId;
  m_bucketToken = answer.token;
  InitResult result;
  result.bucketId = answer.bucketId;
  result.bucketToken = answer.token;
  result.bucketTokenExpiry = answer.tokenExpiry;
  result.authToken = m_authToken;
  result.authTokenExpiry = m_authTokenExpiry;
  return result;
}

CBucket::AddFileResult CBucket::addFile(const std::wstring& fileUrl) {
  AddFileResult result;
  std::wstring url = fileUrl;
  std::wstring widePath;
  FileUrlToFilePath(url, widePath);
  std::string path;
  string_convert::WStringToString(widePath, path);

  CRestApiBucketAddFiles::RequestDetails request;
  request.authToken = m_authToken;
  request.authTokenExpiry = m_authTokenExpiry;
  request.bucketId = m_bucketId;
  request.bucketToken = m_bucketToken;
  CRestApiBucketAddFiles::RequestDetails::FileSpec spec;
  // Poco throws when the size cannot be read, for instance for a missing file; the empty record is
  // then returned before any request goes out.
  try {
    spec.name = Poco::Path(path).getFileName();
    spec.size = static_cast<uint64_t>(Poco::File(path).getSize());
  } catch (const std::exception&) {
    return result;
  }
  request.files.push_back(spec);

  CRestApiBucketAddFiles call;
  if (call.sendRequest(request) != DT_SUCCESS) return result;
  CRestApiBucketAddFiles::Response answer;
  // One file was announced, so the first entry is its answer; the empty check guards the index
  // below.
  if (call.receiveResponse(answer) != DT_SUCCESS || answer.files.empty()) return result;
  result.fileId = answer.files[0].fileId;
  result.fileUrl = fileUrl;
  result.uploadUrl = answer.files[0].uploadUrl;
  result.headers = answer.files[0].headers;
  return result;
}

}  // namespace bv_transfers
