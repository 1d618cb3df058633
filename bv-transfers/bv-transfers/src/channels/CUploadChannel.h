#ifndef BV_TRANSFERS_CHANNELS_CUPLOAD_CHANNEL_H_
#define BV_TRANSFERS_CHANNELS_CUPLOAD_CHANNEL_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Mutex.h>
#include <Poco/SharedPtr.h>

#include "channels/CHashStage.h"
#include "channels/CMd5Digest.h"
#include "channels/CTransferChannelBase.h"

namespace bv_transfers {

class CChannelsDbInfo;

// Uploads one part of a local file with one PUT to the part's URL, with the
// headers that came with it. The body goes out only after the server's
// 100 go-ahead; the final answer's ETag must be the quoted MD5 of the bytes
// sent, hashed buffer by buffer in order by a CHashStage while the channel
// sends them and reads the next. Never resumes inside a part: after a pause
// or an error the whole part is sent again.
//
// m_partMd5 is touched by the hash stage's thread while an attempt's loop
// runs, and by the channel thread outside it. The first-answer fields, the
// stage and the buffers waiting for it are touched only on the channel
// thread; the headers are read-only after construction.
class CUploadChannel : public CTransferChannelBase {
 public:
  typedef std::vector<std::pair<std::string, std::string>> HttpHeaders;

  // isNew: inserts the channel's rows into the upload channels table.
  CUploadChannel(const std::string& url, const std::wstring& localPath, uint64_t offset,
                 uint64_t size, const HttpHeaders& headers, ITransferFile* parent, unsigned index,
                 const Poco::SharedPtr<ITransferBufferManager>& bufferManager, bool isNew);
  ~CUploadChannel() override;

  void setMaxTransferSpeed(unsigned bytesPerSecond) override;
  // 1 when the URL or the path is empty.
  int start() override;
  void cancel() override;
  void stop() override;
  void pause() override;
  void resume() override;
  // From now on the channel writes no state to the upload channels table
  // (its upload was given up; its offset may belong to a new row).
  void detachFromDb();

 protected:
  void onBeforeSendHttpRequest(Poco::Net::HTTPRequest& request,
                               uint64_t alreadyTransferred) override;
  dt_error onAfterRequestSent(CCurlCachedHandle& handle) override;
  dt_error onTransferComplete(CCurlCachedHandle& handle) override;
  dt_error onGetData(CCurlCachedHandle& handle, ILocalFile& file, char* buffer, uint64_t length,
                     uint64_t& got) override;
  dt_error onSendData(CCurlCachedHandle& handle, ILocalFile& file, char* buffer, uint64_t length,
                      uint64_t& done) override;
  dt_error onSendBuffer(CCurlCachedHandle& handle, ILocalFile& file,
                        std::unique_ptr<CTransferBufferRef>& buffer, uint64_t length,
                        uint64_t& done) override;
  uint64_t onTransferLoopEnd(bool& failed) override;
  bool isRangeRequestSupported() override { return false; }
  ILocalFile::open_mode_t getFileOpenMode() override { return ILocalFile::kReadOnly; }
  void onDbStateModify(ITransferChannel::State state) override;

 private:
  dt_error checkEtag(const std::string* etag, int status);

  const std::string m_partUrl;
  const std::wstring m_partPath;
  const HttpHeaders m_httpHeaders;
  Poco::SharedPtr<ITransferBufferManager> m_partBufferManager;
  CMd5Digest m_partMd5;
  // Sent buffers kept until hashed, with their chunk numbers; after
  // m_partMd5, so that the stage goes first.
  std::deque<std::pair<uint64_t, std::unique_ptr<CTransferBufferRef>>> m_hashing;
  std::unique_ptr<CHashStage> m_hashStage;  // While an attempt's loop runs.
  // Held across a state write, so that none lands after detachFromDb
  // returns; its own mutex, so that pause and resume (m_mtx) never wait for
  // the database. Lock order: m_tableMtx, then the database's.
  Poco::FastMutex m_tableMtx;
  // Null without a database or once detached. GUARDED_BY(m_tableMtx) after
  // construction.
  Poco::SharedPtr<CChannelsDbInfo> m_channelsTable;

  // An empty part's first answer may already be the final one.
  bool m_finalAnswerReceived = false;
  bool m_finalHasEtag = false;
  std::string m_finalEtag;
  int m_finalStatus = 0;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CHANNELS_CUPLOAD_CHANNEL_H_
