#pragma once

// One upload and one download of a local file through the two managers
// against an in-process service emulator: what the driver's demo and the
// benchmark's library rounds run.

#include <functional>
#include <string>

namespace bv_emulator {
class ServiceEmulator;
}

namespace bv_driver {

class DriverSession;

struct LibraryRunOptions {
  std::string sourcePath;     // the file to send
  std::string downloadDir;    // where it comes back (made when missing)
  unsigned concurrency = 2;   // maxConcurrentTransfers of both managers
  uint64_t partSize = 52428800;  // minMultipartSize of both managers
  bool upload = true, download = true;
  // Called about every 250 ms while a transfer runs.
  std::function<void(const char* direction, uint64_t done, uint64_t total)> progress;
};

struct LibraryRunResult {
  bool ok = false;
  std::string error;
  double uploadSeconds = 0, downloadSeconds = 0;
  uint64_t bytes = 0;
  unsigned parts = 0, ranges = 0;
};

// session's managers must be started; the emulator serves session's end
// point. Uploads to a new bucket and checks every part's digest on the
// emulator's side; downloads the source, served by the emulator, and
// compares it byte for byte.
LibraryRunResult runThroughManagers(DriverSession& session, bv_emulator::ServiceEmulator& emu,
                                    const LibraryRunOptions& options);

}  // namespace bv_driver
