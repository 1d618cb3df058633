#pragma once

#include <string>

namespace bv_bench {

// Our side of a case, run in a child process of the benchmark
// ("bv-bench --worker JOB.json") so that its CPU time and peak memory are
// measured alone. The job names the mode ("upload" or "download"), the
// local file, the parts (with their URLs and headers for an upload), the
// number of channels at a time and the application files folder (where the
// library's log goes, at its normal level). Writes its result JSON to the
// job's "resultFile". Exit code 0 when every part completed.
int runChannelWorker(const std::string& jobPath);

// False while the transfer channels are not part of the library yet: the
// benchmark then skips our cases and says so.
bool channelsBuiltIn();

}  // namespace bv_bench
