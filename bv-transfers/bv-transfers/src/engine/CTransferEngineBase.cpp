/*
 * Runs the transfers of one direction on a single worker thread. Other threads, and the channels'
 * state events, only put requests in the queue; runWorker takes them one by one, and
 * initiateTransfers fills the free slots. A channel moves between the active, waiting and paused
 * lists. The worker changes these lists under m_mtx, because hasActiveTransfers reads them from
 * other threads. The concrete engine supplies the files of a group, the removal of a channel and
 * the requests not handled here. Stopping puts active channels back in the lists, so a later start
 * goes on with them.
 */
#include "engine/CTransferEngineBase.h"

#include <algorithm>
#include <exception>

#include <Poco/Delegate.h>

#include "groups/CGroupManagerBase.h"
#include "log/LogLine.h"
#include "records/ThrottleLimit.h"

namespace bv_transfers {

const unsigned CTransferEngineBase::kDefaultMaxConcurrentTransfers;

CTransferEngineBase::CTransferEngineBase(CGroupManagerBase& groupManager,
                                         unsigned maxConcurrentTransfers,
                                         unsigned maxTransferRetries, uint64_t maxTransferSpeed)
    : m_groupManager(groupManager),
      m_workerJoinPending(false),
      m_reportedActive(false),
      m_maxConcurrentTransfers(maxConcurrentTransfers != 0 ? maxConcurrentTransfers
                                                           : kDefaultMaxConcurrentTransfers),
      m_maxTransferRetries(maxTransferRetries),
      m_maxTransferSpeed(throttleForEngine(maxTransferSpeed)) {}

CTransferEngineBase::~CTransferEngineBase() {
  // The concrete engine has stopped the worker. Channels that outlive the
  // engine (held by their files) must not call into it any more.
  ChannelList all;
  {
    // The lists are emptied under the lock, but the channels' events are touched only after it is
    // released.
    Poco::FastMutex::ScopedLock lock(m_mtx);
    all.splice(all.end(), m_activeChannels);
    all.splice(all.end(), m_waitingChannels);
    all.splice(all.end(), m_pausedChannels);
  }
  for (ChannelPtr c : all) unsubscribe(*c);
}

// The group's id is read now, while the caller still has the group. The worker looks the group up
// by this id and drops the request if another group, or none, is found.
void CTransferEngineBase::requestGroupResume(ITransferGroup* group, bool autoResume) {
  GroupResumeInfo info{group, group ? group->getId() : -1, autoResume};
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kGroupResume, info);
}

void CTransferEngineBase::filesAdded() {
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kScheduleTransfers);
}

void CTransferEngineBase::requestChannelAdd(ChannelPtr channel,
                                            ITransferChannel::State state) {
  ChannelInfo info{channel, state};
  m_requestQueue.AddRequest(CTransferEngineRequestQueue::kChannelAdd, info);
}

bool CTransferEngineBase::isInitialized() { return m_thread.isRunning(); }

// Waiting channels count too, so this can be true while nothing runs, for example after uninit has
// moved the active channels back to the waiting list.
bool CTransferEngineBase::hasActiveTransfers() {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  return !m_activeChannels.empty() || !m_waitingChannels.empty();
}

// Zero is ignored, because with no slots initiateTransfers would never start a channel. A lower
// limit stops nothing that runs: after a change from 4 to 2, new channels start only once fewer
// than two are active.
void CTransferEngineBase::setMaxConcurrentTransfers(unsigned n) {
  if (n != 0) m_maxConcurrentTransfers = n;
}

// Reaches a channel when startChannel next starts it; channels already running keep their number.
void CTransferEngineBase::setMaxTransferRetries(unsigned n) { m_maxTransferRetries = n; }

// Only stores the limit and queues no request; the next pass of initiateTransfers shares it out
// among the active channels.
void CTransferEngineBase::setMaxTransferSpeed(uint64_t bytesPerSecond) {
  m_maxTransferSpeed = throttleForEngine(bytesPerSecond);
}

void CTransferEngineBase::startWorker(Poco::Runnable& runnable, const EngineTexts& texts) {
  Poco::FastMutex::ScopedLock control(m_controlMtx);
  const bool running = m_thread.isRunning();
  if (texts.initializingShowsRunning)
    BV_LOG_INFO(texts.initializing << (running ? 1 : 0));
  else
    BV_LOG_INFO(texts.initializing);
  if (running) return;
  // A worker that has ended may not have been joined yet; that is done before the thread object is
  // started again.
  joinWorkerLocked(texts);
  m_thread.start(runnable);
  m_workerJoinPending = true;
}

// Holds m_controlMtx until the worker has ended, so a start from another thread waits for the
// whole stop. It must not be called on the worker, which would then wait for itself.
void CTransferEngineBase::stopWorker(const EngineTexts& texts) {
  Poco::FastMutex::ScopedLock control(m_controlMtx);
  BV_LOG_INFO(texts.uninitializing);
  // Only a running worker is asked to stop: a stop request left in the
  // queue would end the next start at once (a second sleep notice calls
  // uninit again).
  if (m_thread.isRunning()) m_requestQueue.AddRequest(CTransferEngineRequestQueue::kStop);
  joinWorkerLocked(texts);
}

// Needs m_controlMtx held by the caller. The flag makes it join once per start, and it is cleared
// even if the join throws.
void CTransferEngineBase::joinWorkerLocked(const EngineTexts& texts) {
  if (!m_workerJoinPending) return;
  try {
    m_thread.join();
  } catch (const std::exception& e) {
    BV_LOG_ERROR(texts.joinFailed << e.what());
  }
  m_workerJoinPending = false;
}

void CTransferEngineBase::runWorker(const EngineTexts& texts) {
  BV_LOG_INFO(texts.starting);
  for (;;) {
    RequestType type = CTransferEngineRequestQueue::kScheduleTransfers;
    Poco::Any payload;
    m_requestQueue.PopRequest(type, payload);
    // Noted before the request is handled, so that the loop ends even if stopping the channels
    // throws.
    const bool stop = type == CTransferEngineRequestQueue::kStop;
    // An exception ends only the request that caused it; the worker logs it and goes on with the
    // next.
    try {
      processRequest(type, payload);
    } catch (const std::exception& e) {
      BV_LOG_ERROR(texts.uncaught << e.what());
    }
    payload = Poco::Any();  // The files it held go here, on the worker.
    // Compared once per request, after its work is done: when one channel completes and another
    // takes its slot in the same request, listeners hear nothing.
    updateActiveTransfersEvent();
    if (stop) break;
  }
  BV_LOG_INFO(texts.exiting);
}

bool CTransferEngineBase::processRequest(RequestType type, Poco::Any& payload) {
  switch (type) {
    case CTransferEngineRequestQueue::kScheduleTransfers:
      initiateTransfers(false);
      break;
    case CTransferEngineRequestQueue::kChannelAdd:
      handleChannelAdd(payload);
      break;
    case CTransferEngineRequestQueue::kChannelPaused:
    case CTransferEngineRequestQueue::kChannelCompleted:
    case CTransferEngineRequestQueue::kChannelFailed: {
      // The cast needs exactly the pointer type that onChannelStateChanged queued; a payload of
      // another type is dropped.
      const ITransferChannel* const* channel = Poco::AnyCast<const ITransferChannel*>(&payload);
      if (!channel) break;
      if (type == CTransferEngineRequestQueue::kChannelPaused)
        handleChannelPause(*channel);
      else if (type == CTransferEngineRequestQueue::kChannelCompleted)
        handleChannelComplete(*channel);
      else
        handleChannelError(*channel);
      break;
    }
    case CTransferEngineRequestQueue::kStop:
      stopAllActive();
      return true;
    case CTransferEngineRequestQueue::kGroupResume:
      handleGroupResume(payload);
      break;
    default:
      handleEngineRequest(type, payload);
      break;
  }
  return false;
}

// Runs on the thread that raises the event, so it only queues the report and leaves the lists to
// the worker.
void CTransferEngineBase::onChannelStateChanged(const void* sender,
                                                const ITransferChannel::StateEventData& data) {
  // The sender is the channel as ITransferChannel*; it is only compared.
  const ITransferChannel* channel = static_cast<const ITransferChannel*>(sender);
  switch (data.state) {
    case ITransferChannel::kFailed:
      m_requestQueue.AddRequest(CTransferEngineRequestQueue::kChannelFailed, channel);
      break;
    case ITransferChannel::kPaused:
      m_requestQueue.AddRequest(CTransferEngineRequestQueue::kChannelPaused, channel);
      break;
    case ITransferChannel::kCompleted:
      m_requestQueue.AddRequest(CTransferEngineRequestQueue::kChannelCompleted, channel);
      break;
    default:
      // Cancelled and stopped channels are handled by whoever ended them.
      break;
  }
}

void CTransferEngineBase::subscribe(ITransferChannel& channel) {
  // Once per channel, however often it is started.
  unsubscribe(channel);
  channel.stateEvent += Poco::delegate(this, &CTransferEngineBase::onChannelStateChanged);
}

void CTransferEngineBase::unsubscribe(ITransferChannel& channel) {
  channel.stateEvent -= Poco::delegate(this, &CTransferEngineBase::onChannelStateChanged);
}

// Unsubscribes first, so that no new report is queued after the old ones are dropped. A report
// carries only an address, and a later channel could get the same address and be taken for this
// one.
void CTransferEngineBase::forgetChannel(ChannelPtr channel) {
  unsubscribe(*channel);
  m_requestQueue.DropChannelRequests(channel.get());
}

// The pointer is compared and never followed, so it may name a channel that is already gone.
// Without a match the result is null.
CTransferEngineBase::ChannelPtr CTransferEngineBase::findIn(const ChannelList& list,
                                                            const ITransferChannel* channel) const {
  for (ChannelPtr c : list)
    if (c.get() == channel) return c;
  return ChannelPtr();
}

bool CTransferEngineBase::isChannelWithParentInList(const ChannelList& list,
                                                    const ITransferFile* file,
                                                    const ITransferChannel* except) const {
  for (ChannelPtr c : list)
    if (c.get() != except && c->getParent() == file) return true;
  return false;
}

void CTransferEngineBase::updateActiveTransfersEvent() {
  const bool active = !m_activeChannels.empty();
  if (active == m_reportedActive) return;
  // Set before the listeners are called, so a change is not announced again if one of them throws.
  m_reportedActive = active;
  try {
    activeTransfersEvent.notify(this, active);
  } catch (const std::exception& e) {
    BV_LOG_ERROR("Active transfers listener failed: " << e.what());
  }
}

// Gives the channel a first share of the speed by the number of slots: a total of 1000 with 4
// slots gives 250. The pass that starts it then shares the total again by the channels really
// active. A result of 0 means that the channel started.
int CTransferEngineBase::startChannel(ChannelPtr channel) {
  subscribe(*channel);
  channel->setMaxRetries(m_maxTransferRetries);
  const uint32_t concurrent = std::max<uint32_t>(1, m_maxConcurrentTransfers);
  channel->setMaxTransferSpeed(m_maxTransferSpeed / concurrent);
  return channel->start();
}

// Expects an empty waiting list, as nextChannel calls it. It takes files from the groups in order
// until one adds a channel; a file whose channels are all listed already adds none, and the next
// file is asked for. Further channels of the file stay waiting for later calls.
CTransferEngineBase::ChannelPtr CTransferEngineBase::popChannelFromActiveGroup() {
  for (GroupPtr& group : m_activeGroups) {
    for (;;) {
      Poco::SharedPtr<ITransferFile> file = getFileToTransferFromGroup(group);
      if (file.isNull()) break;
      ChannelList channels;
      file->getChannelsToTransfer(channels);
      BV_LOG_INFO("Transfer Engine: got new file for transfer. It has " << channels.size()
                                                                       << " channels.");
      {
        Poco::FastMutex::ScopedLock lock(m_mtx);
        for (ChannelPtr c : channels) {
          // A channel is in one list at most.
          if (findIn(m_activeChannels, c.get()) || findIn(m_waitingChannels, c.get()) ||
              findIn(m_pausedChannels, c.get()))
            continue;
          m_waitingChannels.push_back(c);
        }
      }
      if (!m_waitingChannels.empty()) return m_waitingChannels.front();
    }
  }
  return ChannelPtr();
}

// Looks in the cheapest place first: waiting channels, then files of the groups already taken up,
// then groups the engine does not have yet. Each new group is put in m_activeGroups before its
// files are asked for, so the registry does not offer it again and the loop ends when no group is
// left.
CTransferEngineBase::ChannelPtr CTransferEngineBase::nextChannel() {
  if (!m_waitingChannels.empty()) return m_waitingChannels.front();
  ChannelPtr channel;
  if (!m_activeGroups.empty()) channel = popChannelFromActiveGroup();
  while (channel.isNull()) {
    GroupPtr group = m_groupManager.findGroupNotInList(m_activeGroups);
    if (group.isNull()) break;
    {
      Poco::FastMutex::ScopedLock lock(m_mtx);
      m_activeGroups.push_back(group);
    }
    channel = popChannelFromActiveGroup();
  }
  return channel;
}

void CTransferEngineBase::initiateTransfers(bool /*afterRemoval*/) {
  // The active-transfers event follows the transitions of the active list
  // (updateActiveTransfersEvent); a pass after a removal reports nothing
  // of its own.
  while (m_activeChannels.size() < m_maxConcurrentTransfers) {
    // The channel stays at the front of the waiting list until it runs, so
    // that hasActiveTransfers never misses it.
    ChannelPtr channel = nextChannel();
    if (channel.isNull()) break;
    bool started = true;
    // A channel can come back from a pause with its thread already started; it is resumed instead
    // of started a second time.
    if (channel->isStarted())
      channel->resume();
    else
      started = startChannel(channel) == 0;
    {
      Poco::FastMutex::ScopedLock lock(m_mtx);
      auto it = std::find(m_waitingChannels.begin(), m_waitingChannels.end(), channel);
      // Taken out even if the start failed, or nextChannel would return the same channel from the
      // front again and the loop would not end.
      if (it != m_waitingChannels.end()) m_waitingChannels.erase(it);
      if (started) m_activeChannels.push_back(channel);
    }
    if (!started) {
      BV_LOG_WARNING("Transfer Engine: channel refused to start, dropping it");
      forgetChannel(channel);
    }
  }
  if (m_activeChannels.empty()) return;
  // Without a limit the channels are told so too: a limit lifted while they
  // run must reach them.
  const uint32_t total = m_maxTransferSpeed;
  // With a total of 900 and three active channels each gets 300; when one ends and nothing
  // replaces it, the next pass gives the other two 450.
  const uint32_t each = total == 0 ? 0 : total / static_cast<uint32_t>(m_activeChannels.size());
  for (ChannelPtr c : m_activeChannels) c->setMaxTransferSpeed(each);
}

void CTransferEngineBase::stopAllActive() {
  // A channel asked to pause that has not reported it yet is still active;
  // stop() clears its pause, so it is noted first and set aside paused,
  // or it would transfer again after the next init.
  ChannelList paused;
  for (ChannelPtr c : m_activeChannels) {
    if (c->isPaused()) paused.push_back(c);
    // Done before the lock is taken, so hasActiveTransfers does not have to wait while the
    // channels stop.
    if (c->isStarted()) c->stop();
  }
  {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    // Each to the very front: the last active one comes first.
    for (ChannelPtr c : m_activeChannels) {
      // Example: A, B and C are active, B is paused, and D is waiting. The waiting list becomes C,
      // A, D, and B goes to the paused list.
      if (std::find(paused.begin(), paused.end(), c) != paused.end())
        m_pausedChannels.push_back(c);
      else
        m_waitingChannels.push_front(c);
    }
    m_activeChannels.clear();
  }
  // Reports the change at once; the call in runWorker after this request then finds nothing new.
  updateActiveTransfersEvent();
}

void CTransferEngineBase::takeOutOfLists(ChannelPtr channel) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (ChannelList* list : {&m_activeChannels, &m_waitingChannels, &m_pausedChannels}) {
    auto it = std::find(list->begin(), list->end(), channel);
    if (it != list->end()) list->erase(it);
  }
}

// All channels are cancelled before the first is removed, so none goes on transferring while
// removeChannel deals with the ones before it.
void CTransferEngineBase::cancelFileChannels(const ChannelList& channels) {
  for (ChannelPtr c : channels) c->cancel();
  for (ChannelPtr c : channels) removeChannel(c);
}

void CTransferEngineBase::pauseFile(const ITransferFile* file) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  pauseFileNoLock(file);
}

// For callers that already hold m_mtx, such as handleChannelError: a FastMutex must not be locked
// again by the thread that holds it.
void CTransferEngineBase::pauseFileNoLock(const ITransferFile* file) {
  // Active channels stay active until they report the pause.
  for (ChannelPtr c : m_activeChannels)
    if (c->getParent() == file) c->pause();
  for (auto it = m_waitingChannels.begin(); it != m_waitingChannels.end();) {
    if ((*it)->getParent() == file) {
      m_pausedChannels.push_back(*it);
      it = m_waitingChannels.erase(it);
    } else {
      ++it;
    }
  }
}

// Starts nothing itself; the caller runs a pass afterwards. The channels go to the front one by
// one, so paused P1, P2 become P2, P1 ahead of the others.
void CTransferEngineBase::resumeFile(const ITransferFile* file) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (auto it = m_pausedChannels.begin(); it != m_pausedChannels.end();) {
    if ((*it)->getParent() == file) {
      m_waitingChannels.push_front(*it);
      it = m_pausedChannels.erase(it);
    } else {
      ++it;
    }
  }
  // These were asked to pause but are still in the active list. Resuming takes the request back,
  // and handleChannelPause ignores a late report once the channel is no longer paused.
  for (ChannelPtr c : m_activeChannels)
    if (c->getParent() == file) c->resume();
}

void CTransferEngineBase::addChannelsPaused(const ChannelList& channels) {
  Poco::FastMutex::ScopedLock lock(m_mtx);
  for (ChannelPtr c : channels) {
    if (findIn(m_activeChannels, c.get()) || findIn(m_waitingChannels, c.get()) ||
        findIn(m_pausedChannels, c.get()))
      continue;
    m_pausedChannels.push_back(c);
  }
}

void CTransferEngineBase::handleChannelAdd(Poco::Any& payload) {
  ChannelInfo* info = Poco::AnyCast<ChannelInfo>(&payload);
  if (!info || info->channel.isNull()) return;
  ChannelPtr channel = info->channel;
  if (findIn(m_activeChannels, channel.get()) || findIn(m_waitingChannels, channel.get()) ||
      findIn(m_pausedChannels, channel.get()))
    return;
  // A finished or cancelled channel is not taken in. A paused one is set aside, and one in any
  // other state joins the end of the waiting list.
  switch (info->state) {
    case ITransferChannel::kCompleted:
    case ITransferChannel::kCancelled:
      return;
    case ITransferChannel::kPaused: {
      // The pause is set before the start, so that the new thread does not begin to transfer.
      channel->pause();
      startChannel(channel);  // Its thread waits paused.
      Poco::FastMutex::ScopedLock lock(m_mtx);
      m_pausedChannels.push_back(channel);
      break;
    }
    default: {
      Poco::FastMutex::ScopedLock lock(m_mtx);
      m_waitingChannels.push_back(channel);
      break;
    }
  }
  initiateTransfers(false);
}

void CTransferEngineBase::handleChannelPause(const ITransferChannel* channel) {
  ChannelPtr c = findIn(m_activeChannels, channel);
  // The report may be out of date: if the channel has been resumed since, it keeps its slot.
  if (!c.isNull() && c->isPaused()) {
    Poco::FastMutex::ScopedLock lock(m_mtx);
    m_activeChannels.remove(c);
    m_pausedChannels.push_back(c);
  }
  initiateTransfers(true);
}

void CTransferEngineBase::handleChannelComplete(const ITransferChannel* channel) {
  // A report for a channel that is no longer active is ignored, but the pass below still runs.
  ChannelPtr c = findIn(m_activeChannels, channel);
  if (!c.isNull()) removeChannel(c);
  initiateTransfers(true);
}

void CTransferEngineBase::handleChannelError(const ITransferChannel* channel) {
  ChannelPtr failed = findIn(m_activeChannels, channel);
  if (!failed.isNull()) {
    // The whole file is parked: its running channels start again paused,
    // its waiting ones are set aside; the file and its group decide.
    const ITransferFile* file = failed->getParent();
    ChannelList ofFile;
    for (ChannelPtr c : m_activeChannels)
      if (c == failed || c->getParent() == file) ofFile.push_back(c);
    for (ChannelPtr c : ofFile) {
      // The order matters: stop() clears a pause, so the pause is set after it, and the start
      // comes last so that the thread begins paused. All this is done without the lock.
      c->stop();
      c->pause();
      c->start();
    }
    Poco::FastMutex::ScopedLock lock(m_mtx);
    for (ChannelPtr c : ofFile) {
      m_activeChannels.remove(c);
      m_pausedChannels.push_back(c);
    }
    // The file's active channels have left the active list by now, so this moves only its waiting
    // ones. Example with two slots: F.0 fails while F.1 is active and F.2 and G.0 wait. F.0, F.1
    // and F.2 end up paused, and the pass below starts G.0.
    pauseFileNoLock(file);
  }
  initiateTransfers(true);
}

void CTransferEngineBase::handleGroupResume(Poco::Any& payload) {
  const GroupResumeInfo* info = Poco::AnyCast<GroupResumeInfo>(&payload);
  if (!info || !info->group) return;
  GroupPtr group = checkedGroup(info->group, info->groupId);
  if (!group.isNull()) group->resumeGroupAsync(info->autoResume);
}

// The group pointer is only compared, since the group may be freed. Both must match: the id finds
// the group registered now, and the address shows whether it is the one the request meant. The
// returned pointer keeps the group alive while the caller uses it.
CTransferEngineBase::GroupPtr CTransferEngineBase::checkedGroup(const ITransferGroup* group,
                                                                int groupId) {
  if (!group) return GroupPtr();
  GroupPtr found = m_groupManager.getGroupById(groupId);
  if (found.get() != group) return GroupPtr();
  return found;
}

// The group has to leave both places. If it stayed in the registry, nextChannel would find it
// again as a group that is not in m_activeGroups.
void CTransferEngineBase::removeGroupFromEngine(GroupPtr group) {
  m_groupManager.removeGroup(group->getId());
  GroupPtr released;  // Let go after the lock.
  Poco::FastMutex::ScopedLock lock(m_mtx);
  auto it = std::find(m_activeGroups.begin(), m_activeGroups.end(), group);
  if (it != m_activeGroups.end()) {
    released = *it;
    m_activeGroups.erase(it);
  }
}

}  // namespace bv_transfers
