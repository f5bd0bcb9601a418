#include "bench/summary_reporter.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include "bench/bench_names.h"

namespace patentes::bench {

namespace {

// Peak memory counts as the same within this share: the resident set moves
// by whole pages.
constexpr double MEMORY_TOLERANCE = 0.02;

std::string format(const char* pattern, double a) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, a);
  return text;
}

// "1.08x ok" or "0.91x MISSED", against a bound that the ratio must not pass.
std::string verdict(double ratio, double bound, bool atMost) {
  const bool met = atMost ? ratio <= bound : ratio >= bound;
  return format("%6.2fx", ratio) + (met ? " ok    " : " MISSED");
}

}  // namespace

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) {
      failed_ = true;
      continue;
    }
    // A repeated benchmark stands by its median; a single run by itself.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    const Name name{run.run_name.function_name, run.run_name.args};
    if (run.iterations == 0 || (!median && (run.run_type != Run::RT_Iteration ||
                                            run.repetitions > 1 || measures_.count(name) != 0))) {
      continue;
    }
    Measure& m = measures_[name];
    m.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    for (const auto& [counter, value] : run.counters) {
      m.counters[counter] = value.value;
    }
  }
}

void SummaryReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::ostream& out = GetOutputStream();
  out << "\nSummary of this run (real time; ratios of contenders measured side by side)\n";
  printInsertion(out);
  printReport(out);
  printMemory(out);
  out.flush();
}

const SummaryReporter::Measure* SummaryReporter::find(const char* function,
                                                      const std::string& args) const {
  const auto found = measures_.find({function, args});
  return found == measures_.end() ? nullptr : &found->second;
}

void SummaryReporter::printInsertion(std::ostream& out) const {
  bool header = false;
  for (const char* size : {"1000", "100000", "2000000"}) {
    const Measure* mine = find(INSERT_KEY, size);
    if (mine == nullptr || mine->counters.count(KEYS_COUNTER) == 0) {
      continue;
    }
    if (!header) {
      out << "\nInsertion: microseconds per key while the file grows from empty\n"
          << "     keys  insertKey     floor  insertKey/floor   SQLite each  "
             "each/insertKey   SQLite 1 tx  1tx/insertKey\n";
      header = true;
    }
    const double keys = mine->counters.at(KEYS_COUNTER);
    const double perKey = mine->seconds * 1e6 / keys;
    out << format("%9.0f", keys) << format("  %9.3f", perKey);
    const auto column = [&](const char* name, double bound, bool atMost, bool inverse) {
      const Measure* other = find(name, size);
      if (other == nullptr) {
        out << "         -        -       ";
        return;
      }
      const double theirs = other->seconds * 1e6 / keys;
      out << format("  %9.3f", theirs) << "  "
          << verdict(inverse ? perKey / theirs : theirs / perKey, bound, atMost);
    };
    column(INSERT_FLOOR, 1.25, true, true);
    column(SQLITE_EACH, 5.0, false, false);
    column(SQLITE_ONE_TRANSACTION, 1.0, false, false);
    out << '\n';
  }
  if (header) {
    out << "targets: insertKey within 1.25x of the floor, SQLite committing each insert at "
           "least 5x slower,\n         SQLite in one transaction no faster than insertKey\n";
  }
}

void SummaryReporter::printReport(std::ostream& out) const {
  const Measure* report = find(REPORT);
  const Measure* plain = find(PLAIN_READ);
  if (report == nullptr || plain == nullptr) {
    return;
  }
  out << "\nReport over a full file (65,536 records), milliseconds\n"
      << format("  report %.3f", report->seconds * 1e3)
      << format("   plain sequential read %.3f", plain->seconds * 1e3) << "   report/plain "
      << verdict(report->seconds / plain->seconds, 1.5, true) << " (target 1.5x)\n";
  const Measure* first = find(REPORT_FIRST_PASS);
  const Measure* second = find(REPORT_SECOND_PASS);
  if (first != nullptr && second != nullptr) {
    out << format("  first pass %.3f", first->seconds * 1e3)
        << format(" (%.2fx plain)", first->seconds / plain->seconds)
        << format("   second pass %.3f", second->seconds * 1e3)
        << format(" (%.2fx plain)\n", second->seconds / plain->seconds);
  }
}

void SummaryReporter::printMemory(std::ostream& out) const {
  const Measure* small = find(MEMORY_NEW_INDEX, "1000");
  if (small == nullptr || small->counters.count(PEAK_COUNTER) == 0) {
    return;
  }
  const double base = small->counters.at(PEAK_COUNTER);
  out << "\nPeak memory of the program for G, KiB: peak resident set (VmHWM), of it anonymous "
         "(RssAnon)\n"
      << "  1,000 keys into a new index           " << format("%6.0f", base)
      << format("  %5.0f\n", small->counters.at(ANON_COUNTER));
  const auto row = [&](const char* label, const Measure* m) {
    if (m == nullptr || m->counters.count(PEAK_COUNTER) == 0) {
      return;
    }
    const double peak = m->counters.at(PEAK_COUNTER);
    const double ratio = peak / base;
    out << "  " << label << format("%6.0f", peak) << format("  %5.0f", m->counters.at(ANON_COUNTER))
        << format("   %.3fx", ratio)
        << (std::fabs(ratio - 1) <= MEMORY_TOLERANCE ? " ok (the same)\n" : " MISSED\n");
  };
  row("2,000,000 keys into a new index       ", find(MEMORY_NEW_INDEX, "2000000"));
  row("G on a full index (65,536 records)    ", find(MEMORY_FULL));
  out << "  (file pages mapped from the shared libraries move the peak by a few pages from run "
         "to run)\n";
}

}  // namespace patentes::bench
