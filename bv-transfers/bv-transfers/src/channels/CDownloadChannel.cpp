/*
 * Fetches one byte range over HTTP and writes it at its place in the local file, through hooks
 * that override those of CTransferChannelBase. A URL is obtained, the request is given its range,
 * and the response head is checked before a body byte is taken; the body then goes from onGetData
 * to onSendBuffer, which queues it for a writer. Results steer the retries: DT_CANCELLED stands
 * for a redirect and DT_STOPPED for a refused URL, and onConnectionFailure handles both.
 * m_writePosition, m_handedOver and m_ticket carry state between the hooks until onTransferLoopEnd
 * settles an attempt.
 */
#include "channels/CDownloadChannel.h"

#include <algorithm>
#include <cstring>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

#include "bvt-core/string_convert.h"
#include "channels/IDownloadUrlSource.h"
#include "channels/ITransferFile.h"
#include "db/CDatabase.h"
#include "db/CDownloadChannelsDbInfo.h"
#include "log/LogLine.h"
#include "net/CCurlCachedHandle.h"
#include "net/curl_helper.h"

namespace bv_transfers {

const unsigned CDownloadChannel::kChunksInFlight;

namespace {

ITransferFile* asDownloadFile(ITransferFile* parent) {
  return parent && dynamic_cast<IDownloadUrlSource*>(parent) ? parent : nullptr;
}

// 304 is not among these: it names no new place, so it falls through to the status checks and
// fails there.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "bytes first-last/total" (total may be "*") with exactly these ends.
bool contentRangeIs(const std::string& value, uint64_t first, uint64_t last) {
  const std::string text = Poco::trim(value);
  if (text.size() < 6 || Poco::icompare(text.substr(0, 6), "bytes ") != 0) return false;
  // For 1000 and 5999 this is "1000-5999/"; the slash keeps 5999 from matching the start of a
  // longer number such as 59990.
  const std::string expected = std::to_string(first) + "-" + std::to_string(last) + "/";
  if (text.compare(6, expected.size(), expected) != 0) return false;
  const std::string total = text.substr(6 + expected.size());
  if (total == "*") return true;
  // Nineteen digits always fit 64 bits, so std::stoull cannot throw here. last counts from zero,
  // so the total must be greater: with last 5999 a total of 6000 passes and 5999 does not.
  return !total.empty() && total.size() <= 19 &&
         total.find_first_not_of("0123456789") == std::string::npos &&
         std::stoull(total) > last;
}

// True when text is a Content-Length of exactly expected; a list of
// identical values ("5000, 5000", left by a proxy that merged headers)
// counts as that one value.
bool lengthIs(const std::string& text, uint64_t expected) {
  // Tokens are trimmed but empty ones are kept, so "5000,,5000" is refused by the empty check
  // below.
  Poco::StringTokenizer values(text, ",", Poco::StringTokenizer::TOK_TRIM);
  if (values.count() == 0) return false;
  for (const std::string& value : values) {
    if (value.empty() || value.size() > 19 || value.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(value) != expected)
      return false;
  }
  return true;
}

// Empty when the body's framing is expected bytes read as they come: no
// transfer coding (its chunk lines would be written as data) and no length
// other than expected (the range's bytes would end up elsewhere or short).
// Without a length the body ends with the connection.
std::string framingFault(const Poco::Net::HTTPResponse& response, uint64_t expected) {
  const std::string coding = Poco::trim(response.get("Transfer-Encoding", ""));
  if (!coding.empty() && Poco::icompare(coding, "identity") != 0) return "Transfer-Encoding: " + coding;
  if (response.has("Content-Length")) {
    const std::string length = Poco::trim(response.get("Content-Length"));
    if (!lengthIs(length, expected)) return "Content-Length: " + length + ", expected " + std::to_string(expected);
  }
  return std::string();
}

}  // namespace

CDownloadChannel::CDownloadChannel(const std::wstring& localPath, uint64_t offset, uint64_t size,
                                   ITransferFile* parent, unsigned index,
                                   const Poco::SharedPtr<ITransferBufferManager>& bufferManager,
                                   bool isNew)
    : CTransferChannelBase("", localPath, offset, size, parent, index, bufferManager, isNew) {
  m_parent = asDownloadFile(parent);  // Not shared with any thread yet.
  if (CDatabase* db = CDatabase::getInstance()) m_channelsTable = db->getDownloadChannelsInfo();
  if (isNew && m_channelsTable) {
    CDownloadChannelsDbInfo::ChannelInfo info;
    info.fileUid = m_fileUid;
    info.offset = offset;
    info.bytesToTransfer = size;
    info.state = kTransferring;
    // Later state changes find this row by file uid and offset, as onDbStateModify does.
    m_channelsTable->insert(info);
  }
}

// The thread has to end while this is still a CDownloadChannel: it calls these overrides and uses
// members that are destroyed before the base destructor runs.
CDownloadChannel::~CDownloadChannel() { shutdownThread(); }

int CDownloadChannel::start() {
  if (m_localPath.empty()) {
    BV_BLOG_ERROR(m_logger, "Unable to start download channel, path is empty!");
    return 1;
  }
  BV_BLOG_INFO(m_logger, "Starting download of a channel. File id: " << m_fileUid
                                                                      << ". Offset: " << m_offset);
  return CTransferChannelBase::start();
}

void CDownloadChannel::stop() {
  // Masked because a download URL can carry a signature or a token.
  BV_BLOG_INFO(m_logger, "Stoping download of a channel. Channel url: "
                             << maskSecrets(urlForLog()) << ". Offset: " << m_offset);
  CTransferChannelBase::stop();
}

void CDownloadChannel::cancel() {
  BV_BLOG_INFO(m_logger, "Canceling download of a channel. Channel url: "
                             << maskSecrets(urlForLog()) << ". Offset: " << m_offset);
  CTransferChannelBase::cancel();
}

void CDownloadChannel::pause() {
  BV_BLOG_INFO(m_logger, "Pausing download of a channel. Channel url: "
                             << maskSecrets(urlForLog()) << ". Offset: " << m_offset);
  CTransferChannelBase::pause();
}

void CDownloadChannel::resume() {
  BV_BLOG_INFO(m_logger, "Resuming download of a channel. Channel url: "
                             << maskSecrets(urlForLog()) << ". Offset: " << m_offset);
  CTransferChannelBase::resume();
}

void CDownloadChannel::setParent(ITransferFile* parent) {
  CTransferChannelBase::setParent(asDownloadFile(parent));
}

// Looks the parent up on each call instead of keeping the interface, since setParent may clear it
// while the channel runs.
IDownloadUrlSource* CDownloadChannel::urlSource() const {
  ITransferFile* parent = getParent();
  return parent ? dynamic_cast<IDownloadUrlSource*>(parent) : nullptr;
}

// Asks for a URL only while none is set, so a redirect target or a refreshed URL stays in use for
// later connections.
dt_error CDownloadChannel::onBeforeConnectionInit() {
  if (!m_url.empty()) return DT_SUCCESS;
  IDownloadUrlSource* source = urlSource();
  if (!source) return DT_INVALID_REQUEST;
  std::string url;
  const dt_error r = source->refreshDownloadUrl(url, false);
  setUrl(url);
  if (r == DT_SUCCESS) return DT_SUCCESS;
  BV_BLOG_WARNING(m_logger, "Download channel: Unable to obtain new file url");
  // Groups as (URL present or DT_BODY_NOT_ACCEPTED) ? r : DT_NO_DOWNLOAD_URL. A plain DT_FAILURE
  // with no URL thus becomes DT_NO_DOWNLOAD_URL, while DT_BODY_NOT_ACCEPTED is passed on as it is.
  return !url.empty() || r == DT_BODY_NOT_ACCEPTED ? r : DT_NO_DOWNLOAD_URL;
}

// DT_SUCCESS from here means try again with the current m_url without counting an attempt; another
// result leaves the failure counted.
dt_error CDownloadChannel::onConnectionFailure(dt_error error) {
  if (error == DT_CANCELLED) return DT_SUCCESS;  // Redirected: m_url is the new location.
  if (error == DT_STOPPED) {                      // The server refused the URL.
    BV_BLOG_WARNING(m_logger, "Refetching download URL");
    IDownloadUrlSource* source = urlSource();
    if (!source) return DT_FAILURE;
    std::string url;
    // The refresh is forced, because the URL in hand is the one just refused.
    const dt_error r = source->refreshDownloadUrl(url, true);
    setUrl(url);
    return r;
  }
  return DT_FAILURE;
}

void CDownloadChannel::onBeforeSendHttpRequest(Poco::Net::HTTPRequest& request,
                                               uint64_t alreadyTransferred) {
  // The method stays GET.
  bool wholeFile = false;
  // Only a fresh start may leave the range out. With 300000 bytes of a 4206649-byte file kept, the
  // request asks for bytes=300000-4206648.
  if (m_offset == 0 && alreadyTransferred == 0) {
    IDownloadUrlSource* source = urlSource();
    wholeFile = source && source->getDownloadFileSize() == m_size;
  }
  m_rangeSent = false;
  // Set anew for each request, so that writing goes on right after the kept bytes whatever the
  // last attempt had queued.
  m_writePosition = m_offset + alreadyTransferred;
  // An empty range has no last byte, and at offset 0 the subtraction below would wrap around.
  if (!wholeFile && m_size > 0) {
    m_rangeFirst = m_offset + alreadyTransferred;
    m_rangeLast = m_offset + m_size - 1;
    const std::string range =
        "bytes=" + std::to_string(m_rangeFirst) + "-" + std::to_string(m_rangeLast);
    BV_BLOG_INFO(m_logger, "Download, setting content range to: " << range);
    request.set("Range", range);
    m_rangeSent = true;
  } else {
    BV_BLOG_INFO(m_logger,
                 "Starting download from the beginning of the stream, so not including range "
                 "header");
  }
  request.set("Accept", "*/*");
}

dt_error CDownloadChannel::onAfterRequestSent(CCurlCachedHandle& handle) {
  // Body bytes left over from an earlier response must not be read as the start of this one.
  m_remainder.clear();
  m_remainderOffset = 0;
  Poco::Net::HTTPResponse response;
  const dt_error r = receiveHttpResponse(handle, response, m_remainder);
  if (r != DT_SUCCESS) {
    BV_BLOG_ERROR(m_logger, "Failed to receive response!");
    return r;
  }
  BV_BLOG_INFO(m_logger, "Successfully received response!");
  BV_BLOG_INFO(m_logger, "Successfully got status!");
  const int status = static_cast<int>(response.getStatus());
  if (status == 403) {
    BV_BLOG_WARNING(m_logger, "Got http status code: " << status);
    // Makes onConnectionFailure force a new URL.
    return DT_STOPPED;
  }
  if (isRedirect(status)) {
    try {
      if (!response.has("Location")) {
        BV_BLOG_ERROR(m_logger, "Redirect without a location header. Http status: " << status);
        return DT_FAILURE;
      }
      Poco::URI target(Poco::URI(m_url), response.get("Location"));  // Relative ones too.
      const std::string scheme = Poco::toLower(target.getScheme());
      // Checked after resolving, so a relative Location passes with the scheme of the current URL.
      if (scheme != "http" && scheme != "https") {
        BV_BLOG_ERROR(m_logger, "Redirect to an unsupported scheme: " << scheme);
        return DT_FAILURE;
      }
      setUrl(target.toString());
      BV_BLOG_INFO(m_logger, "Redirected to URL: " << maskSecrets(m_url));
    } catch (const std::exception& e) {
      BV_BLOG_INFO(m_logger,
                   "Exception caught when trying to extract location header from http response. "
                   "Exception message: "
                       << e.what());
      return DT_FAILURE;
    }
    if (IDownloadUrlSource* source = urlSource()) source->setRedirectedFileUrl(m_url);
    return DT_CANCELLED;
  }
  std::string fault;
  if (m_rangeSent) {
    // Any other answer would put the wrong bytes at the range's place.
    if (status == 206 && contentRangeIs(response.get("Content-Range", ""), m_rangeFirst,
                                        m_rangeLast)) {
      // Both ends are included: 1000 to 5999 is 5000 bytes, and the framing must carry exactly
      // that many.
      fault = framingFault(response, m_rangeLast - m_rangeFirst + 1);
      if (fault.empty()) return DT_SUCCESS;
      BV_BLOG_ERROR(m_logger, "Response framing does not match the requested bytes: " << fault);
      return DT_FAILURE;
    }
    BV_BLOG_ERROR(m_logger, "Unsuccessful http status code: "
                                << status << " for the range " << m_rangeFirst << "-"
                                << m_rangeLast << ". Content-Range: "
                                << response.get("Content-Range", ""));
    return DT_FAILURE;
  }
  // 206 is refused here because no range was asked for, so a part cannot be taken for the whole
  // file.
  if (status >= 200 && status < 300 && status != 206) {
    // An empty file reads no body, so no framing can put a wrong byte in it.
    if (m_size == 0) return DT_SUCCESS;
    fault = framingFault(response, m_size);
    if (fault.empty()) return DT_SUCCESS;
    BV_BLOG_ERROR(m_logger, "Response framing does not match the requested bytes: " << fault);
    return DT_FAILURE;
  }
  BV_BLOG_ERROR(m_logger, "Unsuccessful http status code: " << status);
  return DT_FAILURE;
}

// Fills the buffer first from the body bytes that came with the head, then from the socket until
// length is reached or a receive fails.
dt_error CDownloadChannel::onGetData(CCurlCachedHandle& handle, ILocalFile& /*file*/,
                                     char* buffer, uint64_t length, uint64_t& got) {
  got = 0;
  if (m_remainderOffset < m_remainder.size()) {
    const uint64_t n =
        std::min<uint64_t>(length, m_remainder.size() - m_remainderOffset);
    std::memcpy(buffer, m_remainder.data() + m_remainderOffset, static_cast<size_t>(n));
    m_remainderOffset += static_cast<uint32_t>(n);
    if (m_remainderOffset >= m_remainder.size()) {
      m_remainder.clear();
      m_remainderOffset = 0;
    }
    got = n;
    if (n == length) return DT_SUCCESS;
  }
  dt_error r = DT_SUCCESS;
  while (got < length) {
    size_t received = 0;
    r = curl_helper::receiveBytes(handle, m_socket, buffer + got,
                                  static_cast<size_t>(length - got), received);
    if (r != DT_SUCCESS) {
      BV_BLOG_ERROR(m_logger, "Download channel: Failed to receive data!");
      break;
    }
    got += received;
  }
  // Bytes received before an error are still handed on, so that they can be written and kept; the
  // error is returned by a call that gets nothing.
  return got > 0 ? DT_SUCCESS : r;
}

// Writes on the calling thread at the file's current position, in pieces of at most 1 GiB because
// WriteBuffer takes an int length.
dt_error CDownloadChannel::onSendData(CCurlCachedHandle& /*handle*/, ILocalFile& file,
                                      char* buffer, uint64_t length, uint64_t& done) {
  done = 0;
  while (done < length) {
    const uint64_t want = length - done;
    const int piece = want > 0x40000000u ? 0x40000000 : static_cast<int>(want);
    if (!file.WriteBuffer(buffer + done, piece)) {
      BV_BLOG_ERROR(m_logger, "Download channel: Failed to write to file!");
      return DT_LOCAL_FILE_ERROR;
    }
    done += static_cast<uint64_t>(piece);
  }
  m_writePosition += length;
  // The write that reaches the range's end succeeds only with a flush; if that fails, done goes
  // back to 0 and none of this piece counts.
  if (m_writePosition >= m_offset + m_size && !file.Sync()) {
    BV_BLOG_ERROR(m_logger, "Download channel: Failed to flush file to disk!");
    done = 0;
    return DT_LOCAL_FILE_ERROR;
  }
  return DT_SUCCESS;
}

dt_error CDownloadChannel::onSendBuffer(CCurlCachedHandle& /*handle*/, ILocalFile& file,
                                        std::unique_ptr<CTransferBufferRef>& buffer,
                                        uint64_t length, uint64_t& done) {
  done = 0;
  if (length == 0) return DT_SUCCESS;
  // Taken at an attempt's first chunk, since the range's last chunk and onTransferLoopEnd both let
  // the writer go.
  if (!m_writer) {
    std::string path;
    string_convert::WStringToString(m_localPath, path);
    m_writer = CFileWriter::forPath(path);
  }
  m_ticket.waitBelow(kChunksInFlight);
  // A chunk queued earlier may have failed by now; stopping here keeps further chunks from being
  // queued behind the gap.
  if (m_ticket.failed()) {
    BV_BLOG_ERROR(m_logger, "Download channel: Failed to write to file!");
    return DT_LOCAL_FILE_ERROR;
  }
  const uint64_t position = m_writePosition;
  const bool endsRange = m_writePosition + length >= m_offset + m_size;
  m_writer->submit(file, position, std::move(buffer), length, m_ticket);
  m_writePosition += length;
  if (!endsRange) {
    m_handedOver += length;
    done = length;
    return DT_SUCCESS;
  }
  // The last chunk: every byte of the range in the file, then on the device.
  bool failed = false;
  // Kept for onTransferLoopEnd, which finds no writer any more and so cannot ask the ticket
  // itself.
  m_landedEarly = m_ticket.finish(failed);
  m_writer.reset();
  if (failed) {
    BV_BLOG_ERROR(m_logger, "Download channel: Failed to write to file!");
    return DT_LOCAL_FILE_ERROR;
  }
  if (!file.Sync()) {
    BV_BLOG_ERROR(m_logger, "Download channel: Failed to flush file to disk!");
    return DT_LOCAL_FILE_ERROR;
  }
  // Counted only after the flush, so a failed flush leaves the last chunk out of the handed-over
  // bytes.
  m_handedOver += length;
  done = length;
  return DT_SUCCESS;
}

// Waits for the chunks still being written, then returns how many bytes were counted as done but
// never reached the file, so that they can be taken back from the progress.
uint64_t CDownloadChannel::onTransferLoopEnd(bool& failed) {
  failed = false;
  uint64_t landed = 0;
  if (m_writer) {
    landed = m_ticket.finish(failed);
    m_writer.reset();
    if (failed) BV_BLOG_ERROR(m_logger, "Download channel: Failed to write to file!");
  } else {
    landed = m_landedEarly;  // Finished already by the range's last chunk, or nothing written.
  }
  // Landed can be the larger one: when the last chunk is written but its flush fails, it has
  // landed without being handed over. The difference is then 0 instead of wrapping around.
  const uint64_t lost = m_handedOver > landed ? m_handedOver - landed : 0;
  // Both counts belong to one attempt; left standing, they would distort the next one's loss.
  m_handedOver = 0;
  m_landedEarly = 0;
  return lost;
}

void CDownloadChannel::onDbStateModify(ITransferChannel::State state) {
  if (m_channelsTable) m_channelsTable->modifyState(m_fileUid, m_offset, state);
}

}  // namespace bv_transfers
