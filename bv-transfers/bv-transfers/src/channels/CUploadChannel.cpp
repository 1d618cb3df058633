#include "channels/CUploadChannel.h"

#include <algorithm>
#include <memory>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include "db/CChannelsDbInfo.h"
#include "db/CDatabase.h"
#include "log/LogLine.h"
#include "net/CCurlCachedHandle.h"
#include "net/curl_helper.h"

namespace bv_transfers {

namespace {

// A header that would end the head early or add one of its own.
bool isSafeHeaderText(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool isInterim(int status) { return status >= 100 && status < 200; }

// Empty lines between answers are no head: a reader ignores them.
void skipLineEnds(std::vector<char>& bytes) {
  const auto first = std::find_if(bytes.begin(), bytes.end(), [](char c) { return c != '\r' && c != '\n'; });
  bytes.erase(bytes.begin(), first);
}

}  // namespace

CUploadChannel::CUploadChannel(const std::string& url, const std::wstring& localPath,
                               uint64_t offset, uint64_t size, const HttpHeaders& headers,
                               ITransferFile* parent, unsigned index,
                               const Poco::SharedPtr<ITransferBufferManager>& bufferManager,
                               bool isNew)
    : CTransferChannelBase(url, localPath, offset, size, parent, index, bufferManager, isNew),
      m_partUrl(url),
      m_partPath(localPath),
      m_httpHeaders(headers),
      m_partBufferManager(bufferManager) {
  if (CDatabase* db = CDatabase::getInstance()) m_channelsTable = db->getChannelsInfo();
  if (isNew && m_channelsTable) {
    CChannelsDbInfo::ChannelInfo info;
    info.fileUid = m_fileUid;
    info.url = url;
    info.localOffset = offset;
    info.bytesToUpload = size;
    info.state = kTransferring;
    info.httpHeaders = headers;
    m_channelsTable->insert(info);
  }
}

CUploadChannel::~CUploadChannel() {
  shutdownThread();
  // The stage reads the buffers kept in m_hashing: it goes first.
  m_hashStage.reset();
  m_hashing.clear();
}

void CUploadChannel::setMaxTransferSpeed(unsigned bytesPerSecond) {
  BV_BLOG_INFO(m_logger, "Setting max upload speed to " << bytesPerSecond
                                                        << " to a channel. Channel url: "
                                                        << maskSecrets(m_partUrl)
                                                        << ". Offset: " << m_offset);
  CTransferChannelBase::setMaxTransferSpeed(bytesPerSecond);
}

int CUploadChannel::start() {
  if (m_partUrl.empty() || m_partPath.empty()) {
    BV_BLOG_ERROR(m_logger, "Upload channel: unable to start since either url or path is empty!");
    return 1;
  }
  BV_BLOG_INFO(m_logger, "Starting upload of a channel. Channel url: "
                             << maskSecrets(m_partUrl) << ". Offset: " << m_offset);
  return CTransferChannelBase::start();
}

void CUploadChannel::cancel() {
  BV_BLOG_INFO(m_logger, "Canceling upload of a channel. Channel url: "
                             << maskSecrets(m_partUrl) << ". Offset: " << m_offset);
  CTransferChannelBase::cancel();
}

void CUploadChannel::stop() {
  BV_BLOG_INFO(m_logger, "Stoping upload of a channel. Channel url: "
                             << maskSecrets(m_partUrl) << ". Offset: " << m_offset);
  CTransferChannelBase::stop();
}

void CUploadChannel::pause() {
  BV_BLOG_INFO(m_logger, "Pausing upload of a channel. Channel url: "
                             << maskSecrets(m_partUrl) << ". Offset: " << m_offset);
  CTransferChannelBase::pause();
}

void CUploadChannel::resume() {
  BV_BLOG_INFO(m_logger, "Resuming upload of a channel. Channel url: "
                             << maskSecrets(m_partUrl) << ". Offset: " << m_offset);
  CTransferChannelBase::resume();
}

void CUploadChannel::onBeforeSendHttpRequest(Poco::Net::HTTPRequest& request,
                                             uint64_t /*alreadyTransferred*/) {
  // An upload never keeps bytes across attempts: every PUT sends the whole
  // part, so no range is asked for.
  request.setMethod(Poco::Net::HTTPRequest::HTTP_PUT);
  for (const auto& header : m_httpHeaders) {
    if (!isSafeHeaderText(header.first) || !isSafeHeaderText(header.second) ||
        header.first.empty()) {
      BV_BLOG_WARNING(m_logger, "Skipping a malformed upload header");
      continue;
    }
    request.set(header.first, header.second);
  }
  request.set("Content-Length", std::to_string(m_size));
  request.set("Expect", "100-continue");
  m_partMd5.reset();
  m_finalAnswerReceived = false;
  m_finalHasEtag = false;
  m_finalEtag.clear();
  m_finalStatus = 0;
}

dt_error CUploadChannel::onAfterRequestSent(CCurlCachedHandle& handle) {
  std::unique_ptr<Poco::Net::HTTPResponse> response(new Poco::Net::HTTPResponse);
  std::vector<char> rest;
  dt_error r = receiveHttpResponse(handle, *response, rest);
  if (r != DT_SUCCESS) {
    BV_BLOG_ERROR(m_logger, "Failed to receive response!");
    return r;
  }
  // Bytes that came with an interim answer (the go-ahead) begin the next
  // answer: a final one given before any body byte went out. Read it now;
  // sending the body and then waiting for an answer that has already come
  // would hold the attempt for the whole inactivity limit.
  bool answeredBeforeBody = false;
  while (isInterim(static_cast<int>(response->getStatus()))) {
    skipLineEnds(rest);
    if (rest.empty()) break;
    std::unique_ptr<Poco::Net::HTTPResponse> next(new Poco::Net::HTTPResponse);
    std::vector<char> after;
    r = receiveHttpResponse(handle, *next, after, rest);
    if (r != DT_SUCCESS) {
      BV_BLOG_ERROR(m_logger, "Failed to receive response!");
      return r;
    }
    response.swap(next);
    rest.swap(after);
    answeredBeforeBody = true;
  }
  const int status = static_cast<int>(response->getStatus());
  if (answeredBeforeBody && !isInterim(status)) {
    BV_BLOG_WARNING(m_logger, "Final answer came with the go-ahead, before the body. Http status: "
                                  << status);
  }
  if (status == 100 || (status == 200 && m_size == 0)) {
    BV_BLOG_INFO(m_logger, "Received expected HTTP response!");
    if (status == 200) {
      m_finalAnswerReceived = true;
      m_finalHasEtag = response->has("ETag");
      m_finalEtag = response->get("ETag", "");
      m_finalStatus = status;
    }
    return DT_SUCCESS;
  }
  // A final answer given before the body, 2xx included, cannot stand for
  // bytes the server never had.
  BV_BLOG_ERROR(m_logger, "Received unexpected HTTP response, request body will not be sent");
  return DT_BODY_NOT_ACCEPTED;
}

dt_error CUploadChannel::onGetData(CCurlCachedHandle& /*handle*/, ILocalFile& file, char* buffer,
                                   uint64_t length, uint64_t& got) {
  got = 0;
  while (got < length) {
    unsigned int read = 0;
    const uint64_t want = length - got;
    const int ask = want > 0x40000000u ? 0x40000000 : static_cast<int>(want);
    if (!file.ReadBuffer(buffer + got, ask, read) || read == 0) break;
    got += read;
  }
  return got > 0 || length == 0 ? DT_SUCCESS : DT_LOCAL_FILE_ERROR;
}

dt_error CUploadChannel::onSendData(CCurlCachedHandle& handle, ILocalFile& /*file*/, char* buffer,
                                    uint64_t length, uint64_t& done) {
  done = 0;
  while (done < length) {
    size_t sent = 0;
    const dt_error r = curl_helper::sendBytes(handle, m_socket, buffer + done,
                                              static_cast<size_t>(length - done), sent);
    // A buffer sent in part cannot be continued: its hashed bytes would not
    // all reach the server.
    if (r != DT_SUCCESS) return r;
    done += sent;
  }
  return DT_SUCCESS;
}

dt_error CUploadChannel::onSendBuffer(CCurlCachedHandle& handle, ILocalFile& file,
                                      std::unique_ptr<CTransferBufferRef>& buffer,
                                      uint64_t length, uint64_t& done) {
  done = 0;
  if (!m_hashStage) m_hashStage.reset(new CHashStage(m_partMd5));
  char* data = (*buffer)->getRawPointer();
  // Hashed while it is sent: both only read the buffer. Kept before the
  // stage may read it.
  m_hashing.emplace_back(0, std::move(buffer));
  m_hashing.back().first = m_hashStage->submit(data, length);
  const dt_error r = onSendData(handle, file, data, length, done);
  // One sent buffer may wait for its hash while the next is read; older
  // ones go back as soon as they are hashed.
  while (m_hashing.size() > 1) {
    m_hashStage->waitHashed(m_hashing.front().first);
    m_hashing.pop_front();
  }
  return r;
}

uint64_t CUploadChannel::onTransferLoopEnd(bool& failed) {
  failed = false;
  if (m_hashStage) m_hashStage->drain();
  m_hashing.clear();
  m_hashStage.reset();
  return 0;
}

dt_error CUploadChannel::checkEtag(const std::string* etag, int status) {
  const std::string digest = m_partMd5.hexDigest();
  if (etag == nullptr) {
    BV_BLOG_ERROR(m_logger, "Upload failed: no ETag in the answer. Calculated md5: " << digest);
    return DT_FAILURE;
  }
  if (*etag == "\"" + digest + "\"") {
    BV_BLOG_INFO(m_logger, "Successfully uploaded path: " << maskSecrets(m_partUrl)
                                                          << ". Http status: " << status);
    return DT_SUCCESS;
  }
  BV_BLOG_INFO(m_logger, "Upload failed due to md5 checksum mismatch. Calculated md5: " << digest);
  return DT_FAILURE;
}

dt_error CUploadChannel::onTransferComplete(CCurlCachedHandle& handle) {
  if (m_finalAnswerReceived) {
    // An empty part answered at once: that answer is the final one.
    return checkEtag(m_finalHasEtag ? &m_finalEtag : nullptr, m_finalStatus);
  }
  BV_BLOG_ERROR(m_logger, "Transfer completed! Receiving response!");
  Poco::Net::HTTPResponse response;
  std::vector<char> bodyStart;
  const dt_error r = receiveHttpResponse(handle, response, bodyStart);
  if (r != DT_SUCCESS) return r;
  const int status = static_cast<int>(response.getStatus());
  if (status >= 400) {
    BV_BLOG_ERROR(m_logger, "Error happened during file upload! Http status: " << status);
    return DT_FAILURE;
  }
  if (!response.has("ETag")) return checkEtag(nullptr, status);
  const std::string etag = response.get("ETag");
  return checkEtag(&etag, status);
}

void CUploadChannel::detachFromDb() {
  Poco::FastMutex::ScopedLock lock(m_tableMtx);
  m_channelsTable = nullptr;
}

void CUploadChannel::onDbStateModify(ITransferChannel::State state) {
  Poco::FastMutex::ScopedLock lock(m_tableMtx);
  if (m_channelsTable) m_channelsTable->modifyState(m_fileUid, m_offset, state);
}

}  // namespace bv_transfers
