// Rounds and ratios: how every benchmark here compares our code with a
// reference that does the same work, both measured in the same run.
//
// A comparison has sides: the first is ours, each further one a reference.
// A side is a function that does one round of work and says what it cost:
//
//   #include "support/round_runner.h"
//
//   int main(int argc, char** argv) {
//     RoundRunner runner;
//     if (!runner.ParseArguments(argc, argv)) return 2;  // --rounds=N --only=TEXT
//     Comparison read{"uncompressed read, 48 frames of 1920x1080", "frame"};
//     read.sides.push_back({"AVIStreamGetFrame", [&] {
//       const double start = WallSeconds();
//       ...read the 48 frames...
//       return Measure{WallSeconds() - start, 48};
//     }});
//     read.sides.push_back({"plain read()", [&] { ...same bytes... }, 1.3});
//     runner.Run(read);
//     return runner.Finish();  // prints the summary; 1 when a side failed
//   }
//
// Measure{cost, units}: cost is in seconds, wall or CPU time as the side
// chooses (all sides of one comparison must choose alike); units is how much
// work the round did, so sides whose rounds do different amounts still
// compare per unit. `figures` carries further values of the round to print
// (their medians), such as allocations per frame or output bytes per frame;
// Failed(why) ends the comparison with that message.
//
// A comparison with oneCore set runs pinned to one core, with every thread
// its sides start; it fails when it cannot be pinned. A side whose library
// keeps a thread pool started before (OpenCV) is told one thread by the
// caller around Run.
//
// Run does one warm-up round of every side, not counted, then `rounds`
// rounds (10 unless the comparison or --rounds says otherwise). Round r
// starts with side r mod n and goes round: AB, BA, AB, ... for two sides,
// ABC, BCA, CAB, ... for three, so that no side always runs first in a
// round. Each round's ratio for a reference is ours' cost per unit over the
// reference's cost per unit in that round: below 1 means ours is faster.
// Printed for every side: median and least cost per unit, how many threads
// ran for at least 1% of the side's wall time (most over the rounds), the
// most threads alive at once, and CPU seconds per wall second (median); for
// every reference: the least and the median per-round ratio, and the
// verdict against the side's limit (ours / reference at most `limit`; 0 for
// a reference shown for information only).
//
// Build a benchmark with tobrix_bench(name sources... LIBS libs...) in its
// folder's CMakeLists.txt; benchmark::DoNotOptimize and ClobberMemory from
// <benchmark/benchmark.h> keep the measured work from being optimised away.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct Measure {
  double cost = 0;   // seconds
  double units = 0;  // work done in those seconds
  std::vector<std::pair<std::string, double>> figures{};
  std::string failure{};
};

Measure Failed(std::string why);

struct Side {
  std::string name;
  std::function<Measure()> round;
  double limit = 0;  // for a reference: ours / this side at most; 0 for information
};

struct Comparison {
  std::string title;
  std::string unit;  // what Measure::units counts, e.g. "frame"
  std::vector<Side> sides{};
  int rounds = 0;  // 0 for the runner's number
  bool oneCore = false;  // all the rounds pinned to one core
};

double WallSeconds();
double ThreadCpuSeconds();
// The whole process's CPU seconds, the runner's thread-use sampler not
// counted: for a side whose work runs on threads it does not own.
double ProcessCpuSeconds();

class RoundRunner {
 public:
  // --rounds=N sets the rounds of every comparison; --only=TEXT runs only the
  // comparisons whose title contains TEXT. False, with a usage line, for
  // anything else.
  bool ParseArguments(int argc, char** argv);

  // Runs and prints one comparison; false when a side failed.
  bool Run(const Comparison& comparison);

  // Prints every ratio once more, together; the exit status for main.
  int Finish() const;

 private:
  int rounds_ = 0;
  std::string only_;
  bool failed_ = false;
  std::vector<std::string> summary_;
};
