// What a run shows: a progress bar on a terminal while it runs, and one summary line at the end.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace rvpc {

// Draws "[#####-----]  42%  4.2 s / 10.0 s" on one line of `stream`, redrawn in place; only when the stream
// is a terminal (or when forced) and at most every few hundredths of the run.
class ProgressBar {
 public:
  ProgressBar(std::FILE* stream, double totalSeconds, bool enabled);
  ~ProgressBar();  // clears the line
  void Update(double doneSeconds);
  void Finish();

 private:
  std::FILE* stream_;
  double total_;
  bool enabled_;
  int lastPermille_ = -1;
};

// The bar's text for `done` of `total` seconds, `width` cells wide.
std::string ProgressText(double doneSeconds, double totalSeconds, int width = 30);

struct RunSummary {
  const char* verb = "played";  // "played", "recorded"
  size_t frames = 0;
  int sampleRate = 0;
  double wallSeconds = 0;
  std::optional<unsigned> skippedPeriods;  // none: the driver does not tell
  double peak = 0;             // full scale 1.0
  long long offsetFrames = -1; // between input and output; negative: not found (silence out)
  size_t silencedSamples = 0;  // of the input: not finite numbers, played as silence
  std::string output;
};

// "played 480000 frames (10.000 s) in 0.84 s, 11.9x real time, 0 skipped periods, peak -6.02 dBFS,
// offset 1234 frames (25.71 ms) -> out.wav", with ", 3 samples not finite played as silence" before the
// arrow when the input had such samples.
std::string FormatSummary(const RunSummary& summary);

// 20 log10 of a full-scale level; "-inf" below the smallest 32-bit step.
std::string FormatDbfs(double level);

}  // namespace rvpc
