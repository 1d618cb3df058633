#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bv_bench {

struct Part {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Parts of partSize bytes (the last one shorter); one empty part for an
// empty file.
std::vector<Part> splitIntoParts(uint64_t fileSize, uint64_t partSize);
// count ranges of nearly equal size.
std::vector<Part> splitIntoRanges(uint64_t fileSize, unsigned count);

// Writes size bytes of incompressible, seeded data (fast: a xorshift
// stream, written in 4 MiB blocks). Throws on failure.
void generateFile(const std::string& path, uint64_t size, uint64_t seed);
// Writes the file's dirty pages to the device and waits: dirty pages left
// by the set-up would otherwise be written back during timed cases (halving
// the downloads that follow). Throws on failure.
void flushToDevice(const std::string& path);
// Copies [offset, offset+size) of src into a file of its own.
void copyRange(const std::string& src, const Part& part, const std::string& dst);
// Lowercase hex MD5 of each part, hashed on up to `threads` threads.
std::vector<std::string> partDigests(const std::string& path, const std::vector<Part>& parts, unsigned threads);
// True when both files hold the same bytes; why not in `why`.
bool sameContent(const std::string& a, const std::string& b, std::string& why);
uint64_t fileSize(const std::string& path);  // 0 when missing

// One core's hashing speed over the file (read in 4 MiB blocks, already in
// the page cache after a first pass), in bytes per second.
double md5SpeedPoco(const std::string& path);     // the digest engine the channels use
double md5SpeedOpenSsl(const std::string& path);  // what md5sum-like tools use

}  // namespace bv_bench
