/*
 * Makes test files, cuts them into ranges, and copies, hashes and compares them, with two timed
 * MD5 passes at the end. splitIntoParts and splitIntoRanges produce Part ranges, which copyRange
 * and partDigests can then take as input. Reads for hashing and comparing go through preadFull at
 * explicit offsets, in blocks of at most kBlock bytes, so memory use does not grow with the file.
 * Nothing is kept between calls. A file that cannot be opened raises an exception, while fileSize
 * reports a failed stat as 0.
 */
#include "BenchFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <openssl/evp.h>

namespace bv_bench {

namespace {

constexpr size_t kBlock = 4 << 20;

// Owns one descriptor and closes it on scope exit, also when a later step throws. O_CLOEXEC keeps
// it out of programs started meanwhile; the mode matters only when O_CREAT is among the flags.
class Fd {
 public:
  Fd(const std::string& path, int flags, mode_t mode = 0644) : m_fd(::open(path.c_str(), flags | O_CLOEXEC, mode)) {
    if (m_fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  }
  ~Fd() { ::close(m_fd); }
  int get() const { return m_fd; }

 private:
  int m_fd;
};

// Returns fewer than n bytes at end of file or on a read error, and the caller cannot tell which.
// The descriptor's own position is neither used nor moved.
size_t preadFull(int fd, char* buf, size_t n, uint64_t off) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(off + got));
    // A signal can interrupt the call before any byte arrives; that is retried and not taken for
    // the end.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// write may take part of the buffer, so the pointer and the count move on by what was accepted
// until nothing is left.
void writeFull(int fd, const char* buf, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, buf, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    buf += w;
    n -= static_cast<size_t>(w);
  }
}

// Feeds the file block by block to `update`; returns the seconds it took.
double timedPass(const std::string& path, const std::function<void(const char*, size_t)>& update) {
  Fd fd(path, O_RDONLY);
  std::unique_ptr<char[]> buf(new char[kBlock]);
  // The clock starts after the open and the allocation, so the figure covers reading plus
  // `update`.
  const auto t0 = std::chrono::steady_clock::now();
  uint64_t off = 0;
  while (true) {
    size_t n = preadFull(fd.get(), buf.get(), kBlock, off);
    if (n == 0) break;
    update(buf.get(), n);
    off += n;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Two digits per byte, high half first: 0xAF gives "af".
std::string hex(const unsigned char* d, unsigned n) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

// Hashes one part through a buffer that must hold kBlock bytes. Reads are positional, so one
// descriptor serves many parts in turn. An empty part skips the loop and yields the MD5 of no
// input.
std::string opensslMd5(int fd, const Part& p, char* buf) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  uint64_t done = 0;
  while (done < p.size) {
    // The cap stops the last read at the end of the part: 10 MiB is read as 4, 4 and 2 MiB, and no
    // byte of the next part gets in.
    size_t n = preadFull(fd, buf, static_cast<size_t>(std::min<uint64_t>(kBlock, p.size - done)), p.offset + done);
    // The file ended before the part did. Without the throw `done` would stand still and the loop
    // would never end.
    if (n == 0) throw std::runtime_error("short read while hashing");
    EVP_DigestUpdate(ctx, buf, n);
    done += n;
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, d, &len);
  EVP_MD_CTX_free(ctx);
  return hex(d, len);
}

}  // namespace

// With fileSize 10 and partSize 4 this gives {0,4}, {4,4} and {8,2}.
std::vector<Part> splitIntoParts(uint64_t fileSize, uint64_t partSize) {
  std::vector<Part> parts;
  // A zero part size means the whole file as one part; as a step of the loop it would never
  // advance.
  if (partSize == 0) partSize = fileSize ? fileSize : 1;
  for (uint64_t off = 0; off < fileSize; off += partSize) parts.push_back({off, std::min(partSize, fileSize - off)});
  if (parts.empty()) parts.push_back({0, 0});
  return parts;
}

std::vector<Part> splitIntoRanges(uint64_t fileSize, unsigned count) {
  if (count == 0) count = 1;
  // With fewer bytes than ranges the count drops to one range per byte, so no range is empty
  // unless the file is.
  if (fileSize < count) count = fileSize ? static_cast<unsigned>(fileSize) : 1;
  std::vector<Part> parts;
  uint64_t off = 0;
  for (unsigned i = 0; i < count; ++i) {
    // The remainder goes one byte each to the first ranges: 10 bytes in 3 ranges give sizes 4, 3,
    // 3 at offsets 0, 4, 7. The sizes add up to fileSize exactly.
    uint64_t size = fileSize / count + (i < fileSize % count ? 1 : 0);
    parts.push_back({off, size});
    off += size;
  }
  return parts;
}

void generateFile(const std::string& path, uint64_t size, uint64_t seed) {
  Fd fd(path, O_WRONLY | O_CREAT | O_TRUNC);
  std::unique_ptr<uint64_t[]> buf(new uint64_t[kBlock / 8]);
  // A xorshift state of zero stays zero forever; the added constant gives seed 0 a nonzero start.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  for (uint64_t done = 0; done < size;) {
    // A whole block is generated even when less is written, so for one seed a shorter file is a
    // prefix of a longer one.
    for (size_t i = 0; i < kBlock / 8; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      buf[i] = x;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, size - done));
    writeFull(fd.get(), reinterpret_cast<const char*>(buf.get()), n);
    done += n;
  }
}

void flushToDevice(const std::string& path) {
  Fd fd(path, O_RDONLY);
  if (::fdatasync(fd.get()) != 0) throw std::runtime_error("fdatasync failed for " + path);
}

void copyRange(const std::string& src, const Part& part, const std::string& dst) {
  Fd in(src, O_RDONLY);
  Fd out(dst, O_WRONLY | O_CREAT | O_TRUNC);
  loff_t off = static_cast<loff_t>(part.offset);
  uint64_t left = part.size;
  while (left > 0) {
    // The call advances `off` itself, while the null output offset makes it write at the
    // descriptor's own position, which starts at 0.
    ssize_t n = ::copy_file_range(in.get(), &off, out.get(), nullptr, left, 0);
    // Zero means the source ended inside the range; going on would loop without progress.
    if (n <= 0) throw std::runtime_error("copy_file_range failed for " + dst);
    left -= static_cast<uint64_t>(n);
  }
}

// Workers draw part indexes from the shared counter `next` until it passes the end. Each index
// goes to one worker, so the writes to separate elements of `out` need no lock, and the digests
// come back in the order of `parts`.
std::vector<std::string> partDigests(const std::string& path, const std::vector<Part>& parts, unsigned threads) {
  std::vector<std::string> out(parts.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, threads); ++t) {
    pool.emplace_back([&] {
      try {
        Fd fd(path, O_RDONLY);
        std::unique_ptr<char[]> buf(new char[kBlock]);
        for (size_t i; (i = next++) < parts.size();) out[i] = opensslMd5(fd.get(), parts[i], buf.get());
      } catch (const std::exception&) {
        // An exception leaving a thread function would terminate the process, so it becomes a
        // flag. The other workers carry on with the remaining parts.
        failed = true;
      }
    });
  }
  // The workers hold references to locals of this function, so they are joined before it throws or
  // returns.
  for (auto& t : pool) t.join();
  if (failed) throw std::runtime_error("cannot hash " + path);
  return out;
}

bool sameContent(const std::string& a, const std::string& b, std::string& why) {
  const uint64_t sa = fileSize(a), sb = fileSize(b);
  if (sa != sb) {
    why = "size " + std::to_string(sb) + " instead of " + std::to_string(sa);
    return false;
  }
  Fd fa(a, O_RDONLY), fb(b, O_RDONLY);
  std::unique_ptr<char[]> ba(new char[kBlock]), bb(new char[kBlock]);
  for (uint64_t off = 0; off < sa;) {
    size_t na = preadFull(fa.get(), ba.get(), kBlock, off);
    size_t nb = preadFull(fb.get(), bb.get(), kBlock, off);
    // Equal sizes were seen above, so an early end here means a read error or a file that changed
    // meanwhile.
    if (na != nb || na == 0) {
      why = "short read at " + std::to_string(off);
      return false;
    }
    if (std::memcmp(ba.get(), bb.get(), na) != 0) {
      // memcmp only says that the blocks differ. The scan for the first difference needs no bound,
      // because one exists within `na` bytes.
      size_t i = 0;
      while (ba[i] == bb[i]) ++i;
      why = "bytes differ from offset " + std::to_string(off + i);
      return false;
    }
    off += na;
  }
  return true;
}

uint64_t fileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

double md5SpeedPoco(const std::string& path) {
  Poco::MD5Engine md5;
  // Blocks are at most 4 MiB, so the narrowing cast loses nothing. The final digest call comes
  // after the timed pass.
  double s = timedPass(path, [&](const char* d, size_t n) { md5.update(d, static_cast<unsigned>(n)); });
  (void)md5.digest();
  return static_cast<double>(fileSize(path)) / s;
}

double md5SpeedOpenSsl(const std::string& path) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  double s = timedPass(path, [&](const char* d, size_t n) { EVP_DigestUpdate(ctx, d, n); });
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, d, &len);
  EVP_MD_CTX_free(ctx);
  return static_cast<double>(fileSize(path)) / s;
}

}  // namespace bv_bench
