#ifndef BRIVANE_PLATFORM_IWINDOWBOUNDS_H_
#define BRIVANE_PLATFORM_IWINDOWBOUNDS_H_

#include <vector>

namespace brivane {

// The browser window's place and size on the screen, as the browser layer
// sees it. Main thread only.
class IWindowBounds {
 public:
  // Screen coordinates of the window's top-left corner, and its size.
  struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
  };

  // Told of changes. An observer stays registered until it removes itself
  // or the source tells it onBoundsGone; after that it must not touch the
  // source again.
  class IObserver {
   public:
    virtual void onBoundsResized() = 0;
    virtual void onBoundsMoved() = 0;
    virtual void onBoundsGone() = 0;

   protected:
    ~IObserver() = default;
  };

  virtual ~IWindowBounds() = default;
  // False (and out untouched) when the window no longer exists.
  virtual bool getBounds(Rect* out) const = 0;
  // Moves the window's top-left corner; the size stays.
  virtual void setPosition(int x, int y) = 0;
  virtual void addObserver(IObserver* observer) = 0;
  virtual void removeObserver(IObserver* observer) = 0;
};

// The observer bookkeeping every source needs: a source derives from it,
// implements getBounds and setPosition, and calls notifyResized and
// notifyMoved; destroying it tells every remaining observer onBoundsGone.
class WindowBoundsSource : public IWindowBounds {
 public:
  WindowBoundsSource() = default;
  ~WindowBoundsSource() override;
  WindowBoundsSource(const WindowBoundsSource&) = delete;
  WindowBoundsSource& operator=(const WindowBoundsSource&) = delete;

  void addObserver(IObserver* observer) override;
  void removeObserver(IObserver* observer) override;

 protected:
  void notifyResized();
  void notifyMoved();

 private:
  std::vector<IObserver*> m_observers;  // not owned
};

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_IWINDOWBOUNDS_H_
