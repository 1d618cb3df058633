#include <algorithm>

#include "platform/IWindowBounds.h"

namespace brivane {

WindowBoundsSource::~WindowBoundsSource() {
  // An observer told "gone" may not call back, so the list can be walked
  // from a copy without surprises.
  std::vector<IObserver*> observers;
  observers.swap(m_observers);
  for (IObserver* observer : observers) observer->onBoundsGone();
}

void WindowBoundsSource::addObserver(IObserver* observer) {
  if (observer && std::find(m_observers.begin(), m_observers.end(), observer) == m_observers.end()) {
    m_observers.push_back(observer);
  }
}

void WindowBoundsSource::removeObserver(IObserver* observer) {
  m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

// An observer may remove itself (or another) while being told; walk a copy
// and skip those removed on the way.
void WindowBoundsSource::notifyResized() {
  std::vector<IObserver*> observers = m_observers;
  for (IObserver* observer : observers) {
    if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) {
      observer->onBoundsResized();
    }
  }
}

void WindowBoundsSource::notifyMoved() {
  std::vector<IObserver*> observers = m_observers;
  for (IObserver* observer : observers) {
    if (std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end()) {
      observer->onBoundsMoved();
    }
  }
}

}  // namespace brivane
