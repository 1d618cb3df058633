/*
 * Keeps the library's single instance and answers platform questions about file URLs, file names
 * and versions. porting_init replaces the instance and porting_uninit drops it, both under one
 * mutex. getInstance returns a plain pointer, which stays valid only until the next of those
 * calls.
 */
#include "CPortingLibMac.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <mutex>
#include <new>
#include <sstream>
#include <string>

#include <Poco/URI.h>

#include "bvt-core/string_convert.h"
#include "porting/PortingLib.h"

namespace bv_transfers {

namespace {
// Guards CPortingLibMac::m_inst while it is swapped or read.
std::mutex& instanceMutex() {
  // Never deleted, so it can still be locked while static objects are being destroyed.
  static std::mutex* mtx = new std::mutex();
  return *mtx;
}
}  // namespace

std::unique_ptr<CPortingLibMac> CPortingLibMac::m_inst;

CPortingLibMac::CPortingLibMac()
    : m_registry(new CReachabilityCheckerRegistry()) {}

CPortingLibMac::~CPortingLibMac() = default;

void CPortingLibMac::initialize() {
  std::unique_ptr<CPortingLibMac> fresh(new CPortingLibMac());
  // Declared outside the locked block, so the previous instance is destroyed after the mutex is
  // released and its destruction cannot block on it.
  std::unique_ptr<CPortingLibMac> old;
  {
    std::lock_guard<std::mutex> lock(instanceMutex());
    old = std::move(m_inst);
    m_inst = std::move(fresh);
  }
}

void CPortingLibMac::uninitialize() {
  std::unique_ptr<CPortingLibMac> old;
  {
    std::lock_guard<std::mutex> lock(instanceMutex());
    // A second call moves a null pointer and changes nothing.
    old = std::move(m_inst);
  }
}

CPortingLibMac* CPortingLibMac::getInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex());
  return m_inst.get();
}

CReachabilityCheckerRegistry* CPortingLibMac::getReachabilityCheckerRegistry() {
  return m_registry.get();
}

bool porting_init() {
  CPortingLibMac::initialize();
  return true;
}

void porting_uninit() { CPortingLibMac::uninitialize(); }

void FileUrlToFilePath(std::wstring& url, std::wstring& path) {
  path.clear();
  try {
    std::string utf8;
    string_convert::WStringToString(url, utf8);
    // Poco decodes the percent escapes and throws on a broken one such as "%zz", which ends in an
    // empty path.
    Poco::URI uri(utf8);
    string_convert::StringToWstring(uri.getPath(), path);
  } catch (...) {
    path.clear();
  }
}

std::string getIllegalFilenameChars() { return ":"; }

namespace version {

void getSelfVersion(std::string& out) { out = "1.0.0"; }

// "<system name> <major>.<minor>.<patch>" from uname; a release such as
// "6.1.0-18-amd64" gives 6.1.0, missing numbers count as 0.
void getOsVersion(std::string& out) {
  struct utsname u;
  if (::uname(&u) != 0) {
    out = "Linux 0.0.0";
    return;
  }
  unsigned long parts[3] = {0, 0, 0};
  const char* p = u.release;
  for (int i = 0; i < 3; ++i) {
    // strtoul would accept leading blanks or a sign, so a digit is required first. "6.1-rc1" gives
    // 6 and 1, stops at "-" and leaves the patch number 0.
    if (*p < '0' || *p > '9') break;
    char* end = nullptr;
    parts[i] = std::strtoul(p, &end, 10);
    p = end;
    if (*p != '.') break;
    ++p;
  }
  std::ostringstream os;
  os << u.sysname << ' ' << parts[0] << '.' << parts[1] << '.' << parts[2];
  out = os.str();
}

void getOsVersionShort(std::string& out) { getOsVersion(out); }

}  // namespace version
}  // namespace bv_transfers
