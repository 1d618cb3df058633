/*
 * Keeps the window geometry in memory and mirrors it to a JSON file. Each setter builds a full
 * copy with its fields replaced and hands it to changed(), which applies the minimum size and
 * decides between no write, an immediate save() and a posted one. The gap between m_geometry and
 * m_saved is what marks a change as waiting.
 */
#include "settings/LocalSettings.h"

#include <exception>
#include <limits>
#include <utility>

#include "settings/JsonFile.h"

namespace brivane {

namespace {

// Clamps to the range of Json::Int, so 3000000000 becomes 2147483647 rather than wrapping to a
// negative number.
Json::Int narrow(int64_t v) {
  if (v > std::numeric_limits<Json::Int>::max()) return std::numeric_limits<Json::Int>::max();
  if (v < std::numeric_limits<Json::Int>::min()) return std::numeric_limits<Json::Int>::min();
  return static_cast<Json::Int>(v);
}

}  // namespace

LocalSettings::LocalSettings(const std::string& path)
    : m_path(path), m_self(std::make_shared<LocalSettings*>(this)) {
  Json::Value json;
  if (readJsonFile(m_path, json)) fromJson(json);
  // Loaded values count as saved, even a size just raised to the minimum, so opening the settings
  // writes nothing.
  m_saved = m_geometry;
}

LocalSettings::~LocalSettings() {
  // Dropped before the final save, so a task still queued can no longer lock it and reach this
  // object.
  m_self.reset();
  save();
}

void LocalSettings::setWindowSize(int64_t width, int64_t height, bool maximized) {
  WindowGeometry next = m_geometry;
  next.width = width;
  next.height = height;
  next.maximized = maximized;
  changed(next);
}

void LocalSettings::setWindowPosition(int64_t top, int64_t left) {
  WindowGeometry next = m_geometry;
  next.top = top;
  next.left = left;
  changed(next);
}

void LocalSettings::setWindowGeometry(int64_t top, int64_t left, int64_t width, int64_t height) {
  WindowGeometry next = m_geometry;
  next.top = top;
  next.left = left;
  next.width = width;
  next.height = height;
  changed(next);
}

void LocalSettings::setMaximized(bool maximized) {
  WindowGeometry next = m_geometry;
  next.maximized = maximized;
  changed(next);
}

void LocalSettings::setDelayedPoster(DelayedPoster poster) { m_poster = std::move(poster); }

void LocalSettings::changed(const WindowGeometry& next) {
  m_geometry = next;
  applyMinimumSize(m_geometry);
  // Compared after the minimum is applied: asking for width 100 when 400 is saved is no change. If
  // a burst ends back at the saved geometry, the task already posted finds nothing to write.
  if (m_geometry == m_saved) return;
  if (!m_poster) {
    save();
    return;
  }
  if (m_savePosted) return;
  // Set before the poster is called, so a poster that runs the task at once does not leave the
  // flag stuck at true.
  m_savePosted = true;
  std::weak_ptr<LocalSettings*> self = m_self;
  m_poster(
      [self] {
        // The flag is cleared before saving, so even after a failed write the next change can post
        // again.
        if (std::shared_ptr<LocalSettings*> alive = self.lock()) {
          (*alive)->m_savePosted = false;
          (*alive)->save();
        }
      },
      kSaveDelayMs);
}

bool LocalSettings::save() {
  if (m_geometry == m_saved) return true;
  Json::Value json(Json::objectValue);
  toJson(json);
  if (!writeJsonFile(m_path, json)) return false;
  // Reached only after a successful write; otherwise the two still differ and the next save()
  // tries again.
  m_saved = m_geometry;
  return true;
}

void LocalSettings::fromJson(const Json::Value& json) {
  if (!json.isObject()) return;
  const Json::Value* window = json.find("window", "window" + 6);
  if (window == nullptr || !window->isObject() || window->empty()) return;
  // Values are gathered in a copy, because asInt() or asBool() may throw after earlier members
  // were read.
  WindowGeometry next = m_geometry;
  try {
    const auto readInt = [window](const char* key, int64_t& field) {
      const Json::Value* v = window->find(key, key + std::char_traits<char>::length(key));
      if (v != nullptr && !v->isNull()) field = v->asInt();
    };
    readInt("top", next.top);
    readInt("left", next.left);
    readInt("width", next.width);
    readInt("height", next.height);
    const Json::Value* maximized = window->find("maximized", "maximized" + 9);
    if (maximized != nullptr && !maximized->isNull()) next.maximized = maximized->asBool();
  } catch (const std::exception&) {
    return;  // No partial update.
  }
  applyMinimumSize(next);
  m_geometry = next;
}

void LocalSettings::toJson(Json::Value& json) const {
  Json::Value window(Json::objectValue);
  window["top"] = narrow(m_geometry.top);
  window["left"] = narrow(m_geometry.left);
  window["width"] = narrow(m_geometry.width);
  window["height"] = narrow(m_geometry.height);
  window["maximized"] = m_geometry.maximized;
  json["window"] = window;
}

}  // namespace brivane
