#include "platform/DownloadFolder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace brivane {

namespace {

const char kEntryName[] = "XDG_DOWNLOAD_DIR";
// The file holds a dozen short lines; anything larger is not one.
const std::streamsize kMaxUserDirsBytes = 64 * 1024;

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// folder + "/" + rest, with no doubled slash; rest starts with '/' or is
// empty.
std::string under(const std::string& folder, const std::string& rest) {
  const std::string base = withoutTrailingSlashes(folder);
  return (base == "/" ? std::string() : base) + rest;
}

// The value of one line's assignment (after the '='): a double-quoted text
// whose backslash escapes are undone; false when the line is not that.
bool quotedValue(const std::string& line, std::string::size_type start, std::string& out) {
  if (start >= line.size() || line[start] != '"') return false;
  out.clear();
  for (std::string::size_type i = start + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      // Only blanks or a comment may follow.
      const std::string::size_type rest = line.find_first_not_of(" \t", i + 1);
      return rest == std::string::npos || line[rest] == '#';
    }
    if (c == '\\') {
      if (++i == line.size()) return false;
      out.push_back(line[i]);
      continue;
    }
    out.push_back(c);
  }
  return false;  // no closing quote
}

// "$HOME" or "$HOME/..." from home, or an absolute path; else empty.
std::string resolveValue(const std::string& value, const std::string& home) {
  static const std::string kHome = "$HOME";
  std::string path;
  if (value.compare(0, kHome.size(), kHome) == 0 &&
      (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    if (home.empty() || home[0] != '/') return std::string();
    path = under(home, value.substr(kHome.size()));
  } else if (!value.empty() && value[0] == '/') {
    path = value;
  } else {
    return std::string();
  }
  path = withoutTrailingSlashes(path);
  // The home folder itself means that the user has no such folder.
  if (!home.empty() && path == withoutTrailingSlashes(home)) return std::string();
  return path;
}

std::string userDirsFile(const std::string& home) {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  if (configHome != nullptr && configHome[0] == '/') return std::string(configHome) + "/user-dirs.dirs";
  if (home.empty() || home[0] != '/') return std::string();
  return under(home, "/.config/user-dirs.dirs");
}

}  // namespace

std::string downloadFolderFromUserDirs(const std::string& text, const std::string& home) {
  std::string found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string::size_type first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    if (line.compare(first, sizeof(kEntryName) - 1, kEntryName) != 0) continue;
    const std::string::size_type equals = first + sizeof(kEntryName) - 1;
    if (equals >= line.size() || line[equals] != '=') continue;
    std::string value;
    if (!quotedValue(line, equals + 1, value)) continue;
    const std::string path = resolveValue(value, home);
    if (!path.empty()) found = path;
  }
  return found;
}

std::string getUserDownloadFolder(const std::string& home) {
  const std::string file = userDirsFile(home);
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string text(static_cast<size_t>(kMaxUserDirsBytes), '\0');
      in.read(&text[0], kMaxUserDirsBytes);
      text.resize(static_cast<size_t>(in.gcount()));
      const std::string folder = downloadFolderFromUserDirs(text, home);
      if (!folder.empty()) return folder;
    }
  }
  if (home.empty() || home[0] != '/') return std::string();
  return under(home, "/Downloads");
}

}  // namespace brivane
