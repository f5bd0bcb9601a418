/*
 * Keeps one result for each benchmark as it is reported and, after the last one, prints tables
 * that compare contenders measured in the same run, many of them against a target. ReportRuns
 * fills measures_, keyed by function name and arguments, and Finalize then calls the print
 * methods, which look their figures up through find. A section whose basic measures are absent
 * prints nothing, so a run of a few benchmarks gives a short summary. Times are held as seconds
 * per iteration, and the sections scale them to microseconds per key or to milliseconds.
 */
#include "bench/summary_reporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <ostream>

#include "bench/bench_names.h"
#include "index/transaction.h"

namespace patentes::bench {

namespace {

// Anonymous memory counts as the same within this share: it moves by whole
// pages.
constexpr double MEMORY_TOLERANCE = 0.02;

// `pattern` with its conversions of numbers filled in.
template <typename... Numbers>
std::string format(const char* pattern, Numbers... numbers) {
  // Every number is cast to double, so a pattern may only use floating conversions: a whole number
  // is written with %.0f. Text past 159 characters is cut off by snprintf.
  char text[160];
  std::snprintf(text, sizeof text, pattern, static_cast<double>(numbers)...);
  return text;
}

// `text` left-aligned in a field of `width` characters.
std::string padded(const char* text, std::size_t width) {
  std::string field(text);
  // The larger of the two sizes is taken so that a text longer than the field keeps its whole
  // length and pushes the row to the right instead of being cut.
  field.resize(std::max(field.size(), width), ' ');
  return field;
}

// "1.08x ok" or "0.91x MISSED", against a bound that the ratio must not pass.
std::string verdict(double ratio, double bound, bool atMost) {
  // The bound itself counts as met in both directions: 1.50 passes "at most 1.5" and 1.00 passes
  // "at least 1.0". The comparison uses the full ratio, not the two decimals printed, so 1.504
  // shows as 1.50x and misses 1.5.
  const bool met = atMost ? ratio <= bound : ratio >= bound;
  return format("%6.2fx", ratio) + (met ? " ok    " : " MISSED");
}

}  // namespace

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  // The library's usual table still appears; the summary comes in addition to it.
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) {
      // Not cleared again here, so one benchmark with an error marks the whole run, while the
      // others are still summarised. The run with the error leaves no measure.
      failed_ = true;
      continue;
    }
    // A repeated benchmark stands by its median; a single run by itself.
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    // The function name and the arguments are separate fields of run_name, apart from the suffixes
    // that the library adds for repetitions or real time, so find can look for a plain name and a
    // text such as "1000".
    const Name name{run.run_name.function_name, run.run_name.args};
    // With five repetitions the single runs are passed over because repetitions is 5, and the mean
    // and the deviation because they are not the median, which leaves one entry. An unrepeated run
    // is taken only when its name has no measure yet. Zero iterations are refused because the time
    // is divided by them.
    if (run.iterations == 0 || (!median && (run.run_type != Run::RT_Iteration ||
                                            run.repetitions > 1 || measures_.count(name) != 0))) {
      continue;
    }
    Measure& m = measures_[name];
    // The accumulated time covers the iterations together, so the division gives the seconds of
    // one. What an iteration holds differs between benchmarks: a whole insertion, or a batch of
    // processes.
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
  // The sections wait until now because a ratio needs both of its contenders, which are registered
  // as separate benchmarks and may be reported in either order.
  printInsertion(out);
  printCommitted(out);
  printSyncs(out);
  printBytes(out);
  printCacheStates(out);
  printReport(out);
  printTools(out);
  printReaders(out);
  printRecovery(out);
  printOpen(out);
  printExplorer(out);
  printMemory(out);
  out.flush();
}

// Only for benchmarks that set the "processes" counter, as runProcessLoop does; at() throws for
// others, and `m` must not be null. An iteration of 0.1 s with 50 processes gives 2 ms for each.
double SummaryReporter::msPerProcess(const Measure* m) {
  return m->seconds * 1e3 / m->counters.at(PROCESSES_COUNTER);
}

// Null means that no result was kept, because the benchmark did not run or ended with an error;
// callers must test for it. The arguments are compared as text, so "1000" and "1,000" are
// different names.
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

// These must match the benchmarks' argument text exactly. printInsertion counts to three over them
// and keeps three figures, so a new size has to be added there and in its heading too.
constexpr const char* SIZES[] = {"1000", "100000", "2000000"};

}  // namespace

void SummaryReporter::printInsertion(std::ostream& out) const {
  // Zero stands for a size that was not measured: it is printed as a dash and keeps the ratios
  // below from being computed with a missing figure.
  double perKey[3] = {0, 0, 0};
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    const Measure* mine = find(INSERT_KEY, SIZES[i]);
    if (mine != nullptr && mine->counters.count(KEYS_COUNTER) != 0) {
      // A run of 0.05 s that inserted 100,000 keys comes to 0.5 microseconds per key.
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
  // Both forms are ten characters wide for values below 10,000, so that a missing figure does not
  // shift the columns after it.
  const auto cell = [&](double value) {
    out << (value > 0 ? format("  %8.3f", value) : "         -");
  };
  out << "  " << padded("insertKey", 44);
  for (const double value : perKey) {
    cell(value);
    // insertKey has no ratio against itself; the blanks take the place that the contenders' ratios
    // fill in the rows below.
    out << "                ";
  }
  out << '\n';
  for (const Contender& c : CONTENDERS) {
    out << "  " << padded(c.label, 44);
    for (int i = 0; i < 3; ++i) {
      const Measure* other = find(c.name, SIZES[i]);
      // Without insertKey's figure for this size the contender's own time is left out as well,
      // even if it was measured.
      if (other == nullptr || perKey[i] <= 0) {
        out << "         -                ";
        continue;
      }
      const double theirs = other->seconds * 1e6 / other->counters.at(KEYS_COUNTER);
      cell(theirs);
      // With insertKey at 0.6 microseconds, a write floor of 0.5 gives 0.6 / 0.5 = 1.20x, within
      // 1.5; an SQLite time of 1.2 gives 1.2 / 0.6 = 2.00x, above the 1.0 asked of it.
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
  // Explains the dashes of the SQLite rows, which would otherwise look like benchmarks that were
  // merely not selected for this run.
  out << "  SQLite: off (not found when the benchmarks were configured)\n";
#endif
#ifndef PATENTES_HAVE_LMDB
  out << "  LMDB: off (not found when the benchmarks were configured)\n";
#endif
}

namespace {

// A case of "G" with its commits: a family and a number of keys.
struct CommittedCase {
  // Joined with a contender's name to make the benchmark's function name, while `keys` is its
  // argument, so both must agree with the names under which the cases are registered.
  const char* family;
  const char* keys;
  const char* label;
  bool large;  // 2,000,000 keys into a new index, or 1,000,000 added
};

constexpr CommittedCase COMMITTED_CASES[] = {
    {INSERT_FAMILY, "1000", "1,000 keys into a new index", false},
    {INSERT_FAMILY, "100000", "100,000 keys into a new index", false},
    {INSERT_FAMILY, "2000000", "2,000,000 keys into a new index", true},
    {ADDED_FAMILY, "1000", "+1,000 onto 1,000,000 keys", false},
    {ADDED_FAMILY, "100000", "+100,000 onto 1,000,000 keys", false},
    {ADDED_FAMILY, "1000000", "+1,000,000 onto 1,000,000 keys", true},
};

// A peer of "G" with its commits, and the bounds of G's time over its own:
// at 100,000 keys and +100,000, and at the large cases; none at 1,000.
struct Peer {
  const char* contender;
  const char* label;
  double bound;
  double largeBound;
};

// The bounds are shares of the peer's time: 0.25 asks G to finish in a quarter of it or less. A
// peer with the same value twice has one target for every size that has a target.
constexpr Peer PEERS[] = {
    {SQLITE_NO_JOURNAL, "SQLite 512, no journal", 0.5, 0.25},
    {SQLITE_NO_JOURNAL_4096, "SQLite 4096, no journal", 0.5, 0.25},
    {SQLITE_JOURNAL_FULL, "SQLite journal, FULL", 0.5, 0.5},
    {LMDB_SYNCED, "LMDB, synced", 0.8, 0.8},
};

// The longest label, "2,000,000 keys into a new index", has 31 characters, so one blank is left
// before the next column.
constexpr std::size_t CASE_WIDTH = 32;
// A verdict such as "  0.45x ok    " takes 14 characters and " [<=0.25]" takes 9, 23 together,
// which leaves one blank between columns. A longer label or bound needs a wider field.
constexpr std::size_t PEER_WIDTH = 24;

}  // namespace

void SummaryReporter::printCommitted(std::ostream& out) const {
  // Returns 0 for a case that was not measured or has no key count, and the tables test for that
  // before they divide. printLimit receives the same function, so both tables work from identical
  // figures.
  const std::function<double(const char*, const char*, const char*)> perKey =
      [this](const char* family, const char* contender, const char* keys) -> double {
    const Measure* m = find((std::string(family) + contender).c_str(), keys);
    if (m == nullptr || m->counters.count(KEYS_COUNTER) == 0) {
      return 0;
    }
    return m->seconds * 1e6 / m->counters.at(KEYS_COUNTER);
  };
  bool any = false;
  for (const CommittedCase& c : COMMITTED_CASES) {
    // Only G's own results bring the table out; peers measured without G have nothing to be
    // compared with.
    any = any || perKey(c.family, G_COMMITTED, c.keys) > 0;
  }
  if (!any) {
    return;
  }
  out << "\n\"G\" with its commits (begin, insert, commit once a second and at the end; the "
         "journal existing)\nagainst its peers in one transaction, on a real file: microseconds "
         "per key\n"
      << "  " << padded("", CASE_WIDTH) << padded("G", 12);
  for (const Peer& p : PEERS) {
    out << padded(p.label, PEER_WIDTH);
  }
  out << '\n';
  const auto column = [&](double value, std::size_t width) {
    out << padded(value > 0 ? format("%.3f", value).c_str() : "-", width);
  };
  for (const CommittedCase& c : COMMITTED_CASES) {
    out << "  " << padded(c.label, CASE_WIDTH);
    column(perKey(c.family, G_COMMITTED, c.keys), 12);
    for (const Peer& p : PEERS) {
      column(perKey(c.family, p.contender, c.keys), PEER_WIDTH);
    }
    out << '\n';
  }
  out << "and G's time over each peer's, with the target it meets or misses\n";
  for (const CommittedCase& c : COMMITTED_CASES) {
    // The empty field skips G's column, so each ratio stands under the same peer heading as its
    // time in the table above.
    out << "  " << padded(c.label, CASE_WIDTH) << padded("", 12);
    const double mine = perKey(c.family, G_COMMITTED, c.keys);
    for (const Peer& p : PEERS) {
      const double theirs = perKey(c.family, p.contender, c.keys);
      // The cases of 1,000 keys show the bare ratio because the peers' bounds do not apply to
      // them.
      const bool small = std::string_view(c.keys) == "1000";
      if (mine <= 0 || theirs <= 0) {
        out << padded("-", PEER_WIDTH);
      } else if (small) {
        out << padded(format("%.2fx", mine / theirs).c_str(), PEER_WIDTH);
      } else {
        // With G at 0.4 and synced LMDB at 0.6 microseconds the ratio is 0.67x, which meets LMDB's
        // 0.8. The same ratio against SQLite without a journal misses 0.5, and in a large case
        // 0.25.
        const double bound = c.large ? p.largeBound : p.bound;
        out << padded((verdict(mine / theirs, bound, true) + format(" [<=%.2g]", bound)).c_str(),
                      PEER_WIDTH);
      }
    }
    out << '\n';
  }
  out << "  SQLite with its journal: journal_mode=PERSIST, synchronous=FULL, 4096-byte pages; "
         "LMDB: its syncs on\n";
  printLimit(out, perKey);
#ifndef PATENTES_HAVE_SQLITE
  out << "  SQLite: off (not found when the benchmarks were configured)\n";
#endif
#ifndef PATENTES_HAVE_LMDB
  out << "  LMDB: off (not found when the benchmarks were configured)\n";
#endif
}

namespace {

// A case of the limit, and the bound of G's time over the limit's.
struct LimitCase {
  const char* family;
  const char* keys;
  const char* label;
  double bound;
};

// The families and key counts repeat those of COMMITTED_CASES, so that the limit, LMDB and G are
// looked up for the same work. The cases of 1,000 keys have no entry.
constexpr LimitCase LIMIT_CASES[] = {
    {INSERT_FAMILY, "100000", "100,000 keys into a new index", 1.3},
    {INSERT_FAMILY, "2000000", "2,000,000 keys into a new index", 1.3},
    {ADDED_FAMILY, "100000", "+100,000 onto 1,000,000 keys", 1.5},
    {ADDED_FAMILY, "1000000", "+1,000,000 onto 1,000,000 keys", 1.5},
};

// The most that the limit may take against LMDB with its syncs: past it, it
// is no limit of this machine.
constexpr double LIMIT_OVER_LMDB = 0.6;

}  // namespace

void SummaryReporter::printLimit(
    std::ostream& out,
    const std::function<double(const char*, const char*, const char*)>& perKey) const {
  // The limit is a benchmark of its own; when none of its cases ran, the committed table stands
  // without this addition.
  bool any = false;
  for (const LimitCase& c : LIMIT_CASES) {
    any = any || perKey(c.family, LIMIT_IN_MEMORY, c.keys) > 0;
  }
  if (!any) {
    return;
  }
  out << "and the limit beside G's loop: the same keys and split rule on the index in memory, "
         "one journal\nwrite and sync of the originals, one write of each changed record and "
         "sync; microseconds per key\n";
  for (const LimitCase& c : LIMIT_CASES) {
    const double limit = perKey(c.family, LIMIT_IN_MEMORY, c.keys);
    // LMDB's time is here to check the limit, not G: a supposed limit that is hardly faster than a
    // real database says little about what the machine can do.
    const double lmdb = perKey(c.family, LMDB_SYNCED, c.keys);
    const double mine = perKey(c.family, G_COMMITTED, c.keys);
    out << "  " << padded(c.label, CASE_WIDTH);
    if (limit <= 0) {
      out << "-\n";
      continue;
    }
    out << format("limit %.3f", limit);
    // A limit of 0.30 against LMDB's 0.40 is 0.75 of it, above 0.6, so it is marked "no limit".
    // Without an LMDB figure the limit cannot be checked and does not count either.
    const bool isLimit = lmdb > 0 && limit / lmdb <= LIMIT_OVER_LMDB;
    if (lmdb > 0) {
      out << "   limit/LMDB synced " << verdict(limit / lmdb, LIMIT_OVER_LMDB, true)
          << format(" [<=%.2g]", LIMIT_OVER_LMDB) << (isLimit ? "" : ": no limit");
    } else {
      out << "   (LMDB synced not measured: no limit)";
    }
    // G is held to its bound only over a limit that passed the check. Otherwise the ratio is still
    // shown, but without a verdict, since missing a doubtful limit would mean nothing.
    if (mine > 0 && isLimit) {
      out << "   G/limit " << verdict(mine / limit, c.bound, true) << format(" [<=%.2g]", c.bound);
    } else if (mine > 0) {
      out << format("   G/limit %.2fx", mine / limit);
    }
    out << '\n';
  }
}

void SummaryReporter::printBytes(std::ostream& out) const {
  const Measure* added = find(BYTES_ONE_COMMIT_ADDED);
  const Measure* fresh = find(BYTES_ONE_COMMIT_NEW);
  const Measure* program = find(BYTES_PROGRAM_NEW);
  if (added == nullptr && fresh == nullptr && program == nullptr) {
    return;
  }
  constexpr double MIB = 1024.0 * 1024.0;
  constexpr double INDEX_BOUND = 1.5;
  constexpr double PROGRAM_BOUND = 2.5;
  out << "\nBytes G writes, held to one commit, through the file seam: to the index against "
         "the records the\ncommit leaves changed; to the journal against its header's two "
         "writes and one segment of the\noriginals it rewrites and a checksum of each changed "
         "record, framed (index/journal.h)\n";
  // A measure without the index counter is dropped silently. The other three counters are read
  // with at(), so a benchmark that sets the first must set them all.
  const auto row = [&](const char* label, const Measure* m) {
    if (m == nullptr || m->counters.count(INDEX_BYTES_COUNTER) == 0) {
      return;
    }
    const double index = m->counters.at(INDEX_BYTES_COUNTER);
    const double changed = m->counters.at(CHANGED_BYTES_COUNTER);
    const double journal = m->counters.at(JOURNAL_BYTES_COUNTER);
    const double allowance = m->counters.at(JOURNAL_ALLOWANCE_COUNTER);
    // The index is held to 1.5 times the changed bytes, so 3 MiB written for 2 MiB changed just
    // passes. The journal may not exceed its allowance at all; the signed difference in bytes at
    // the end shows an excess too small to appear in the MiB figures, and is negative when the
    // journal stays under it.
    out << "  " << label << format("index %.1f MiB", index / MIB)
        << format(" / changed %.1f MiB ", changed / MIB)
        << verdict(index / changed, INDEX_BOUND, true) << format(" [<=%.1f]", INDEX_BOUND)
        << format("   journal %.1f MiB", journal / MIB)
        << format(" / least %.1f MiB ", allowance / MIB) << verdict(journal / allowance, 1.0, true)
        << format(" [<=1] (%+.0f bytes)\n", journal - allowance);
  };
  row("2,000,000 keys into a new index   ", fresh);
  row("+1,000,000 onto 1,000,000 keys    ", added);
  if (program != nullptr) {
    out << "  the program's whole G of 2,000,000 keys into a new index, by strace: ";
    // The benchmark can have run without a count from strace; the line then says so, so that its
    // absence is not taken for a result.
    if (program->counters.count(INDEX_BYTES_COUNTER) == 0) {
      out << "not counted (strace)\n";
      return;
    }
    // The written bytes are divided by the index's size here, not by the bytes changed in one
    // commit, and are held to a bound of their own.
    const double written = program->counters.at(INDEX_BYTES_COUNTER);
    const double size = program->counters.at(INDEX_SIZE_COUNTER);
    out << format("%.1f MiB written", written / MIB) << format(" / index %.1f MiB ", size / MIB)
        << verdict(written / size, PROGRAM_BOUND, true) << format(" [<=%.1f]\n", PROGRAM_BOUND);
  }
}

void SummaryReporter::printSyncs(std::ostream& out) const {
  // The whole section rests on the count through the file seam. The traced figures only add to it,
  // so without this measure they are not printed either.
  const Measure* seam = find(SYNCS_G, std::to_string(SYNCS_KEYS));
  if (seam == nullptr) {
    return;
  }
  const auto counter = [](const Measure* m, const char* name) {
    // A missing counter gives -1 because 0 is a possible count of syncs.
    return m != nullptr && m->counters.count(name) != 0 ? m->counters.at(name) : -1.0;
  };
  // The syncs of the close are shown in the text but stay out of this sum, which is for the commit
  // alone.
  const double seamTotal = counter(seam, JOURNAL_SYNCS_COUNTER) +
                           counter(seam, INDEX_SYNCS_COUNTER) + counter(seam, FOLDER_SYNCS_COUNTER);
  // The count is split to print its thousands separator: 100,000 gives 100 and 0, and %03.0f pads
  // the 0 to "000". This works for counts below a million.
  out << format(
             "\nSyncs of one commit of %.0f,%03.0f keys, the journal existing (fsync and "
             "fdatasync calls, and writes\nthrough a descriptor opened with O_DSYNC)\n",
             SYNCS_KEYS / 1000, SYNCS_KEYS % 1000)
      << format("  G through the file seam: the journal %.0f,",
                counter(seam, JOURNAL_SYNCS_COUNTER))
      << format(" the index %.0f,", counter(seam, INDEX_SYNCS_COUNTER))
      << format(" the folder %.0f:", counter(seam, FOLDER_SYNCS_COUNTER))
      << format(" %.0f; the close after it %.0f more\n", seamTotal,
                counter(seam, CLOSE_SYNCS_COUNTER));
  // Each traced count, or -1 when strace did not count it.
  const auto traced = [&](const char* name, const char* label) {
    const Measure* m = find(name, std::to_string(SYNCS_KEYS));
    const double calls = counter(m, SYNC_CALLS_COUNTER);
    const double writes = counter(m, SYNCED_WRITES_COUNTER);
    if (m == nullptr) {
      return -1.0;
    }
    out << "  " << padded(label, 40);
    if (calls < 0 || writes < 0) {
      out << "not counted (strace)\n";
      return -1.0;
    }
    // A write through an O_DSYNC descriptor waits for the data to reach the device much as a write
    // followed by fdatasync does, so it counts as one sync. Counting calls alone would favour a
    // program that syncs this way.
    out << format("%.0f", calls + writes)
        << format(" (sync calls %.0f, O_DSYNC writes %.0f)\n", calls, writes);
    return calls + writes;
  };
  const double mine = traced(SYNCS_G_TRACED, "G, by strace");
  const double lmdb = traced(SYNCS_LMDB_TRACED, "LMDB one transaction, by strace");
  // Called for the line it prints; the result is dropped because G is judged against LMDB only.
  traced(SYNCS_SQLITE_TRACED, "SQLite journal, FULL, by strace");
  // Without strace, G's count through the seam against LMDB's design: the
  // data file's fdatasync and the meta page's O_DSYNC write.
  const double g = mine >= 0 ? mine : seamTotal;
  const double bound = lmdb >= 0 ? lmdb : 2;
  // An equal number passes. The text says when LMDB's figure is the assumed 2 and not a count.
  out << format("  G %.0f", g) << format(" against LMDB's %.0f", bound)
      << (lmdb >= 0 ? "" : " (LMDB's by its design, not counted)")
      << (g <= bound ? ": ok" : ": MISSED") << " [G's no more than LMDB's]\n";
}

void SummaryReporter::printOpen(std::ostream& out) const {
  const Measure* reads = find(OPEN_RECORDS_READ);
  const Measure* program = find(OPEN_PROGRAM);
  const Measure* probe = find(OPEN_LOCK_MAP);
  if (reads == nullptr && program == nullptr) {
    return;
  }
  out << "\nOpen and T of a full index (65,536 records), the journal existing\n";
  if (reads != nullptr) {
    // The target is exactly zero records once the journal exists. The figure for the first open is
    // shown beside it for contrast and has no target.
    const double read = reads->counters.at(RECORDS_READ_COUNTER);
    out << format("  records read by open, prepareForWriting and close: %.0f", read)
        << (read == 0 ? " ok" : " MISSED") << " [none]"
        << format("; the first open, with no journal yet, %.0f\n",
                  reads->counters.at(FIRST_OPEN_COUNTER));
  }
  const auto each = msPerProcess;
  // The verdict needs both processes. Each was started by the same kind of shell loop, whose cost
  // is in both times and is not subtracted: 3 ms against 2 ms counts as 1.50x.
  if (program != nullptr && probe != nullptr) {
    out << format("  the program's process, \"NAME\" and \"T\" on a stream, %.3f ms", each(program))
        << format("; open, lock and map, %.3f ms: ", each(probe))
        << verdict(each(program) / each(probe), 2.0, true) << " [<= 2x]\n";
  }
  // No target here: against the 2x above, this ratio shows how much of the program's time is left
  // once loading the C++ runtime is in both figures.
  if (const Measure* runtime = find(OPEN_LOCK_MAP_RUNTIME); program != nullptr && runtime) {
    out << format("  open, lock and map with the C++ runtime loaded, %.3f ms", each(runtime))
        << format(": the program %.2fx it\n", each(program) / each(runtime));
  }
  if (program != nullptr) {
    out << "  (each process started by a shell loop; the loop's own fork and exec are in every "
           "figure)\n";
  }
}

void SummaryReporter::printExplorer(std::ostream& out) const {
  const Measure* explorer = find(EXPLORER_START_TO_ROOT);
  const Measure* program = find(EXPLORER_PROGRAM_OPEN_T);
  const Measure* move = find(EXPLORER_MOVE);
  // The program's own open does not bring the section out, since it serves only as the yardstick
  // for the explorer's start.
  if (explorer == nullptr && move == nullptr) {
    return;
  }
  out << "\npatentes-explorar on a full index (65,536 records)\n";
  if (explorer != nullptr && program != nullptr) {
    out << format("  from its start to the root on an 80x24 terminal, %.3f ms",
                  explorer->seconds * 1e3)
        << format("; the program's open and T, %.3f ms: ", program->seconds * 1e3)
        << verdict(explorer->seconds / program->seconds, 2.0, true) << " [<= 2x]\n";
  }
  if (move != nullptr) {
    // This is processor time from a counter, not the benchmark's elapsed time, and the comparison
    // is strict: exactly 1 ms is a miss.
    const double ms = move->counters.at(CPU_MS_PER_MOVE_COUNTER);
    out << format("  a move between nodes, its screen composed: %.4f ms of CPU", ms)
        << (ms < 1.0 ? " ok" : " MISSED") << " [< 1 ms]\n";
  }
}

void SummaryReporter::printCacheStates(std::ostream& out) const {
  // The index built by small writes is the base of the other rows' ratios, so nothing can be
  // printed without it.
  const Measure* small = find(CACHE_SMALL_WRITES);
  if (small == nullptr) {
    return;
  }
  const double keys = CACHE_STATE_KEYS;
  // The divisor is the shared constant and not a counter, so the benchmarks of all three states
  // must insert CACHE_STATE_KEYS keys in an iteration.
  const double base = small->seconds * 1e6 / keys;
  out << format(
             "\n\"G\" of %.0f keys by the program on a nearly full index, microseconds per key, "
             "by where\nthe file's cached pages came from\n",
             keys)
      << format("  built by small writes %8.3f\n", base);
  const auto row = [&](const char* label, const char* name) {
    if (const Measure* m = find(name); m != nullptr) {
      const double perKey = m->seconds * 1e6 / keys;
      // Over a base of 1.0 microsecond, 1.5 shows as 1.50x. The rows describe an effect of the
      // page cache and have no target.
      out << "  " << label << format("%8.3f", perKey) << format("  %6.2fx\n", perKey / base);
    }
  };
  row("read back from disk   ", CACHE_READ_BACK);
  row("written in one piece  ", CACHE_WRITTEN_WHOLE);
}

void SummaryReporter::printReport(std::ostream& out) const {
  const Measure* report = find(REPORT);
  const Measure* plain = find(PLAIN_READ);
  // The plain read is the yardstick of the main line and of the pass further down, so the section
  // needs it as much as the report itself.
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
        << "   report/mapped pass " << verdict(report->seconds / mapped->seconds, 1.5, true)
        << " [<= 1.5x]\n";
  }
  // The two parts come from benchmarks of their own, not from inside the report's run, so their
  // sum need not equal the report's time.
  const Measure* pass = find(REPORT_PASS);
  const Measure* chain = find(REPORT_CHAIN);
  if (pass != nullptr && chain != nullptr) {
    out << format("  of it: the pass over the records %.3f", pass->seconds * 1e3)
        << format(" (%.2fx plain)", pass->seconds / plain->seconds)
        << format("   the walk along the chain in memory %.3f\n", chain->seconds * 1e3);
  }
}

void SummaryReporter::printTools(std::ostream& out) const {
  // Every tool is divided by this pass, so it decides whether the section appears; the floor, in
  // contrast, is optional.
  const Measure* mapped = find(TOOLS_MAPPED_PASS);
  if (mapped == nullptr) {
    return;
  }
  constexpr double BOUND = 1.5;
  out << "\nReading tools over a full file (65,536 records), milliseconds, against one pass "
         "through a\nmapping in this process "
      << format("(%.3f); a process less the floor of one that does nothing", mapped->seconds * 1e3);
  const Measure* floor = find(TOOLS_PROCESS_FLOOR);
  out << (floor != nullptr ? format(" (%.3f)\n", floor->seconds * 1e3) : std::string("\n"));
  const auto row = [&](const char* label, const char* tool, double less) {
    // The label's first letter chooses the family of benchmarks: "in process" is looked up under
    // TOOLS_IN_PROCESS and "process" under TOOLS_PROCESS. Rewording a label can therefore change
    // which results are found.
    const std::string name = std::string(label[0] == 'i' ? TOOLS_IN_PROCESS : TOOLS_PROCESS) + tool;
    const Measure* m = find(name.c_str());
    if (m == nullptr) {
      return;
    }
    // Starting a process is no part of a tool's reading, so its floor comes off first. A process
    // of 12 ms with a floor of 2 ms and a mapped pass of 8 ms gives 10 / 8 = 1.25x, within 1.5.
    const double seconds = m->seconds - less;
    out << "  " << label << padded(tool, 18) << format("%8.3f", m->seconds * 1e3);
    if (less > 0) {
      out << format(", less the floor %8.3f", seconds * 1e3);
    }
    out << "   /mapped pass " << verdict(seconds / mapped->seconds, BOUND, true)
        << format(" [<= %.1fx]\n", BOUND);
  };
  for (const char* tool : {"check", "estadisticas", "buscar", "volcar", "dibujar"}) {
    row("in process  ", tool, 0);
  }
  // Without the floor the process rows are left out, because the cost of starting would be charged
  // to the tools.
  if (floor != nullptr) {
    for (const char* tool :
         {"verificar", "estadisticas", "estadisticas_json", "buscar", "volcar", "dibujar"}) {
      row("process     ", tool, floor->seconds);
    }
  }
  // Against Berkeley DB's utilities, whole processes on the same keys.
  const auto peer = [&](const char* label, const char* ours, const char* theirs) {
    const Measure* a = find(ours);
    const Measure* b = find(theirs);
    if (a == nullptr) {
      return;
    }
    out << "  " << label << format("%10.3f", a->seconds * 1e3);
    if (b == nullptr) {
      out << "   (Berkeley DB's utilities are off)\n";
      return;
    }
    out << format("   peer %10.3f", b->seconds * 1e3) << "   /peer "
        << verdict(a->seconds / b->seconds, 1.0, true) << " [<= 1x]\n";
  };
  peer("estadisticas / db_stat -d ", "tools/estadisticas", TOOLS_DB_STAT);
  peer("cargar full / db_load -T  ", TOOLS_FULL_LOAD, TOOLS_DB_LOAD);
}

void SummaryReporter::printReaders(std::ostream& out) const {
  // The baseline loads the C++ runtime, as the tools do, so that its loading time does not count
  // against them. The variant with the C library alone is only quoted in the heading.
  const Measure* mapped = find(READERS_MAPPED_PASS_RUNTIME);
  if (mapped == nullptr) {
    return;
  }
  out << "\nReaders over a full file (65,536 records) as whole processes, milliseconds, against "
         "a process that\nmaps the file and reads every record once, with the C++ runtime loaded "
      << format("as the tools have it (%.3f)", msPerProcess(mapped));
  if (const Measure* bare = find(READERS_MAPPED_PASS); bare != nullptr) {
    out << format("; with the C library alone %.3f", msPerProcess(bare));
  }
  out << '\n';
  const auto perProcess = msPerProcess;
  // The names must equal those of the cases in registerReaderBenchmarks. A bound of 0 means no
  // target against the mapped pass; volcar has it because it is judged against mdb_dump at the
  // end.
  const struct {
    const char* name;
    double bound;
  } rows[] = {
      {"verificar", 1.5}, {"estadisticas", 1.5},  {"estadisticas_json", 1.5},
      {"dibujar", 1.5},   {"buscar_3_keys", 1.1}, {"volcar", 0},
      {"R", 1.2},
  };
  for (const auto& row : rows) {
    const Measure* m = find((std::string(READERS_FAMILY) + row.name).c_str());
    if (m == nullptr) {
      continue;
    }
    // The baseline is a process started by the same loop, so both sides carry the cost of starting
    // and none is subtracted, unlike in printTools.
    const double ratio = perProcess(m) / perProcess(mapped);
    out << "  " << padded(row.name, 20) << format("%9.3f", perProcess(m)) << "   /mapped pass ";
    // The dump writes 2.5 million lines: its target is against its peer's dump.
    out << (row.bound > 0 ? verdict(ratio, row.bound, true) + format(" [<= %.1fx]\n", row.bound)
                          : format("%6.2fx (against mdb_dump below)\n", ratio));
  }
  const Measure* dump = find(READERS_DUMP);
  const Measure* peer = find(READERS_MDB_DUMP);
  if (dump != nullptr && peer != nullptr) {
    out << "  volcar / mdb_dump of the same keys" << format("%9.3f", perProcess(peer)) << "   "
        << verdict(perProcess(dump) / perProcess(peer), 0.8, true) << " [<= 0.8x]\n";
  } else if (dump != nullptr) {
    out << "  volcar / mdb_dump: off (LMDB or lmdb-utils' mdb_dump not found)\n";
  }
}

void SummaryReporter::printRecovery(std::ostream& out) const {
  // runRecovery ends with an error when the index is not sound, and such a run leaves no measure,
  // so a figure here is for an index that recovery only had to read.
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
  // The run of 1,000 keys is the base against which the large one is judged, so this table needs
  // it. Its absence does not end the method, because the second table below stands on its own
  // measures.
  const Measure* small = find(MEMORY_NEW_INDEX, "1000");
  if (small != nullptr && small->counters.count(PEAK_COUNTER) != 0) {
    const double base = small->counters.at(ANON_COUNTER);
    out << "\nMemory of the program for G, KiB: peak resident set (VmHWM); of the resident set at "
           "the end,\nanonymous (RssAnon: heap, stack, data) and the index file's pages in its "
           "mapping (shared, the file's\nown cached pages); and the most anonymous memory seen "
           "in the run, read every millisecond\n";
    const auto row = [&](const char* label, const Measure* m, bool target) {
      if (m == nullptr || m->counters.count(PEAK_COUNTER) == 0) {
        return;
      }
      // A counter that the benchmark did not set is printed as -1, which no real amount of memory
      // can be.
      const auto counter = [m](const char* name) {
        return m->counters.count(name) != 0 ? m->counters.at(name) : -1.0;
      };
      const double anon = m->counters.at(ANON_COUNTER);
      out << "  " << label << format("peak %6.0f", m->counters.at(PEAK_COUNTER))
          << format("   anonymous %5.0f", anon)
          << format("   index pages %6.0f", counter(INDEX_COUNTER))
          << format("   most anonymous %5.0f", counter(ANON_PEAK_COUNTER));
      if (target) {
        // Over a base of 1,000 KiB, 1,015 gives 1.015x and passes, while 1,030 is outside the 2
        // percent. The tolerance works both ways, so a clear drop is a miss as well.
        const double ratio = anon / base;
        out << format("   anonymous %.3fx", ratio)
            << (std::fabs(ratio - 1) <= MEMORY_TOLERANCE ? " ok (the same)" : " MISSED");
      }
      out << '\n';
    };
    row("1,000 keys into a new index         ", small, false);
    // The only row with a target: the number of keys differs from the base, but both runs start
    // from a new index, so their anonymous memory can be expected to match.
    row("2,000,000 keys into a new index     ", find(MEMORY_NEW_INDEX, "2000000"), true);
    row("G on a full index (65,536 records)  ", find(MEMORY_FULL), false);
    out << "  target: the anonymous memory at the end the same at 1,000 and at 2,000,000 keys\n";
  }
  const Measure* smallPeak = find(MEMORY_G_PEAK, "1000");
  const Measure* largePeak = find(MEMORY_G_PEAK, "2000000");
  if (smallPeak == nullptr && largePeak == nullptr) {
    return;
  }
  constexpr double KIB = 1024;
  // KIB serves twice: it turns the budget's bytes into KiB, and 1,024 KiB is the extra 1 MiB. A
  // budget of 8 MiB, for example, would give 8,192 + 1,024 = 9,216 KiB.
  const double bound = static_cast<double>(TRANSACTION_BUDGET) / KIB + KIB;
  out << "\nG's own loop in a child of the benchmarks, reading by pread: the anonymous memory it "
         "adds at its\npeak, KiB (against the transactions' budget of "
      << format("%.0f KiB plus 1 MiB)\n", static_cast<double>(TRANSACTION_BUDGET) / KIB);
  if (smallPeak != nullptr) {
    out << format("  1,000 keys into a new index      %6.0f\n",
                  smallPeak->counters.at(ADDED_PEAK_COUNTER));
  }
  // Only the large run is held to the bound; the small one above is printed for comparison. The
  // ratio shows how much of the allowance is used, so 1.000x still passes when nothing is hidden
  // by the rounding.
  if (largePeak != nullptr) {
    const double added = largePeak->counters.at(ADDED_PEAK_COUNTER);
    out << format("  2,000,000 keys into a new index  %6.0f", added)
        << format("   %.3fx of %.0f KiB", added / bound, bound)
        << (added <= bound ? " ok" : " MISSED") << " [<= the budget plus 1 MiB]\n";
  }
}

}  // namespace patentes::bench
