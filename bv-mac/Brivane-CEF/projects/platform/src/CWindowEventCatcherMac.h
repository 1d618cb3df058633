#ifndef BRIVANE_PLATFORM_CWINDOWEVENTCATCHERMAC_H_
#define BRIVANE_PLATFORM_CWINDOWEVENTCATCHERMAC_H_

#include "platform/IWindowBounds.h"
#include "platform/IWindowEventCatcher.h"

namespace brivane {

// Observes the window bounds and passes resizes (width, height, never
// maximized) and moves (top = y, left = x) to the event handler. Main
// thread only.
class CWindowEventCatcherMac : public IWindowEventCatcher, private IWindowBounds::IObserver {
 public:
  explicit CWindowEventCatcherMac(IWindowBounds* bounds);
  ~CWindowEventCatcherMac() override;
  CWindowEventCatcherMac(const CWindowEventCatcherMac&) = delete;
  CWindowEventCatcherMac& operator=(const CWindowEventCatcherMac&) = delete;

  void setEventHandler(IEventHanlder* handler) override;

 private:
  void onBoundsResized() override;
  void onBoundsMoved() override;
  void onBoundsGone() override;
  IWindowBounds::Rect currentBounds() const;  // zero once the window is gone

  IWindowBounds* m_bounds;    // not owned; null once gone
  IEventHanlder* m_handler;   // not owned; cleared by the handler's destructor
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_CWINDOWEVENTCATCHERMAC_H_
