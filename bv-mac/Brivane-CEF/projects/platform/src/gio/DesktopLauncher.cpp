/*
 * Thin wrappers over GIO that turn its C results into standard types and release every GError,
 * string and GFile they are given.
 */
#include "gio/DesktopLauncher.h"

#include <gio/gio.h>

namespace brivane {
namespace gio {

bool launchDefaultForUri(const std::string& uri) {
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return launched == TRUE;
}

std::string uriForPath(const std::string& path) {
  // Needs no existing file: making a GFile does no I/O.
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  std::string result(uri ? uri : "");
  g_free(uri);
  g_object_unref(file);
  return result;
}

}  // namespace gio
}  // namespace brivane
