#ifndef BRIVANE_PLATFORM_GIO_DESKTOPLAUNCHER_H_
#define BRIVANE_PLATFORM_GIO_DESKTOPLAUNCHER_H_

#include <string>

namespace brivane {
namespace gio {

// Hands uri to the desktop's default application for its scheme (or, for a
// file URI, for the file's type), as the user's mimeapps settings choose.
// False when no application takes it or it cannot be started. The caller
// decides which URIs may be handed on.
bool launchDefaultForUri(const std::string& uri);

// The "file://" URI GIO makes for a local path.
std::string uriForPath(const std::string& path);

}  // namespace gio
}  // namespace brivane

#endif  // BRIVANE_PLATFORM_GIO_DESKTOPLAUNCHER_H_
