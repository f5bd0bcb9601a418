#include "bench/summary_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "bench/bench_names.h"

namespace patentes::bench {

namespace {

// Anonymous memory counts as the same within this share: it moves by whole
// pages.
constexpr double MEMORY_TOLERANCE = 0.02;

std::string format(const char* pattern, double a) {
  char text[160];
  std::snprintf(text, sizeof text, pattern, a);
  return text;
}

// `text` left-aligned in a field of `width` characters.
std::string padded(const char* text, std::size_t width) {
  std::string field(text);
  field.resize(std::max(field.size(), width), ' ');
  return field;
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
  printCacheStates(out);
  printReport(out);
  printRecovery(out);
  printMemory(out);
  out.flush();
}

const SummaryReporter::Measure* SummaryReporter::find(const char* function,
                                                      const std::string& args) const {
  const auto found = measures_.find({function, args});
  return found == measures_.end() ? nullptr : &found->second;
}

namespace {

// A contender of the insertion table, and its target against insertKey: its
// time per key over insertKey's at least `bound` (`atMost` false), or
// insertKey's over its own at most `bound` (`atMost` true); no target when
// `bound` is 0.
struct Contender {
  const char* name;
  const char* label;
  double bound;
  bool atMost;
};

constexpr Contender CONTENDERS[] = {
    {WRITE_FLOOR, "write floor: the same writes alone", 1.5, true},
    {INSERT_FLOOR, "old floor: the same reads and writes", 0, true},
    {SQLITE_ONE_TRANSACTION, "SQLite one transaction, 512-byte pages", 1.0, false},
    {SQLITE_ONE_TRANSACTION_4096, "SQLite one transaction, 4096-byte pages", 1.0, false},
    {SQLITE_EACH, "SQLite committing each insert", 10.0, false},
    {LMDB_EACH, "LMDB committing each insert, MDB_NOSYNC", 4.0, false},
    {LMDB_EACH_WRITEMAP, "LMDB committing each, MDB_WRITEMAP", 0, false},
    {LMDB_ONE_TRANSACTION, "LMDB one transaction", 0, false},
};

constexpr const char* SIZES[] = {"1000", "100000", "2000000"};

}  // namespace

void SummaryReporter::printInsertion(std::ostream& out) const {
  double perKey[3] = {0, 0, 0};
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    const Measure* mine = find(INSERT_KEY, SIZES[i]);
    if (mine != nullptr && mine->counters.count(KEYS_COUNTER) != 0) {
      perKey[i] = mine->seconds * 1e6 / mine->counters.at(KEYS_COUNTER);
      any = true;
    }
  }
  if (!any) {
    return;
  }
  out << "\nInsertion: microseconds per key while the file grows from empty to 1,000 / 100,000 / "
         "2,000,000 keys,\nand the ratio against insertKey that the target bounds (target in "
         "brackets)\n";
  const auto cell = [&](double value) {
    out << (value > 0 ? format("  %8.3f", value) : "         -");
  };
  out << "  " << padded("insertKey", 44);
  for (const double value : perKey) {
    cell(value);
    out << "                ";
  }
  out << '\n';
  for (const Contender& c : CONTENDERS) {
    out << "  " << padded(c.label, 44);
    for (int i = 0; i < 3; ++i) {
      const Measure* other = find(c.name, SIZES[i]);
      if (other == nullptr || perKey[i] <= 0) {
        out << "         -                ";
        continue;
      }
      const double theirs = other->seconds * 1e6 / other->counters.at(KEYS_COUNTER);
      cell(theirs);
      const double ratio = c.atMost ? perKey[i] / theirs : theirs / perKey[i];
      if (c.bound > 0) {
        out << "  " << verdict(ratio, c.bound, c.atMost);
      } else {
        out << format("  %6.2fx        ", ratio);
      }
    }
    if (c.bound > 0) {
      out << format(c.atMost ? "  [insertKey/it <= %.1fx]" : "  [it/insertKey >= %.1fx]", c.bound);
    } else {
      out << (c.atMost ? "  (insertKey/it)" : "  (it/insertKey)");
    }
    out << '\n';
  }
#ifndef PATENTES_HAVE_SQLITE
  out << "  SQLite: off (not found when the benchmarks were configured)\n";
#endif
#ifndef PATENTES_HAVE_LMDB
  out << "  LMDB: off (not found when the benchmarks were configured)\n";
#endif
}

void SummaryReporter::printCacheStates(std::ostream& out) const {
  const Measure* small = find(CACHE_SMALL_WRITES);
  if (small == nullptr) {
    return;
  }
  const double keys = CACHE_STATE_KEYS;
  const double base = small->seconds * 1e6 / keys;
  out << format(
             "\n\"G\" of %.0f keys by the program on a nearly full index, microseconds per key, "
             "by where\nthe file's cached pages came from\n",
             keys)
      << format("  built by small writes %8.3f\n", base);
  const auto row = [&](const char* label, const char* name) {
    if (const Measure* m = find(name); m != nullptr) {
      const double perKey = m->seconds * 1e6 / keys;
      out << "  " << label << format("%8.3f", perKey) << format("  %6.2fx\n", perKey / base);
    }
  };
  row("read back from disk   ", CACHE_READ_BACK);
  row("written in one piece  ", CACHE_WRITTEN_WHOLE);
}

void SummaryReporter::printReport(std::ostream& out) const {
  const Measure* report = find(REPORT);
  const Measure* plain = find(PLAIN_READ);
  if (report == nullptr || plain == nullptr) {
    return;
  }
  out << "\nReport over a full file (65,536 records), milliseconds\n"
      << format("  report %.3f", report->seconds * 1e3)
      << format("   plain sequential read in 512-byte preads %.3f", plain->seconds * 1e3)
      << "   report/plain " << verdict(report->seconds / plain->seconds, 1.0, true)
      << " [<= 1.0x]\n";
  if (const Measure* mapped = find(MAPPED_PASS); mapped != nullptr) {
    out << format("  one pass through a mapping %.3f", mapped->seconds * 1e3)
        << "   report/mapped pass " << verdict(report->seconds / mapped->seconds, 3.0, true)
        << " [<= 3.0x]\n";
  }
  const Measure* first = find(REPORT_FIRST_PASS);
  const Measure* second = find(REPORT_SECOND_PASS);
  if (first != nullptr && second != nullptr) {
    out << format("  first pass %.3f", first->seconds * 1e3)
        << format(" (%.2fx plain)", first->seconds / plain->seconds)
        << format("   second pass %.3f", second->seconds * 1e3)
        << format(" (%.2fx plain)\n", second->seconds / plain->seconds);
  }
}

void SummaryReporter::printRecovery(std::ostream& out) const {
  const Measure* recovery = find(RECOVERY);
  const Measure* plain = find(RECOVERY_PLAIN_READ);
  if (recovery == nullptr || plain == nullptr) {
    return;
  }
  out << "\nRecovery at open over the full file, which it finds sound, milliseconds\n"
      << format("  recoverIndex %.3f", recovery->seconds * 1e3)
      << format("   plain sequential read in 512-byte preads %.3f", plain->seconds * 1e3)
      << "   recovery/plain " << verdict(recovery->seconds / plain->seconds, 1.0, true)
      << " [<= 1.0x]\n";
}

void SummaryReporter::printMemory(std::ostream& out) const {
  const Measure* small = find(MEMORY_NEW_INDEX, "1000");
  if (small == nullptr || small->counters.count(PEAK_COUNTER) == 0) {
    return;
  }
  const double base = small->counters.at(ANON_COUNTER);
  out << "\nMemory of the program for G, KiB: peak resident set (VmHWM); of the resident set at "
         "the end,\nanonymous (RssAnon: heap, stack, data) and the index file's pages in its "
         "mapping (shared, the file's own cached pages)\n";
  const auto row = [&](const char* label, const Measure* m, bool target) {
    if (m == nullptr || m->counters.count(PEAK_COUNTER) == 0) {
      return;
    }
    const double anon = m->counters.at(ANON_COUNTER);
    out << "  " << label << format("peak %6.0f", m->counters.at(PEAK_COUNTER))
        << format("   anonymous %5.0f", anon)
        << format("   index pages %6.0f",
                  m->counters.count(INDEX_COUNTER) != 0 ? m->counters.at(INDEX_COUNTER) : -1.0);
    if (target) {
      const double ratio = anon / base;
      out << format("   anonymous %.3fx", ratio)
          << (std::fabs(ratio - 1) <= MEMORY_TOLERANCE ? " ok (the same)" : " MISSED");
    }
    out << '\n';
  };
  row("1,000 keys into a new index         ", small, false);
  row("2,000,000 keys into a new index     ", find(MEMORY_NEW_INDEX, "2000000"), true);
  row("G on a full index (65,536 records)  ", find(MEMORY_FULL), false);
  out << "  target: the anonymous memory the same at 1,000 and at 2,000,000 keys\n";
}

}  // namespace patentes::bench
