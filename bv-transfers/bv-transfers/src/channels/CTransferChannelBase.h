#ifndef BV_TRANSFERS_CHANNELS_CTRANSFER_CHANNEL_BASE_H_
#define BV_TRANSFERS_CHANNELS_CTRANSFER_CHANNEL_BASE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>
#include <Poco/SharedPtr.h>
#include <Poco/Thread.h>

#include "bv-transfers/dt_error.h"
#include "buffers/CTransferBufferRef.h"
#include "buffers/ITransferBufferManager.h"
#include "channels/ITransferChannel.h"
#include "log/CBucketSpecificLogger.h"
#include "net/CConnectInterrupter.h"
#include "porting/ILocalFile.h"

namespace Poco {
namespace Net {
class HTTPRequest;
class HTTPResponse;
}  // namespace Net
}  // namespace Poco

namespace bv_transfers {

class CCurlCachedHandle;

// What upload and download channels share: the channel thread with its
// loop of attempts, pause/stop/cancel, counted and uncounted retries,
// resumption or restart of the part after an error, the throttle, pooled
// buffers and the raw HTTP exchange. Subclasses supply the hooks.
//
// Threads: the control operations run on the engine thread (or the owner's
// destructor); everything else runs on the channel thread. m_controlMtx
// serialises start/stop/cancel and the join; m_mtx guards the request
// flags, the speed, the parent, the URL and the socket.
// Lock order: m_controlMtx, then m_mtx. Neither is held while a hook, an
// event listener or the parent file is called, except that stop and cancel
// hold m_controlMtx (never m_mtx) while they join.
//
// A subclass destructor must call shutdownThread() first, so that the
// thread never runs a hook of a half-destroyed object.
class CTransferChannelBase : public ITransferChannel, private Poco::Runnable {
 public:
  // Uncounted retries (redirects, refreshed URLs) allowed in a row before
  // they count as one failed attempt.
  static const unsigned kMaxUncountedRetries = 20;
  // The most one chunk asks of the file's buffer manager. Asking for the
  // whole rest of the part let one channel take the whole 15 MiB pool at a
  // fast speed while the others spun on an empty pool; a buffer of this size
  // also stays in the core's cache between the receive and the write (or
  // the read, the hash and the send).
  static const uint64_t kMaxChunkBytes = 262144;

  // Test seam: while set, every channel's throttle and waits read this time
  // (steady-clock microseconds) instead of the steady clock, and a wait does
  // not sleep but moves the time on to its deadline (unless interrupted).
  // A throttled run then takes exactly the windows its bytes need, however
  // fast the machine. nullptr restores the steady clock. Set and cleared
  // only while no channel runs; not owned.
  static void setClockForTesting(std::atomic<int64_t>* microseconds);

  // parent: not owned; asked for its ids here. isNew is for the subclasses
  // (a new channel inserts its table row).
  CTransferChannelBase(const std::string& url, const std::wstring& localPath, uint64_t offset,
                       uint64_t size, ITransferFile* parent, unsigned index,
                       const Poco::SharedPtr<ITransferBufferManager>& bufferManager, bool isNew);
  ~CTransferChannelBase() override;

  void setMaxRetries(unsigned maxRetries) override;
  void setMaxTransferSpeed(unsigned bytesPerSecond) override;
  int start() override;
  void cancel() override;
  void stop() override;
  bool isStarted() override;
  void pause() override;
  void resume() override;
  bool isPaused() override;
  uint64_t getOffset() override { return m_offset; }
  ITransferFile* getParent() const override;
  void setParent(ITransferFile* parent) override;

 protected:
  // The channel thread.
  void run() override;
  virtual dt_error onBeforeConnectionInit() { return DT_SUCCESS; }
  // Non-zero: a counted attempt; 0: retry at once without counting.
  virtual dt_error onConnectionFailure(dt_error) { return DT_FAILURE; }
  virtual void onBeforeSendHttpRequest(Poco::Net::HTTPRequest&, uint64_t /*alreadyTransferred*/) {}
  virtual dt_error onAfterRequestSent(CCurlCachedHandle&) { return DT_SUCCESS; }
  virtual dt_error onTransferComplete(CCurlCachedHandle&) { return DT_SUCCESS; }
  // Fill the buffer: got says how much. Non-zero ends the attempt.
  virtual dt_error onGetData(CCurlCachedHandle& handle, ILocalFile& file, char* buffer,
                             uint64_t length, uint64_t& got) = 0;
  // Drain the buffer: done says how much. Non-zero ends the attempt.
  virtual dt_error onSendData(CCurlCachedHandle& handle, ILocalFile& file, char* buffer,
                              uint64_t length, uint64_t& done) = 0;
  // Drains a filled buffer (length bytes at its start). The default calls
  // onSendData and gives the buffer back when it returns; a subclass may
  // take the buffer over and count its bytes as done while they are still
  // in flight, as long as onTransferLoopEnd then accounts for them.
  virtual dt_error onSendBuffer(CCurlCachedHandle& handle, ILocalFile& file,
                                std::unique_ptr<CTransferBufferRef>& buffer, uint64_t length,
                                uint64_t& done);
  // Once per attempt, when its transfer loop ends however it ends, before
  // the file is closed: waits for bytes still in flight. Returns how many
  // of the bytes counted as done did not land (they are counted again as
  // not transferred); failed: one of them failed locally.
  virtual uint64_t onTransferLoopEnd(bool& failed) {
    failed = false;
    return 0;
  }
  // true keeps transferred bytes across a pause or an error.
  virtual bool isRangeRequestSupported() = 0;
  virtual ILocalFile::open_mode_t getFileOpenMode() = 0;
  virtual void onDbStateModify(ITransferChannel::State state) = 0;

  // Reads the response head; bytes after it go to bodyStart. headStart:
  // bytes already read that begin the head. An unreadable or malformed head
  // is a transfer error (13), never an exception.
  dt_error receiveHttpResponse(CCurlCachedHandle& handle, Poco::Net::HTTPResponse& response,
                               std::vector<char>& bodyStart,
                               const std::vector<char>& headStart = std::vector<char>());

  // Joins a running thread (as stop does). Idempotent.
  void shutdownThread();

  // The URL as other threads may read it. REQUIRES: m_mtx not held.
  std::string urlForLog() const;
  // Channel thread only: replaces the URL (the download channel's
  // redirects and refreshed URLs).
  void setUrl(const std::string& url);

  // Immutable after construction, or touched only by the channel thread.
  const uint64_t m_offset;
  const uint64_t m_size;
  std::string m_fileUid;
  CBucketSpecificLogger m_logger;
  std::string m_url;  // Written by the channel thread under m_mtx.
  const std::wstring m_localPath;
  Poco::SharedPtr<ITransferBufferManager> m_bufferManager;
  long m_socket;  // Written by the channel thread under m_mtx; -1 = none.

  mutable Poco::FastMutex m_mtx;
  ITransferFile* m_parent;  // GUARDED_BY(m_mtx). Not owned.

 private:
  struct Flags {
    bool cancel = false;
    bool stop = false;
    bool pause = false;
    unsigned speed = 0;
  };

  // Forgets m_socket when an exchange ends, however it ends.
  struct SocketReset {
    explicit SocketReset(CTransferChannelBase& c) : channel(c) {}
    ~SocketReset() { channel.clearSocket(); }
    CTransferChannelBase& channel;
  };

  // stop (cancel false) or cancel: ask a running thread to end, then join.
  void endThread(bool cancel);

  // Steps of the channel thread.
  void runAttempts();
  void onPause();
  dt_error openFile(ILocalFile& file, uint64_t alreadyTransferred);
  dt_error initiateConnection(CCurlCachedHandle& handle, uint64_t alreadyTransferred,
                              bool freshConnect);
  dt_error transfer(ILocalFile& file, CCurlCachedHandle& handle, uint64_t remaining,
                    uint64_t& thisAttempt);
  void sendProgressEvent(uint64_t left);
  void takeBackProgress(uint64_t bytes);
  void raiseState(State state, transfer_defs::FileErrorType error);
  void clearSocket();

  Flags readFlags();
  // cancel or stop, as the result that ends the run; 0 when neither.
  dt_error endRequested();
  // Waits until deadline, or less when pause, stop or cancel is requested
  // meanwhile. REQUIRES: m_mtx not held.
  void waitUnlessInterrupted(std::chrono::steady_clock::time_point deadline);

  Poco::FastMutex m_controlMtx;
  Poco::Thread m_thread;
  bool m_joinPending;  // GUARDED_BY(m_controlMtx): started, not yet joined.
  Poco::Condition m_pauseCondition;  // Used with m_mtx.

  // GUARDED_BY(m_mtx)
  bool m_cancelRequested;
  bool m_stopRequested;
  bool m_pauseRequested;
  bool m_running;  // From start until run returns.
  unsigned m_maxTransferSpeed;
  unsigned m_maxRetries;

  uint64_t m_bytesReported;  // Channel thread (and start, before it runs).
  // Net sum of this run's progress deltas: what a failing end takes back.
  uint64_t m_bytesKept;      // Channel thread (and start, before it runs).
  // Ends a connect (TCP or TLS) at a stop or cancel.
  CConnectInterrupter m_connectInterrupter;
};

}  // namespace bv_transfers

#endif  // BV_TRANSFERS_CHANNELS_CTRANSFER_CHANNEL_BASE_H_
