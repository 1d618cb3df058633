#ifndef BRIVANE_SETTINGS_LOCAL_SETTINGS_H_
#define BRIVANE_SETTINGS_LOCAL_SETTINGS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <json/value.h>

#include "settings/WindowGeometry.h"

namespace brivane {

// The window geometry kept in "bv_settings.json":
//   {"window": {"top": i, "left": i, "width": i, "height": i, "maximized": b}}
// Read once at construction. A setter changes the file only when a value
// changed, and then through a temporary file and a rename (writeJsonFile),
// so that a crash or a full disk never loses the settings. Once a delayed
// poster is set, the changes of a burst of move and resize notices go out
// in one write, kSaveDelayMs after the first. UI thread only; no locks.
class LocalSettings {
 public:
  // Runs task once, delayMs from now, on the UI thread.
  using DelayedPoster = std::function<void(std::function<void()> task, int delayMs)>;

  static constexpr int kSaveDelayMs = 500;

  // Geometry defaults, then the file's values where it has valid ones.
  explicit LocalSettings(const std::string& path);
  // Writes a change still waiting.
  ~LocalSettings();
  LocalSettings(const LocalSettings&) = delete;
  LocalSettings& operator=(const LocalSettings&) = delete;

  const WindowGeometry& getWindowGeometry() const { return m_geometry; }

  void setWindowSize(int64_t width, int64_t height, bool maximized);
  void setWindowPosition(int64_t top, int64_t left);
  void setWindowGeometry(int64_t top, int64_t left, int64_t width, int64_t height);
  void setMaximized(bool maximized);

  // Until set, each change is written at once.
  void setDelayedPoster(DelayedPoster poster);

  // Writes the geometry now when it differs from what the file holds. False
  // when that write failed (the change stays waiting).
  bool save();

  // Reads the "window" object of json. Members that are missing or null keep
  // their current values; a member that does not convert leaves all five as
  // they were. The size is then raised to the minimum.
  void fromJson(const Json::Value& json);
  // Sets "window" on json; values beyond 32 bits are clamped to the nearest
  // 32-bit integer.
  void toJson(Json::Value& json) const;

 private:
  void changed(const WindowGeometry& next);

  const std::string m_path;
  WindowGeometry m_geometry;
  WindowGeometry m_saved;  // What the file holds (or the defaults).
  DelayedPoster m_poster;
  bool m_savePosted = false;
  // Posted tasks hold it weakly: a task that outlives this object does
  // nothing.
  std::shared_ptr<LocalSettings*> m_self;
};

}  // namespace brivane

#endif  // BRIVANE_SETTINGS_LOCAL_SETTINGS_H_
