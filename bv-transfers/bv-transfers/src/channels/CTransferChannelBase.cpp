/*
 * Moves one byte range of a file over HTTP on the channel's own thread, retrying until the part is
 * done, fails for good, or is stopped or cancelled. The engine side only sets request flags under
 * m_mtx and wakes or cuts whatever the thread waits on; the thread reads those flags between steps
 * and chunks. run() wraps runAttempts(), which for each attempt opens and seeks the local file,
 * connects, and lets transfer() pump pooled buffers between the subclass hooks. Progress is
 * reported as signed deltas, so bytes that have to be sent again are first taken back. A finished
 * thread stays joinable until the next start, stop or destruction joins it.
 */
#include "channels/CTransferChannelBase.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>

#include <curl/curl.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include "bvt-core/string_convert.h"
#include "channels/ITransferFile.h"
#include "log/LogLine.h"
#include "net/CCurlCachedHandle.h"
#include "net/curl_helper.h"

namespace bv_transfers {

// std::min takes its arguments by reference, so the constant needs this definition besides its
// in-class value.
const uint64_t CTransferChannelBase::kMaxChunkBytes;
static_assert(CTransferChannelBase::kMaxChunkBytes <= curl_helper::kMaxReceiveBytes,
              "a chunk is received in one call");

namespace {

std::atomic<std::atomic<int64_t>*> g_testClock{nullptr};

// The steady clock, or the test's time while one is set.
struct Clock {
  using time_point = std::chrono::steady_clock::time_point;
  static time_point now() {
    const std::atomic<int64_t>* test = g_testClock.load();
    return test ? time_point(std::chrono::microseconds(test->load())) : std::chrono::steady_clock::now();
  }
};

// Pause before asking again for a buffer when the pool has none, so that a starved channel does
// not spin.
const long kBufferRetryMs = 1;


// DT_PAUSED is left out on purpose: a paused attempt goes round the loop again and waits at its
// top.
bool endsRun(dt_error r) { return r == DT_SUCCESS || r == DT_CANCELLED || r == DT_STOPPED; }

}  // namespace

// The parent is asked for its ids before the logger is configured, because the logger takes them
// as values here. Without a parent the uids stay empty and the group is kNoGroup.
CTransferChannelBase::CTransferChannelBase(
    const std::string& url, const std::wstring& localPath, uint64_t offset, uint64_t size,
    ITransferFile* parent, unsigned index,
    const Poco::SharedPtr<ITransferBufferManager>& bufferManager, bool /*isNew*/)
    : m_offset(offset),
      m_size(size),
      m_url(url),
      m_localPath(localPath),
      m_bufferManager(bufferManager),
      m_socket(-1),
      m_parent(parent),
      m_joinPending(false),
      m_cancelRequested(false),
      m_stopRequested(false),
      m_pauseRequested(false),
      m_running(false),
      m_maxTransferSpeed(0),
      m_maxRetries(0),
      m_bytesReported(0),
      m_bytesKept(0) {
  std::string bucketUid;
  uint32_t groupId = CBucketSpecificLogger::kNoGroup;
  if (parent) {
    parent->getUid(m_fileUid);
    parent->getBucketUid(bucketUid);
    groupId = static_cast<uint32_t>(parent->getGroupId());
  }
  m_logger.configure(bucketUid, groupId, m_fileUid, static_cast<int32_t>(index));
}

CTransferChannelBase::~CTransferChannelBase() {
  BV_BLOG_INFO(m_logger, "Destroying channel. Url: " << maskSecrets(urlForLog()));
  if (Poco::Thread::current() == &m_thread) {
    // run() is still on this stack; going on would free it under its feet.
    BV_BLOG_ERROR(m_logger, "Channel released on its own thread; owners must release it elsewhere");
    std::abort();
  }
  // Returns at once when the subclass destructor has already joined the thread, since
  // m_joinPending is then false.
  shutdownThread();
}

void CTransferChannelBase::shutdownThread() { endThread(false); }

// A cancel outranks a stop: a later stop leaves a pending cancel alone, and a cancel after a stop
// sets both flags, which readers test cancel first.
void CTransferChannelBase::endThread(bool cancel) {
  if (Poco::Thread::current() == &m_thread) {
    // A listener on the channel thread: it cannot wait for its own thread,
    // nor take m_controlMtx, which an engine joining this thread may hold.
    // The request is only noted; the run ends at its next check.
    Poco::FastMutex::ScopedLock lock(m_mtx);
    // With the pause dropped, the run goes to its end without announcing a paused state on the
    // way.
    m_pauseRequested = false;
    if (cancel)
      m_cancelRequested = true;
    else if (!m_cancelRequested)
      m_stopRequested = true;
    return;
  }
  // Lock order: m_controlMtx, then m_mtx. m_mtx is let go before the join:
  // the channel thread needs it to see the request.
  Poco::FastMutex::ScopedLock control(m_controlMtx);
  // False when the thread was never started or is already joined, which makes repeated calls
  // harmless.
  if (!m_joinPending) return;
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    // A run that has ended by itself needs no request, only the join below.
    if (m_running) {
      m_pauseRequested = false;
      if (cancel)
        m_cancelRequested = true;
      else if (!m_cancelRequested)
        m_stopRequested = true;
      // Ends a read or write that waits on a silent peer; the thread clears
      // m_socket under m_mtx before the connection is closed.
      if (m_socket >= 0) ::shutdown(static_cast<int>(m_socket), SHUT_RDWR);
      // And a connect or TLS handshake still under way.
      m_connectInterrupter.interrupt();
      // Wakes both a paused channel and one that waits for its throttle window or for a buffer.
      m_pauseCondition.broadcast();
    }
  }
  m_thread.join();
  m_joinPending = false;
}

void CTransferChannelBase::setMaxRetries(unsigned maxRetries) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  // Ignored during a run: runAttempts() takes its copy once, at the beginning.
  if (!m_running) m_maxRetries = maxRetries;
}

void CTransferChannelBase::setMaxTransferSpeed(unsigned bytesPerSecond) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  // Takes effect during a run too, because transfer() reads the speed again after each chunk; 0
  // means no limit.
  m_maxTransferSpeed = bytesPerSecond;
}

// Returns 0 when the thread was started, 1 when a run is already under way or the thread could not
// be created. A pause requested beforehand is kept, so such a run begins by waiting in the paused
// state.
int CTransferChannelBase::start() {
  // Lock order: m_controlMtx, then m_mtx.
  Poco::FastMutex::ScopedLock control(m_controlMtx);
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    if (m_running) return 1;
  }
  // A run that ended by itself is joined before the next one starts.
  if (m_joinPending) {
    // m_running is already false here, so the join waits only for the thread's last few steps.
    m_thread.join();
    m_joinPending = false;
  }
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    m_cancelRequested = false;
    m_stopRequested = false;
    // Set before the thread exists, so that isStarted() is true as soon as start() returns, unless
    // the run has already ended.
    m_running = true;
    m_bytesReported = 0;  // The thread does not run: nobody else reads it.
  }
  // m_controlMtx is still held, so a stop from another thread cannot slip in between this reset
  // and the thread's start.
  m_connectInterrupter.reset();
  try {
    m_thread.start(*this);
  } catch (const Poco::Exception& e) {
    BV_BLOG_ERROR(m_logger, "Unable to start channel thread: " << e.displayText());
    Poco::FastMutex::ScopedLock lock(m_mtx);
    // Undoes the mark set above. m_joinPending has stayed false, so a later stop does not try to
    // join a thread that never ran.
    m_running = false;
    return 1;
  }
  m_joinPending = true;
  return 0;
}

void CTransferChannelBase::stop() { endThread(false); }

void CTransferChannelBase::cancel() { endThread(true); }

bool CTransferChannelBase::isStarted() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return m_running;
}

// Only leaves a request and returns without waiting; the channel thread announces kPaused once it
// has let go of its connection and file.
void CTransferChannelBase::pause() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_pauseRequested = true;
  // Cuts a throttle wait short; the paused wait itself re-checks the flag.
  m_pauseCondition.broadcast();
}

void CTransferChannelBase::resume() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (!m_pauseRequested) return;
  m_pauseRequested = false;
  if (m_running) m_pauseCondition.broadcast();
}

bool CTransferChannelBase::isPaused() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return m_pauseRequested;
}

ITransferFile* CTransferChannelBase::getParent() const {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return m_parent;
}

void CTransferChannelBase::setParent(ITransferFile* parent) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_parent = parent;
}

std::string CTransferChannelBase::urlForLog() const {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return m_url;
}

void CTransferChannelBase::setUrl(const std::string& url) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_url = url;
}

// Copies the flags and the speed under one lock, so that a decision rests on a single moment and
// no lock is held while acting on it.
CTransferChannelBase::Flags CTransferChannelBase::readFlags() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  Flags f;
  f.cancel = m_cancelRequested;
  f.stop = m_stopRequested;
  f.pause = m_pauseRequested;
  f.speed = m_maxTransferSpeed;
  return f;
}

// A pause is not an end, so it counts as DT_SUCCESS here.
dt_error CTransferChannelBase::endRequested() {
  const Flags f = readFlags();
  if (f.cancel) return DT_CANCELLED;
  if (f.stop) return DT_STOPPED;
  return DT_SUCCESS;
}

void CTransferChannelBase::setClockForTesting(std::atomic<int64_t>* microseconds) {
  g_testClock.store(microseconds);
}

// Returning says nothing about why the wait ended, so callers read the flags again afterwards.
void CTransferChannelBase::waitUnlessInterrupted(Clock::time_point deadline) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  if (std::atomic<int64_t>* test = g_testClock.load()) {
    if (m_cancelRequested || m_stopRequested || m_pauseRequested) return;
    const int64_t until =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline.time_since_epoch()).count();
    int64_t now = test->load();
    // Moves the shared test time forward only. With until at 5000000 and the time at 4200000 it
    // becomes 5000000; if another channel has meanwhile set 5500000, the exchange fails, now is
    // reloaded as 5500000 and the loop ends without turning time back.
    while (now < until && !test->compare_exchange_weak(now, until)) {
    }
    return;
  }
  while (!m_cancelRequested && !m_stopRequested && !m_pauseRequested) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast drops fractions, so 0.6 ms left counts as 0 and ends the wait slightly early; the
    // throttle loop then comes back until its window is over.
    if (left <= 0) break;
    m_pauseCondition.tryWait(m_mtx, static_cast<long>(left));
  }
}

void CTransferChannelBase::raiseState(State state, transfer_defs::FileErrorType error) {
  const StateEventData data{state, error};
  stateEvent.notify(this, data);
}

// Limited to what is still counted, so taking back too much or twice is harmless: with 300 kept, a
// request for 500 reports -300 and a second one reports nothing. The counter goes down before the
// listeners run, so an exception from one of them cannot make the same bytes be taken back again.
void CTransferChannelBase::takeBackProgress(uint64_t bytes) {
  bytes = std::min(bytes, m_bytesKept);
  if (bytes == 0) return;
  m_bytesKept -= bytes;
  const long long delta = -static_cast<long long>(bytes);
  progressEvent.notify(this, delta);
}

// A body for a pure virtual hook: subclasses still have to override it, and it is reached only by
// naming this class in the call. It moves nothing and fails.
dt_error CTransferChannelBase::onSendData(CCurlCachedHandle& /*handle*/, ILocalFile& /*file*/,
                                          char* /*buffer*/, uint64_t /*length*/, uint64_t& done) {
  done = 0;
  return DT_FAILURE;
}

dt_error CTransferChannelBase::onSendBuffer(CCurlCachedHandle& handle, ILocalFile& file,
                                            std::unique_ptr<CTransferBufferRef>& buffer,
                                            uint64_t length, uint64_t& done) {
  return onSendData(handle, file, (*buffer)->getRawPointer(), length, done);
}

CTransferChannelBase::LoopEndGuard::~LoopEndGuard() {
  if (m_done) return;
  // Unwinding: what landed no longer matters, only that nothing is left in
  // flight. An exception from here would end the process.
  try {
    bool failed = false;
    m_channel.onTransferLoopEnd(failed);
  } catch (...) {
  }
}

uint64_t CTransferChannelBase::LoopEndGuard::run(bool& failed) {
  // Set before the hook is called, so that a hook that throws is not run a second time by the
  // destructor.
  m_done = true;
  return m_channel.onTransferLoopEnd(failed);
}

// left counts down over the whole part, not just this attempt. With m_size 1000, left 600 and 250
// already reported, now is 400 and the delta is 150. m_bytesReported is the position reached in
// the part, while m_bytesKept sums what listeners have been told and not yet had taken back.
void CTransferChannelBase::sendProgressEvent(uint64_t left) {
  const uint64_t now = m_size - left;
  if (now > m_bytesReported) {
    const long long delta = static_cast<long long>(now - m_bytesReported);
    m_bytesReported = now;
    m_bytesKept += static_cast<uint64_t>(delta);
    progressEvent.notify(this, delta);
  }
}

// Must come before the connection is closed: the system may give a closed descriptor's number to
// another socket, which a stop would then shut down.
void CTransferChannelBase::clearSocket() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  m_socket = -1;
}

void CTransferChannelBase::run() {
  // Bytes still counted from an earlier run (one that completed as the
  // engine stopped it) are sent again by this one: they count once.
  if (m_bytesKept > 0) takeBackProgress(m_bytesKept);
  bool failed = true;
  try {
    // Attempts that fail in the ordinary way report their own final state and return normally;
    // only an exception leaves failed set.
    runAttempts();
    failed = false;
  } catch (const Poco::Exception& e) {
    BV_BLOG_ERROR(m_logger,
                  "Exception caught in Transfer Channel while transferring: " << e.displayText());
  } catch (const std::exception& e) {
    BV_BLOG_ERROR(m_logger, "Exception caught in Transfer Channel while transferring: " << e.what());
  } catch (...) {
    BV_BLOG_ERROR(m_logger, "run" << "Exception...");
  }
  if (failed) {
    // Like every failing end: bytes kept from earlier attempts no longer
    // count (a malformed refreshed URL, a handle that cannot be made).
    try {
      takeBackProgress(m_bytesKept);
    } catch (...) {
    }
    // A separate try, so that a progress listener that throws above does not keep the failed state
    // from being announced.
    try {
      raiseState(kFailed, transfer_defs::FILE_ERROR_NONE);
    } catch (...) {
    }
  }
  clearSocket();
  Poco::FastMutex::ScopedLock lock(m_mtx);
  // The last step of the run: from here on start() may join this thread and begin another.
  m_running = false;
}

// Each round is one attempt, with its own file object and handle. When a round begins, remaining
// equals size - total, and total is also how far past m_offset the file is opened. attempts counts
// failures against maxRetries; pauses and allowed uncounted retries leave it alone.
void CTransferChannelBase::runAttempts() {
  using transfer_defs::FileErrorType;
  const uint64_t size = m_size;
  uint64_t remaining = size;
  uint64_t thisAttempt = 0;
  const bool rangeSupported = isRangeRequestSupported();
  bool freshConnect = false;
  FileErrorType errorType = transfer_defs::FILE_ERROR_NONE;
  unsigned attempts = 0;
  unsigned uncounted = 0;  // Uncounted retries since the last counted attempt.
  uint64_t total = 0;      // Bytes of the part transferred and kept.
  unsigned maxRetries = 0;
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    // With 0 the loop body still runs once, because the limit is tested at the bottom.
    maxRetries = m_maxRetries;
  }
  dt_error last = DT_FAILURE;

  raiseState(kTransferring, transfer_defs::FILE_ERROR_NONE);
  do {
    Flags flags = readFlags();
    // Pausing happens only here, after the previous round has given back its handle and file, so a
    // paused channel holds neither.
    if (flags.pause) {
      BV_BLOG_INFO(m_logger, "Transfer channel: entering paused state. file id: "
                                 << m_fileUid << ". offset: " << m_offset);
      onDbStateModify(kPaused);
      onPause();
      raiseState(kTransferring, transfer_defs::FILE_ERROR_NONE);
      // The wait may have ended through a stop or cancel instead of a resume.
      flags = readFlags();
    }
    // Also between attempts: a stop or cancel never waits for another
    // connection.
    if (flags.cancel) {
      last = DT_CANCELLED;
      break;
    }
    if (flags.stop) {
      last = DT_STOPPED;
      break;
    }

    onDbStateModify(kTransferring);

    // A failure in this hook ends the run at once, without using up the remaining attempts.
    dt_error r = onBeforeConnectionInit();
    if (r == DT_BODY_NOT_ACCEPTED) {
      errorType = transfer_defs::FILE_ERROR_CONNECTION_SETUP;
      last = r;
      break;
    }
    if (r != DT_SUCCESS) {
      errorType = transfer_defs::FILE_ERROR_PREPARATION;
      last = r;
      break;
    }

    std::unique_ptr<ILocalFile> file(createLocalFile());
    if (!file) {
      BV_BLOG_ERROR(m_logger, "Unable to create file object!");
      errorType = transfer_defs::FILE_ERROR_NONE;
      last = DT_FAILURE;
      break;
    }

    BV_BLOG_INFO(m_logger, "Transfer channel: opening file. File id: " << m_fileUid
                                                                      << ". offset: " << m_offset);
    if (openFile(*file, total) != DT_SUCCESS) {
      BV_BLOG_INFO(m_logger, "Transfer Error: unable to open file");
      takeBackProgress(total);
      raiseState(kFailed, transfer_defs::FILE_ERROR_LOCAL_IO);
      return;
    }

    BV_BLOG_INFO(m_logger, "Transfer channel: Initiating connection to url"
                               << maskSecrets(m_url) << ". File id: " << m_fileUid
                               << ". offset: " << m_offset);
    thisAttempt = 0;
    bool leave = false;
    {
      CCurlCachedHandle handle = curl_helper::init(m_url);
      SocketReset socketReset(*this);  // Before the handle closes the socket.
      r = initiateConnection(handle, total, freshConnect);
      BV_BLOG_INFO(m_logger, "transfer 1");
      if (r != DT_SUCCESS) {
        handle.markInvalid();
        clearSocket();
        // A stop or cancel cuts the socket, which looks like a connection failure; asking first
        // keeps it from reaching onConnectionFailure() or being counted.
        const dt_error ended = endRequested();
        if (ended != DT_SUCCESS) {
          last = ended;
          leave = true;
        } else {
          r = onConnectionFailure(r);
          BV_BLOG_INFO(m_logger, "transfer 2");
          bool counted = r != DT_SUCCESS;
          // The increment comes first, so 20 uncounted retries in a row pass and the 21st is
          // turned into a counted failure, after which the tally starts again.
          if (!counted && ++uncounted > kMaxUncountedRetries) {
            BV_BLOG_WARNING(m_logger, "Too many redirects or refreshed urls in a row ("
                                          << kMaxUncountedRetries
                                          << "), counting a failed attempt");
            counted = true;
            r = DT_FAILURE;
          }
          if (counted) {
            BV_BLOG_INFO(m_logger, "Transfer Error: unable to initiate connection: "
                                       << maskSecrets(m_url));
            ++attempts;
            uncounted = 0;
            // Stays set through further connection failures until a transfer has been tried.
            freshConnect = true;
            if (attempts >= maxRetries) {
              errorType = transfer_defs::FILE_ERROR_CONNECTION_SETUP;
              last = r;
              leave = true;
            }
          }
          if (!leave) {
            // A value that does not end the run, so the loop goes on to the next attempt.
            last = DT_FAILURE;
            BV_BLOG_INFO(m_logger, "transfer 3");
          }
        }
      } else {
        BV_BLOG_INFO(m_logger, "transfer 4");
        r = transfer(*file, handle, remaining, thisAttempt);
        BV_BLOG_INFO(m_logger, "transfer 5");
        clearSocket();
        total += thisAttempt;
        if (r == DT_PAUSED) {
          BV_BLOG_INFO(m_logger, "Transfer channel: received paused request. File id: "
                                     << m_fileUid << ". offset: " << m_offset);
          // Without range support the next request starts at the first byte again. With size 1000
          // and total 400, a channel with ranges resumes with 600 remaining, one without takes
          // back 400 and starts over with 1000. Zeroing m_bytesReported lets the repeated bytes be
          // reported anew.
          if (!rangeSupported) {
            takeBackProgress(total);
            m_bytesReported = 0;
            total = 0;
          }
          remaining = size - total;
          freshConnect = false;
          last = r;
        } else {
          ++attempts;
          uncounted = 0;
          if (endsRun(r)) {
            freshConnect = false;
            last = r;
            leave = true;
          } else {
            BV_BLOG_WARNING(m_logger, "Error when transferring part using uri "
                                          << maskSecrets(m_url) << ". Trying to reconnect...");
            BV_BLOG_INFO(m_logger, "Bytes already transferred: " << total);
            // Bytes are kept only if the rest can be requested, there is a rest, and this attempt
            // made headway. A part that was complete but failed its final step, or an attempt that
            // moved nothing, starts again from zero.
            if (rangeSupported && total < size && thisAttempt > 0) {
              BV_BLOG_INFO(m_logger, "transfer 5");
            } else {
              BV_BLOG_INFO(m_logger, "Trying to re-transfer the whole part!");
              BV_BLOG_INFO(m_logger, "Part transfer attempts: " << attempts);
              takeBackProgress(total);
              m_bytesReported = 0;
              total = 0;
            }
            remaining = size - total;
            // Out of attempts: the kind of failure is fixed here, and total is cleared because its
            // bytes have just been taken back, which leaves nothing for the default case below to
            // undo.
            if (attempts >= maxRetries) {
              BV_BLOG_INFO(m_logger, "transfer 6");
              errorType = r == DT_LOCAL_FILE_ERROR ? transfer_defs::FILE_ERROR_LOCAL_IO
                                                   : transfer_defs::FILE_ERROR_TRANSFER_FAILED;
              takeBackProgress(total);
              total = 0;
            }
            freshConnect = false;
            last = r;
          }
        }
      }
    }  // The handle is given back here.
    file.reset();
    if (leave) break;
  } while (!endsRun(last) && attempts < maxRetries);
  BV_BLOG_INFO(m_logger, "transfer 7");

  // Cancelled and completed runs leave their bytes counted; should the channel be started again,
  // run() takes them back first. A stop takes them back here but does not call onDbStateModify(),
  // so the state last passed to it stands.
  switch (last) {
    case DT_CANCELLED:
      onDbStateModify(kCancelled);
      raiseState(kCancelled, transfer_defs::FILE_ERROR_NONE);
      break;
    case DT_STOPPED:
      BV_BLOG_INFO(m_logger, "Stopped transfer of a channel. url: " << maskSecrets(m_url)
                                                                     << " offset: " << m_offset);
      takeBackProgress(total);
      raiseState(kStopped, transfer_defs::FILE_ERROR_NONE);
      break;
    case DT_SUCCESS:
      onDbStateModify(kCompleted);
      raiseState(kCompleted, transfer_defs::FILE_ERROR_NONE);
      break;
    default:
      // Every failing exit ends here; bytes kept from earlier attempts no
      // longer count.
      takeBackProgress(total);
      onDbStateModify(kFailed);
      raiseState(kFailed, errorType);
      break;
  }
}

void CTransferChannelBase::onPause() {
  // Raised before the lock is taken, since a listener may call back into methods that lock m_mtx.
  // A resume from within it is not lost: the loop below tests the flag before waiting.
  raiseState(kPaused, transfer_defs::FILE_ERROR_NONE);
  Poco::FastMutex::ScopedLock lock(m_mtx);
  while (m_pauseRequested && !m_cancelRequested && !m_stopRequested) m_pauseCondition.wait(m_mtx);
}

dt_error CTransferChannelBase::openFile(ILocalFile& file, uint64_t alreadyTransferred) {
  std::string path;
  string_convert::WStringToString(m_localPath, path);
  if (!file.Open(path, getFileOpenMode())) {
    BV_BLOG_ERROR(m_logger, "Unable to  open file: " << path);
    return DT_FAILURE;
  }
  // The position is absolute in the local file: a part at offset 1048576 with 262144 bytes done
  // continues at 1310720.
  const uint64_t position = m_offset + alreadyTransferred;
  BV_BLOG_INFO(m_logger, "File. Seek to " << position);
  if (!file.Seek(static_cast<long long>(position))) {
    BV_BLOG_ERROR(m_logger, "openFile" << ": Unable to seek to position in file: " << position);
    return DT_FAILURE;
  }
  return DT_SUCCESS;
}

// Connects, lets the subclass shape the request, makes the socket known to endThread(), and only
// then sends. A failure at any of these steps is returned to runAttempts(), which decides whether
// it counts.
dt_error CTransferChannelBase::initiateConnection(CCurlCachedHandle& handle,
                                                  uint64_t alreadyTransferred, bool freshConnect) {
  dt_error r = curl_helper::connect(handle, m_url, freshConnect, &m_connectInterrupter);
  if (r != DT_SUCCESS) return r;

  // The exception is not caught here: it passes through runAttempts() to run(), which ends the run
  // as failed without another attempt.
  const Poco::URI uri(m_url);  // Throws for a malformed URL.
  // GET is only the starting value; the hook receives the request by reference and can change it
  // before it is sent.
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET);
  onBeforeSendHttpRequest(request, alreadyTransferred);

  curl_socket_t active = CURL_SOCKET_BAD;
  const CURLcode rc = curl_easy_getinfo(handle.get(), CURLINFO_ACTIVESOCKET, &active);
  if (rc != CURLE_OK || active == CURL_SOCKET_BAD) {
    BV_BLOG_ERROR(m_logger, "Error calling curl_easy_getinfo with CURLINFO_ACTIVESOCKET: " << rc);
    return DT_FAILURE;
  }
  {
    // Testing the flags and storing the socket under one lock closes the gap: either endThread()
    // finds the socket and shuts it down, or the request is seen here. The DT_FAILURE returned
    // then becomes DT_CANCELLED or DT_STOPPED in runAttempts().
    Poco::FastMutex::ScopedLock lock(m_mtx);
    // A stop that came while connecting found no socket to cut.
    if (m_stopRequested || m_cancelRequested) return DT_FAILURE;
    m_socket = static_cast<long>(active);
  }
  r = curl_helper::sendRequest(handle, m_url, request, m_socket);
  if (r == DT_SUCCESS) r = onAfterRequestSent(handle);
  return r;
}

dt_error CTransferChannelBase::receiveHttpResponse(CCurlCachedHandle& handle,
                                                   Poco::Net::HTTPResponse& response,
                                                   std::vector<char>& bodyStart,
                                                   const std::vector<char>& headStart) {
  try {
    return curl_helper::receiveResponse(handle, response, bodyStart, 0, headStart);
  } catch (const Poco::Exception& e) {
    BV_BLOG_ERROR(m_logger, "Unreadable http response: " << e.displayText());
  } catch (const std::exception& e) {
    BV_BLOG_ERROR(m_logger, "Unreadable http response: " << e.what());
  }
  return DT_TRANSFER_ERROR;
}

// Pumps chunks until nothing is left, a request arrives or a step fails, then settles bytes still
// in flight, and only after that works out thisAttempt and the result. With remaining 0 the loop
// is skipped and the attempt goes straight to its completion hook.
dt_error CTransferChannelBase::transfer(ILocalFile& file, CCurlCachedHandle& handle,
                                        uint64_t remaining, uint64_t& thisAttempt) {
  Flags flags = readFlags();
  uint64_t budget = flags.speed;
  Clock::time_point windowStart = Clock::now();
  uint64_t left = remaining;
  bool failed = false;
  // A read from or a write into the local file failed: the attempt ends
  // with DT_LOCAL_FILE_ERROR, so that a failed part tells the local file
  // (a vanished or truncated source, a full disk) from the network.
  bool localFileFailed = false;
  bool bufferShortageLogged = false;  // One line per shortage, not per retry.
  // Bytes in flight refer to file, which the caller closes once this
  // returns: the loop's end hook runs on every way out, an exception from a
  // listener or a wait included.
  LoopEndGuard loopEnd(*this);

  while (!flags.cancel && !flags.pause && left > 0) {
    if (flags.stop) break;
    if (flags.speed != 0) {
      // One-second windows with a budget of speed bytes each: a new window
      // refills it; a spent budget waits for the window's end.
      const Clock::time_point windowEnd = windowStart + std::chrono::seconds(1);
      if (Clock::now() >= windowEnd) {
        budget = flags.speed;
        windowStart = Clock::now();
      } else if (budget == 0) {
        // A new speed does not cut this wait short; it applies once the window has ended.
        waitUnlessInterrupted(windowEnd);
        flags = readFlags();
        continue;
      }
    }
    // At 600000 bytes per second a window is made of chunks of 262144, 262144 and 75712 bytes,
    // after which the budget is 0 and the loop waits.
    const uint64_t chunk =
        std::min(kMaxChunkBytes, flags.speed == 0 ? left : std::min<uint64_t>(budget, left));
    // The whole chunk is charged in advance; each path that goes on with the loop gives back what
    // was not used.
    if (flags.speed != 0) budget -= chunk;
    uint64_t sent = 0;
    try {
      // Held through a unique_ptr so that onSendBuffer() can take the buffer over; otherwise it is
      // released at the end of this block.
      std::unique_ptr<CTransferBufferRef> ref(
          new CTransferBufferRef(m_bufferManager.get(), m_bufferManager->getBuffer(chunk)));
      uint64_t freeLength = 0;
      char* pointer = (*ref)->getPointerForWriting(freeLength);
      if (pointer == nullptr || freeLength == 0) {
        if (!bufferShortageLogged) {
          BV_LOG_WARNING("Received NULL or empty buffer when quiring from Buffer Manager! Most "
                         "likley all buffers are used up!");
          bufferShortageLogged = true;
        }
        // Nothing was moved, so the full charge is returned. A shortage only delays the attempt
        // and does not fail it.
        if (flags.speed != 0) budget += chunk;
        waitUnlessInterrupted(Clock::now() + std::chrono::milliseconds(kBufferRetryMs));
        flags = readFlags();
        continue;
      }
      bufferShortageLogged = false;
      const uint64_t length = std::min(chunk, freeLength);
      uint64_t got = 0;
      const dt_error filled = onGetData(handle, file, pointer, length, got);
      if (filled != DT_SUCCESS) {
        failed = true;
        localFileFailed = filled == DT_LOCAL_FILE_ERROR;
        break;
      }
      (*ref)->commitData(got);
      const dt_error written = onSendBuffer(handle, file, ref, got, sent);
      if (written != DT_SUCCESS) {
        failed = true;
        localFileFailed = written == DT_LOCAL_FILE_ERROR;
        break;
      }
      // Only what moved is charged, so a buffer smaller than the budget
      // does not hold the channel below its limit.
      if (flags.speed != 0) budget += chunk - std::min(chunk, sent);
    } catch (const ITransferBufferManager::CInsufficientMemoryException& e) {
      if (!bufferShortageLogged) {
        BV_BLOG_ERROR(m_logger, "Exception caught when retrieving buffer: " << e.what());
        bufferShortageLogged = true;
      }
      if (flags.speed != 0) budget += chunk;
      waitUnlessInterrupted(Clock::now() + std::chrono::milliseconds(kBufferRetryMs));
      flags = readFlags();
      continue;
    } catch (const std::exception& e) {
      BV_BLOG_ERROR(m_logger, "Exception caught when copying data to output buffer: " << e.what());
      failed = true;
      break;
    } catch (...) {
      BV_BLOG_ERROR(m_logger, "Undefined exception caught when copying data to output buffer");
      failed = true;
      break;
    }
    if (sent > 0) {
      left -= std::min(left, sent);
      // Called outside the try block, so an exception from a progress listener is not taken for a
      // transfer error but ends the whole run through run().
      sendProgressEvent(left);
    }
    const unsigned oldSpeed = flags.speed;
    flags = readFlags();
    // Lowering 500000 to 100000 with 300000 left cuts the budget to 100000. Raising 100000 to
    // 500000 with 40000 left keeps 40000 until the next window refills it.
    if (flags.speed != oldSpeed) {
      // A limit set while running starts its own window; a lowered one
      // cuts what is left of the current window.
      if (oldSpeed == 0) {
        budget = flags.speed;
        windowStart = Clock::now();
      } else {
        budget = std::min<uint64_t>(budget, flags.speed);
      }
    }
  }
  bool landingFailed = false;
  // The hook's figure is limited to what this attempt moved. With remaining 1000, left 400 and 200
  // bytes lost, left goes back to 600 and thisAttempt becomes 400, so the next seek lands right
  // after the bytes that are in the file.
  const uint64_t lost = std::min(loopEnd.run(landingFailed), remaining - left);
  if (lost > 0) {
    // Counted when handed over, yet not in the file: the next attempt
    // starts where the landed bytes end.
    left += lost;
    // Lowered along with the progress, or the repeated bytes would look already reported and be
    // skipped.
    m_bytesReported -= std::min(m_bytesReported, lost);
    takeBackProgress(lost);
  }
  if (landingFailed && !failed) {
    BV_BLOG_ERROR(m_logger, "Transfer channel: bytes handed over did not reach the file");
    // Marked as a local file error, so that a run out of attempts reports FILE_ERROR_LOCAL_IO and
    // not a network failure.
    failed = true;
    localFileFailed = true;
  }
  thisAttempt = remaining - left;

  if (failed) {
    // A stop or cancel that cut the connection is what ended the attempt.
    flags = readFlags();
    if (flags.cancel || flags.stop) {
      handle.markInvalid();
      return flags.cancel ? DT_CANCELLED : DT_STOPPED;
    }
    handle.markInvalid();
    BV_BLOG_ERROR(m_logger, "Transfer channel: transfer error, data not sent: " << left);
    return localFileFailed ? DT_LOCAL_FILE_ERROR : DT_FAILURE;
  }
  // This also catches a request that comes with the last chunk, before the completion hook has
  // run. After such a pause a channel with range support resumes with nothing left to move and
  // proceeds to that hook.
  if (flags.cancel || flags.pause || flags.stop) {
    handle.markInvalid();
    if (flags.cancel) return DT_CANCELLED;
    if (flags.pause) return DT_PAUSED;
    return DT_STOPPED;
  }
  // Reached only with left at 0 and no request seen. An error here makes runAttempts() repeat the
  // whole part, since total then equals size.
  const dt_error r = onTransferComplete(handle);
  if (r != DT_SUCCESS) {
    handle.markInvalid();
    const dt_error ended = endRequested();
    if (ended != DT_SUCCESS) return ended;
  }
  return r;
}

}  // namespace bv_transfers
