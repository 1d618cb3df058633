/*
 * Turns the collected samples into the printed tables. Report files its samples under a CaseKey,
 * and print walks the map by direction and stream count, reducing the runs of a case to a Summary
 * for its row. Our median speed is worked out before the reference rows, because their ratio
 * column depends on it. parseSize stands apart and reads sizes given as text.
 */
#include "BenchReport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <tuple>

namespace bv_bench {

// Takes its own copy because it sorts. No values give a summary of zeros.
Summary summarize(std::vector<double> v) {
  Summary s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  // An even count averages the middle two: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.min = v.front();
  s.max = v.back();
  return s;
}

// This order is also the order of the rows within a table. All four fields take part, since two
// keys that compare equal would share one list of samples.
bool CaseKey::operator<(const CaseKey& o) const {
  return std::tie(direction, streams, label, ours) < std::tie(o.direction, o.streams, o.label, o.ours);
}

// An empty label matches any label, and the first match in key order is returned. The pointer
// leads into the map and is null when no case fits.
const std::vector<Sample>* Report::find(const std::string& direction, unsigned streams, bool ours,
                                        const std::string& label) const {
  for (const auto& kv : m_samples)
    if (kv.first.direction == direction && kv.first.streams == streams && kv.first.ours == ours &&
        (label.empty() || kv.first.label == label))
      return &kv.second;
  return nullptr;
}

namespace {

// The member pointer picks the column, so one helper serves speed, CPU and memory.
std::vector<double> field(const std::vector<Sample>& s, double Sample::*f) {
  std::vector<double> out;
  for (const auto& x : s) out.push_back(x.*f);
  return out;
}

// Speed and CPU are shown as medians, but memory as the highest peak of the runs. An `oursMedian`
// of 0 leaves the ratio column empty.
void row(const std::string& n, const std::string& label, const std::vector<Sample>& s, double oursMedian) {
  const Summary mb = summarize(field(s, &Sample::mbPerSecond));
  const Summary cpu = summarize(field(s, &Sample::cpuPerGb));
  const Summary mem = summarize(field(s, &Sample::peakMib));
  char speed[64], ratio[32] = "";
  std::snprintf(speed, sizeof speed, "%6.0f (%.0f-%.0f)", mb.median, mb.min, mb.max);
  // Above 1 means ours is faster: 900 against a reference of 600 prints 1.50x. The test on the
  // reference's median also avoids a division by zero.
  if (oursMedian > 0 && mb.median > 0) std::snprintf(ratio, sizeof ratio, "%5.2fx", oursMedian / mb.median);
  std::printf("  %-3s %-38s %-22s %8.2f %9.1f   %s\n", n.c_str(), label.c_str(), speed, cpu.median, mem.max,
              ratio);
}

}  // namespace

void Report::print(const std::string& title, const std::vector<unsigned>& counts) const {
  std::printf("\n%s\n", title.c_str());
  for (const char* dir : {"download", "upload"}) {
    bool any = false;
    // A direction without samples gets no heading.
    for (const auto& kv : m_samples) any = any || kv.first.direction == dir;
    if (!any) continue;
    std::printf("\n%ss%s\n", dir, std::string(dir) == "upload" ? " (every part's MD5 checked against the ETag)" : "");
    std::printf("  %-3s %-38s %-22s %8s %9s   %s\n", "N", "case", "MB/s median (min-max)", "CPU s/GB", "peak MiB",
                "ours/it");
    for (unsigned n : counts) {
      const std::vector<Sample>* ours = find(dir, n, true, "");
      // With several cases of ours at this count, the ratios refer to the first by label. With
      // none, 0 turns them off.
      double oursMedian = ours ? summarize(field(*ours, &Sample::mbPerSecond)).median : 0;
      for (const auto& kv : m_samples) {
        // A stream count that is not in `counts` gets no row here, though its samples are stored.
        if (kv.first.direction != dir || kv.first.streams != n || !kv.first.ours) continue;
        row(std::to_string(n), kv.first.label, kv.second, 0);
        // add creates an entry by pushing a sample, so the list is never empty. The log figures
        // are those of the last run, not medians.
        const Sample& last = kv.second.back();
        std::printf("  %-3s   log: %llu lines (%llu KiB), %llu progress events per run\n", "",
                    static_cast<unsigned long long>(last.logLines),
                    static_cast<unsigned long long>(last.logBytes / 1024),
                    static_cast<unsigned long long>(last.progressEvents));
      }
      for (const auto& kv : m_samples)
        if (kv.first.direction == dir && kv.first.streams == n && !kv.first.ours)
          row(std::to_string(n), kv.first.label, kv.second, oursMedian);
      // Single-stream tools, against our n channels.
      for (const auto& kv : m_samples)
        if (kv.first.direction == dir && kv.first.streams == 0) row("1", kv.first.label, kv.second, oursMedian);
    }
  }
  if (!m_partCostMs.empty()) {
    const Summary s = summarize(m_partCostMs);
    std::printf("\n  %-3s %-38s %6.2f ms per part (%.2f-%.2f)\n", "1", "ours: fixed cost of one upload part",
                s.median, s.min, s.max);
  }
  if (!m_ceilings.empty()) {
    std::printf("\nceilings of this machine, measured in the same run\n");
    for (const auto& kv : m_ceilings) {
      const Summary s = summarize(kv.second);
      // Ceilings are stored in bytes per second and printed in units of 10^6.
      std::printf("  %-62s %6.0f MB/s (%.0f-%.0f)\n", kv.first.c_str(), s.median / 1e6, s.min / 1e6, s.max / 1e6);
    }
  }
  // Failures are listed whatever `counts` holds, so a case without a row above still shows up.
  for (const auto& kv : m_failures)
    for (const auto& why : kv.second)
      std::printf("FAILED: %s %s (N=%u): %s\n", kv.first.direction.c_str(), kv.first.label.c_str(),
                  kv.first.streams, why.c_str());
}

// "64MiB" splits into 64 and "mib" and gives 64 << 20 = 67108864. Text that does not start with a
// digit gives 0, and so does an unknown unit: "1.5g" leaves ".5g" as its unit.
uint64_t parseSize(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  if (i == 0) return 0;
  uint64_t n = std::stoull(text.substr(0, i));
  std::string unit = text.substr(i);
  // The cast matters because tolower is undefined for negative char values.
  for (auto& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (unit.empty() || unit == "b") return n;
  if (unit == "k" || unit == "kib") return n << 10;
  if (unit == "m" || unit == "mib") return n << 20;
  if (unit == "g" || unit == "gib") return n << 30;
  return 0;
}

}  // namespace bv_bench
