#include "utils/hash_calculate.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include <Poco/DigestEngine.h>
#include <Poco/File.h>
#include <Poco/MD5Engine.h>

#include "bvt-core/string_convert.h"
#include "porting/ILocalFile.h"

namespace bv_transfers {
namespace hash_calculate {

namespace {
const unsigned kBufferSize = 1024;
}  // namespace

bool Md5CalculateFile(std::string& digest, const std::wstring& path,
                      uint64_t offset, uint64_t length) {
  try {
    std::string utf8Path;
    string_convert::WStringToString(path, utf8Path);
    // Owned here; its destructor closes the file.
    std::unique_ptr<ILocalFile> file(ILocalFile::create());
    if (!file) return false;
    if (!file->Open(utf8Path, ILocalFile::kReadOnly)) return false;
    if (offset != 0 && !file->Seek(static_cast<long long>(offset))) {
      return false;
    }

    const uint64_t size = Poco::File(utf8Path).getSize();
    // A range that starts past the end (e.g. a part of a file that shrank)
    // has no digest; one that starts at the end is empty.
    if (offset > size) return false;
    const uint64_t rest = size - offset;
    uint64_t remaining = length == 0 ? rest : std::min(length, rest);

    std::vector<unsigned char> buffer(kBufferSize, 0);
    Poco::MD5Engine md5;
    while (remaining > 0) {
      const unsigned want =
          static_cast<unsigned>(std::min<uint64_t>(remaining, kBufferSize));
      unsigned int got = 0;
      if (!file->ReadBuffer(buffer.data(), static_cast<int>(want), got)) {
        return false;
      }
      // A file that shrank since its size was taken would read nothing
      // for ever.
      if (got == 0 || got > want) return false;
      md5.update(buffer.data(), got);
      remaining -= got;
    }
    digest = Poco::DigestEngine::digestToHex(md5.digest());
    return true;
  } catch (const std::exception&) {  // Poco's exceptions included.
    return false;
  }
}

}  // namespace hash_calculate
}  // namespace bv_transfers
