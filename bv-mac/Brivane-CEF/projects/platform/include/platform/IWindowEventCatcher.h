#ifndef BRIVANE_PLATFORM_IWINDOWEVENTCATCHER_H_
#define BRIVANE_PLATFORM_IWINDOWEVENTCATCHER_H_

#include <vector>

namespace brivane {

class IWindowBounds;

// Turns the browser window's move and resize notices into calls on one
// event handler. Main thread only.
class IWindowEventCatcher {
 public:
  class IEventHanlder {
   public:
    IEventHanlder(const IEventHanlder&) = delete;
    IEventHanlder& operator=(const IEventHanlder&) = delete;

    virtual void onWindowResized(int width, int height, bool maximized) = 0;
    virtual void onWindowMoved(int top, int left) = 0;

   protected:
    IEventHanlder() = default;
    // Detaches the handler from every catcher it is set on, so that no
    // catcher calls it once it is gone.
    virtual ~IEventHanlder();

   private:
    friend class IWindowEventCatcher;
    std::vector<IWindowEventCatcher*> m_catchers;  // not owned
  };

  virtual ~IWindowEventCatcher() = default;
  // Null detaches. The catcher does not own the handler.
  virtual void setEventHandler(IEventHanlder* handler) = 0;

 protected:
  // Bookkeeping for implementations: record that handler is set on catcher
  // (attach) or no longer is (detach).
  static void attach(IEventHanlder* handler, IWindowEventCatcher* catcher);
  static void detach(IEventHanlder* handler, IWindowEventCatcher* catcher);
};

// Caller owns the result; bounds must outlive it or tell it onBoundsGone.
IWindowEventCatcher* createWindowEventCatcher(IWindowBounds* bounds);

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_IWINDOWEVENTCATCHER_H_
