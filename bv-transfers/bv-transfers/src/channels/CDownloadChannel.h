#ifndef BV_TRANSFERS_CHANNELS_CDOWNLOAD_CHANNEL_H_
#define BV_TRANSFERS_CHANNELS_CDOWNLOAD_CHANNEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Poco/SharedPtr.h>

#include "channels/CFileWriter.h"
#include "channels/CTransferChannelBase.h"

namespace bv_transfers {

class CDownloadChannelsDbInfo;
class IDownloadUrlSource;

// Downloads one part of a file with a GET and writes it into the local
// (temporary) file at the part's position. Starts without a URL: asks its
// download file for one before connecting, for a new one after a 403, and
// follows redirects itself. Keeps the bytes written across a pause or a
// failed attempt and goes on with the rest of the range.
//
// A part that is not the whole file asks for its bytes with a Range
// header, and only a 206 whose Content-Range is that range is data; the
// whole file is asked for without a range and only a 2xx other than 206
// is data.
//
// Chunks are written by the file's CFileWriter while the next ones are
// received, at most kChunksInFlight at a time; each counts as transferred
// once handed over, and what failed to land is counted back when the
// attempt ends. The chunk that ends the range waits for the others and
// flushes the file to the storage device, so that a range is recorded as
// completed only once its bytes would survive a crash of the machine.
//
// m_remainder, m_rangeSent, m_writePosition, m_writer and the counts are
// touched only on the channel thread.
class CDownloadChannel : public CTransferChannelBase {
 public:
  static const unsigned kChunksInFlight = 3;

  // parent: the download file (an ITransferFile that is an
  // IDownloadUrlSource); any other parent is dropped. isNew: inserts the
  // channel's row into the download channels table.
  CDownloadChannel(const std::wstring& localPath, uint64_t offset, uint64_t size,
                   ITransferFile* parent, unsigned index,
                   const Poco::SharedPtr<ITransferBufferManager>& bufferManager, bool isNew);
  ~CDownloadChannel() override;

  // 1 when the path is empty.
  int start() override;
  void cancel() override;
  void stop() override;
  void pause() override;
  void resume() override;
  void setParent(ITransferFile* parent) override;

 protected:
  dt_error onBeforeConnectionInit() override;
  dt_error onConnectionFailure(dt_error error) override;
  void onBeforeSendHttpRequest(Poco::Net::HTTPRequest& request,
                               uint64_t alreadyTransferred) override;
  dt_error onAfterRequestSent(CCurlCachedHandle& handle) override;
  dt_error onGetData(CCurlCachedHandle& handle, ILocalFile& file, char* buffer, uint64_t length,
                     uint64_t& got) override;
  dt_error onSendData(CCurlCachedHandle& handle, ILocalFile& file, char* buffer, uint64_t length,
                      uint64_t& done) override;
  dt_error onSendBuffer(CCurlCachedHandle& handle, ILocalFile& file,
                        std::unique_ptr<CTransferBufferRef>& buffer, uint64_t length,
                        uint64_t& done) override;
  uint64_t onTransferLoopEnd(bool& failed) override;
  bool isRangeRequestSupported() override { return true; }
  ILocalFile::open_mode_t getFileOpenMode() override { return ILocalFile::kReadWrite; }
  void onDbStateModify(ITransferChannel::State state) override;

 private:
  // The parent as a download file, or null. REQUIRES: m_mtx not held.
  IDownloadUrlSource* urlSource() const;

  Poco::SharedPtr<CDownloadChannelsDbInfo> m_channelsTable;  // Null without a database.
  std::vector<char> m_remainder;  // Body bytes that came with the head.
  uint32_t m_remainderOffset = 0;  // Of them already handed out.
  bool m_rangeSent = false;
  uint64_t m_writePosition = 0;  // Where the next body byte goes in the file.
  uint64_t m_rangeFirst = 0;  // The range asked for, both ends included.
  uint64_t m_rangeLast = 0;
  // Shared with the other channels of the path while an attempt writes.
  std::shared_ptr<CFileWriter> m_writer;
  CFileWriter::Ticket m_ticket;
  uint64_t m_handedOver = 0;  // Bytes of this attempt counted as done.
  uint64_t m_landedEarly = 0;  // Of this attempt's, landed when its last chunk finished.
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CHANNELS_CDOWNLOAD_CHANNEL_H_
