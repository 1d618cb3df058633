#ifndef BRIVANE_PLATFORM_DOWNLOADFOLDER_H_
#define BRIVANE_PLATFORM_DOWNLOADFOLDER_H_

#include <string>

namespace brivane {

// The desktop's download folder for the user whose home folder is home:
// the "DOWNLOAD" entry of the freedesktop user folders
// ("$XDG_CONFIG_HOME/user-dirs.dirs", or "~/.config/user-dirs.dirs" when
// XDG_CONFIG_HOME is not an absolute path), else home + "/Downloads".
// The folder need not exist. Empty when home is empty and no entry names
// an absolute folder.
std::string getUserDownloadFolder(const std::string& home);

// The "XDG_DOWNLOAD_DIR" entry of a user-dirs.dirs text, with "$HOME"
// replaced by home; empty when there is none or it is unusable (not
// quoted, relative, or the home folder itself, which the format uses for
// "no such folder"). The last usable assignment wins, as in the shell.
std::string downloadFolderFromUserDirs(const std::string& text, const std::string& home);

}  // namespace brivane

#endif  // BRIVANE_PLATFORM_DOWNLOADFOLDER_H_
