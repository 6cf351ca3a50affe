/*
 * Runs comparisons as interleaved rounds and turns their costs into medians per unit and ratios
 * per round. Run puts a ThreadWatch around each round, files the results in one SideRecord per
 * side and prints from those records at the end. A failing side ends its comparison at once, while
 * failed_ and summary_ carry over, so that Finish can report on all of them. ParseArguments
 * belongs before Run, which reads the round count and title filter it sets.
 */
#include "support/round_runner.h"

#include "support/one_core.h"
#include "support/thread_use.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

namespace {

constexpr int kDefaultRounds = 10;

double Seconds(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return now.tv_sec + now.tv_nsec * 1e-9;
}

// Takes a copy because it sorts. Needs at least one value; an even count averages the middle two,
// so 1, 2, 4, 10 gives 3.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Least(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

std::string Duration(double seconds) {
  char text[32];
  if (seconds >= 1)
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  else if (seconds >= 1e-3)
    std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
  return text;
}

// Everything one side measured over the rounds.
struct SideRecord {
  std::vector<double> perUnit;
  std::vector<ThreadUse> threads;
  std::map<std::string, std::vector<double>> figures;
  std::vector<std::string> figureOrder;

  void Add(const Measure& measure, const ThreadUse& use) {
    perUnit.push_back(measure.cost / measure.units);
    threads.push_back(use);
    for (const auto& [name, value] : measure.figures) {
      // The map sorts by name, so the order of first appearance is kept apart for printing.
      if (!figures.count(name)) figureOrder.push_back(name);
      figures[name].push_back(value);
    }
  }
  int MostBusy() const {
    int most = 0;
    for (const ThreadUse& use : threads) most = std::max(most, use.busy);
    return most;
  }
  int MostLive() const {
    int most = 0;
    for (const ThreadUse& use : threads) most = std::max(most, use.live);
    return most;
  }
  double MedianCpu() const {
    std::vector<double> values;
    for (const ThreadUse& use : threads) values.push_back(use.cpuPerWall);
    return Median(values);
  }
};

}  // namespace

Measure Failed(std::string why) {
  Measure measure;
  measure.failure = std::move(why);
  return measure;
}

double WallSeconds() {
  return Seconds(CLOCK_MONOTONIC);
}

double ThreadCpuSeconds() {
  return Seconds(CLOCK_THREAD_CPUTIME_ID);
}

// Meant for differences within one round: the sampler's share is taken off at both readings, while
// the same ThreadWatch is running.
double ProcessCpuSeconds() {
  return Seconds(CLOCK_PROCESS_CPUTIME_ID) - SamplerCpuSeconds();
}

bool RoundRunner::ParseArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A count of 0 or a word fails the atoi test and falls through to the usage line, so rounds_
    // stays 0 only when no option was given.
    if (!std::strncmp(arg, "--rounds=", 9) && std::atoi(arg + 9) > 0) {
      rounds_ = std::atoi(arg + 9);
    } else if (!std::strncmp(arg, "--only=", 7)) {
      only_ = arg + 7;
    } else {
      std::fprintf(stderr, "usage: %s [--rounds=N] [--only=TEXT]\n", argv[0]);
      return false;
    }
  }
  return true;
}

bool RoundRunner::Run(const Comparison& comparison) {
  // A comparison filtered out counts as success and leaves no line in the summary.
  if (!only_.empty() && comparison.title.find(only_) == std::string::npos) return true;
  const size_t n = comparison.sides.size();
  // The command line wins over the comparison's own number, which wins over the default.
  const int rounds = rounds_ ? rounds_ : comparison.rounds ? comparison.rounds : kDefaultRounds;
  std::printf("\n== %s (%d rounds, order rotated%s)\n", comparison.title.c_str(), rounds,
              comparison.oneCore ? ", one core" : "");
  std::fflush(stdout);
  // Declared outside the loop so that one pin spans the warm-up and all the rounds.
  std::optional<OneCore> pinned;
  if (comparison.oneCore && !pinned.emplace().ok()) {
    std::printf("  cannot pin the process to one core\n");
    failed_ = true;
    summary_.push_back(comparison.title + ": cannot pin the process to one core");
    return false;
  }

  std::vector<SideRecord> records(n);
  for (int round = -1; round < rounds; ++round) {  // round -1 warms up
    for (size_t k = 0; k < n; ++k) {
      // The warm-up uses round 0's order. With three sides, round 1 runs 1, 2, 0 and round 2 runs
      // 2, 0, 1.
      const size_t index = (static_cast<size_t>(std::max(round, 0)) + k) % n;
      const Side& side = comparison.sides[index];
      // The watch encloses only the side's call, so bookkeeping and printing stay out of its
      // thread figures.
      ThreadWatch watch;
      const Measure measure = side.round();
      const ThreadUse use = watch.Finish();
      // Zero cost or units would spoil the divisions per unit and the ratios later. The check
      // covers the warm-up as well, so a broken side stops the comparison before any round counts.
      if (!measure.failure.empty() || measure.units <= 0 || measure.cost <= 0) {
        std::printf("  %s failed: %s\n", side.name.c_str(),
                    measure.failure.empty() ? "no work measured" : measure.failure.c_str());
        failed_ = true;
        summary_.push_back(comparison.title + ": " + side.name + " failed");
        return false;
      }
      if (round >= 0) records[index].Add(measure, use);
    }
  }

  const std::string unit = comparison.unit.empty() ? "unit" : comparison.unit;
  std::printf("  %-34s %14s %14s %5s %5s %9s\n", "side", ("median/" + unit).c_str(), ("least/" + unit).c_str(),
              "busy", "live", "cpu/wall");
  for (size_t i = 0; i < n; ++i) {
    const SideRecord& record = records[i];
    std::printf("  %-34s %14s %14s %5d %5d %9.2f\n", comparison.sides[i].name.c_str(),
                Duration(Median(record.perUnit)).c_str(), Duration(Least(record.perUnit)).c_str(), record.MostBusy(),
                record.MostLive(), record.MedianCpu());
    for (const std::string& name : record.figureOrder)
      std::printf("      %s %.6g\n", name.c_str(), Median(record.figures.at(name)));
  }
  for (size_t j = 1; j < n; ++j) {
    const Side& reference = comparison.sides[j];
    std::vector<double> ratios;
    // Each side adds exactly one value per counted round, so the same index means the same round
    // in both records. Ours at 2 ms against 4 ms gives 0.5.
    for (int round = 0; round < rounds; ++round)
      ratios.push_back(records[0].perUnit[round] / records[j].perUnit[round]);
    const double median = Median(ratios);
    char verdict[64];
    // The limit is held against the median ratio, not the least. A missed limit is only printed:
    // failed_ stays as it was, and so does the exit status.
    if (reference.limit > 0)
      std::snprintf(verdict, sizeof verdict, "limit %.2f: %s", reference.limit,
                    median <= reference.limit ? "met" : "missed");
    else
      std::snprintf(verdict, sizeof verdict, "for information");
    char line[512];
    std::snprintf(line, sizeof line, "ours / %s: least %.3f, median %.3f (%s); busy threads %d vs %d",
                  reference.name.c_str(), Least(ratios), median, verdict, records[0].MostBusy(),
                  records[j].MostBusy());
    std::printf("  %s\n", line);
    summary_.push_back(comparison.title + ": " + line);
  }
  std::fflush(stdout);
  return true;
}

int RoundRunner::Finish() const {
  std::printf("\nSummary (ours / reference, cost per unit; below 1 is faster):\n");
  for (const std::string& line : summary_) std::printf("  %s\n", line.c_str());
  // Only a side that failed or a pin that was refused makes this 1.
  return failed_ ? 1 : 0;
}
