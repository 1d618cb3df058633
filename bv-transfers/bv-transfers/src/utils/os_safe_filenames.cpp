#include "utils/os_safe_filenames.h"

#include <vector>

#include "bvt-core/string_convert.h"
#include "porting/PortingLib.h"

namespace bv_transfers {
namespace os_safe_filenames {

namespace {

const char kSafeEmptyName[] = "_";

template <class S>
std::vector<S> splitAtSlashes(const S& path) {
  std::vector<S> components;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == S::npos) end = path.size();
    components.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return components;
}

template <class S>
bool isDot(const S& c) {
  return c.size() == 1 && c[0] == '.';
}

template <class S>
bool isDotDot(const S& c) {
  return c.size() == 2 && c[0] == '.' && c[1] == '.';
}

// Components of path with empty and "." ones left out and each ".."
// cancelling the component before it; a ".." that has nothing to cancel is
// kept in a relative path and dropped at the root of an absolute one.
template <class S>
std::vector<S> lexicalComponents(const S& path, bool& absolute) {
  absolute = !path.empty() && path[0] == '/';
  std::vector<S> out;
  for (const S& c : splitAtSlashes(path)) {
    if (c.empty() || isDot(c)) continue;
    if (isDotDot(c)) {
      if (!out.empty() && !isDotDot(out.back())) {
        out.pop_back();
      } else if (!absolute) {
        out.push_back(c);
      }
      continue;
    }
    out.push_back(c);
  }
  return out;
}

template <class S>
bool isInside(const S& folder, const S& path) {
  if (folder.empty() || path.empty()) return false;
  bool folderAbsolute = false;
  bool pathAbsolute = false;
  const std::vector<S> f = lexicalComponents(folder, folderAbsolute);
  const std::vector<S> p = lexicalComponents(path, pathAbsolute);
  if (folderAbsolute != pathAbsolute || p.size() <= f.size()) return false;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != p[i]) return false;
  }
  // Normalised, ".." can only lead a relative path; past the folder's own
  // components it would climb out of it.
  for (size_t i = f.size(); i < p.size(); ++i) {
    if (isDotDot(p[i])) return false;
  }
  return true;
}

template <class S>
bool join(const S& folder, const S& relative, S& result) {
  S joined = folder;
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  const size_t start = relative.find_first_not_of('/');
  if (start != S::npos) joined.append(relative, start, S::npos);
  if (!isInside(folder, joined)) return false;
  result.swap(joined);
  return true;
}

}  // namespace

void replaceUnsafeChars(std::string& name) {
  // A name from the server must stay one level: a separator would add
  // folders, and NUL would cut the name short at the system call.
  const std::string illegal = getIllegalFilenameChars();
  for (char& c : name) {
    if (c == '/' || c == '\0' || illegal.find(c) != std::string::npos) c = ' ';
  }
  // "", "." and ".." name no new entry of their own (the folder itself or
  // its parent).
  if (name.empty() || isDot(name) || isDotDot(name)) name = kSafeEmptyName;
}

void replaceUnsafeChars(std::wstring& name) {
  std::string utf8;
  string_convert::WStringToString(name, utf8);
  replaceUnsafeChars(utf8);
  string_convert::StringToWstring(utf8, name);
}

void replaceUnsafeCharsInPath(std::string& path) {
  // Split at '/' by hand rather than through Poco::Path, which expands a
  // leading "~" to the home folder and takes "x:" as a device.
  std::string rebuilt;
  for (std::string& c : splitAtSlashes(path)) {
    if (c.empty() || isDot(c) || isDotDot(c)) continue;
    replaceUnsafeChars(c);
    if (!rebuilt.empty()) rebuilt.push_back('/');
    rebuilt += c;
  }
  if (!rebuilt.empty() && path.back() == '/') rebuilt.push_back('/');
  path.swap(rebuilt);
}

void replaceUnsafeCharsInPath(std::wstring& path) {
  std::string utf8;
  string_convert::WStringToString(path, utf8);
  replaceUnsafeCharsInPath(utf8);
  string_convert::StringToWstring(utf8, path);
}

bool isPathInsideFolder(const std::string& folder, const std::string& path) {
  return isInside(folder, path);
}

bool isPathInsideFolder(const std::wstring& folder, const std::wstring& path) {
  return isInside(folder, path);
}

bool joinPathInsideFolder(const std::string& folder,
                          const std::string& relative, std::string& result) {
  return join(folder, relative, result);
}

bool joinPathInsideFolder(const std::wstring& folder,
                          const std::wstring& relative, std::wstring& result) {
  return join(folder, relative, result);
}

}  // namespace os_safe_filenames
}  // namespace bv_transfers
