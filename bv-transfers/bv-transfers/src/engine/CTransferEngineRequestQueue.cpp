/*
 * A first-in first-out queue under one mutex. Adding allocates a shared element, appends it and
 * signals the condition; popping waits on that condition and takes the front. Copying a payload in
 * and handing it out happen outside the lock, so a large file list does not hold up other threads.
 */
#include "engine/CTransferEngineRequestQueue.h"

#include <algorithm>
#include <new>

namespace bv_transfers {

void CTransferEngineRequestQueue::AddRequest(RequestType type) { AddRequest(type, Poco::Any()); }

void CTransferEngineRequestQueue::AddRequest(RequestType type, const Poco::Any& payload) {
  Poco::SharedPtr<QueueElement> element;
  try {
    element = new QueueElement{type, payload};
  } catch (const std::bad_alloc&) {
    return;
  }
  Poco::FastMutex::ScopedLock lock(m_mutex);
  try {
    m_requests.push_back(element);
  } catch (const std::bad_alloc&) {
    return;
  }
  m_condition.signal();
}

void CTransferEngineRequestQueue::PopRequest(RequestType& type, Poco::Any& payload) {
  Poco::SharedPtr<QueueElement> element;
  {
    // The wait gives up the mutex while it sleeps and holds it again on return. The emptiness test
    // is repeated because a wakeup alone does not prove that an element is there.
    Poco::FastMutex::ScopedLock lock(m_mutex);
    while (m_requests.empty()) m_condition.wait(m_mutex);
    element = m_requests.front();
    m_requests.pop_front();
  }
  type = element->type;
  // The element has left the queue, so no lock is needed, and swapping saves a copy of the
  // payload.
  payload.swap(element->payload);
}

void CTransferEngineRequestQueue::DropChannelRequests(const ITransferChannel* channel) {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  m_requests.erase(std::remove_if(m_requests.begin(), m_requests.end(),
                                  [channel](const Poco::SharedPtr<QueueElement>& e) {
                                    if (e->type != kChannelPaused &&
                                        e->type != kChannelCompleted &&
                                        e->type != kChannelFailed)
                                      return false;
                                    // Null unless the payload holds exactly this pointer type;
                                    // such an element stays queued.
                                    const ITransferChannel* const* named =
                                        Poco::AnyCast<const ITransferChannel*>(&e->payload);
                                    return named && *named == channel;
                                  }),
                   m_requests.end());
}

size_t CTransferEngineRequestQueue::size() {
  Poco::FastMutex::ScopedLock lock(m_mutex);
  return m_requests.size();
}

}  // namespace bv_transfers
