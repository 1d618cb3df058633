#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bv_bench {

// One timed run of one case.
struct Sample {
  double mbPerSecond = 0;  // 10^6 bytes per second of wall time
  double cpuPerGb = 0;     // CPU seconds (user + system) per 10^9 bytes
  double peakMib = 0;      // peak resident set of the process(es), MiB
  uint64_t logLines = 0;   // our side: library log lines written in the run
  uint64_t logBytes = 0;
  uint64_t progressEvents = 0;
  double workerSeconds = 0;  // our side: the transfer alone, as the worker timed it
};

struct Summary {
  double median = 0, min = 0, max = 0;
};
Summary summarize(std::vector<double> values);

// A case: a direction ("download" or "upload"), a channel or stream
// count (0 for the single-stream tools) and a label.
struct CaseKey {
  std::string direction;
  unsigned streams = 0;
  std::string label;
  bool ours = false;
  bool operator<(const CaseKey& o) const;
};

class Report {
 public:
  void add(const CaseKey& key, const Sample& s) { m_samples[key].push_back(s); }
  void addFailure(const CaseKey& key, const std::string& why) { m_failures[key].push_back(why); }
  void addCeiling(const std::string& label, double bytesPerSecond) { m_ceilings[label].push_back(bytesPerSecond); }
  void addPartCost(double ms) { m_partCostMs.push_back(ms); }
  bool failed() const { return !m_failures.empty(); }
  // The tables: for each direction and count, ours first, then each
  // reference with our median's ratio to its median; then the ceilings.
  void print(const std::string& title, const std::vector<unsigned>& counts) const;

 private:
  const std::vector<Sample>* find(const std::string& direction, unsigned streams, bool ours,
                                  const std::string& label) const;
  std::map<CaseKey, std::vector<Sample>> m_samples;
  std::map<CaseKey, std::vector<std::string>> m_failures;
  std::map<std::string, std::vector<double>> m_ceilings;  // label -> bytes per second samples
  std::vector<double> m_partCostMs;  // fixed cost of one upload part, per round
};

// "1GiB", "64MiB", "1048576", "4G" (powers of 1024) -> bytes; 0 when unreadable.
uint64_t parseSize(const std::string& text);

}  // namespace bv_bench
