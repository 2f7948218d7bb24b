/*
 * Turns a run's progress and results into text for people. ProgressBar rewrites one terminal line
 * with ProgressText, and lastPermille_ records what was last drawn, with -1 meaning that nothing
 * is on the line. FormatSummary builds the closing line piece by piece, wording unknown values
 * instead of printing a number.
 */
#include "tools/cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace rvpc {

std::string ProgressText(double doneSeconds, double totalSeconds, int width) {
  const double fraction = totalSeconds > 0 ? std::clamp(doneSeconds / totalSeconds, 0.0, 1.0) : 1.0;
  // The cast truncates, so the small addend rescues products that rounding left just under a whole
  // number: 0.29 * 100 would otherwise show 28%.
  const int filled = static_cast<int>(fraction * width + 1e-9);
  char tail[64];
  std::snprintf(tail, sizeof tail, "] %3d%%  %.1f s / %.1f s", static_cast<int>(fraction * 100 + 1e-9),
                std::min(doneSeconds, totalSeconds), totalSeconds);
  return "[" + std::string(filled, '#') + std::string(width - filled, '-') + tail;
}

ProgressBar::ProgressBar(std::FILE* stream, double totalSeconds, bool enabled)
    : stream_(stream), total_(totalSeconds), enabled_(enabled && isatty(fileno(stream))) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(double doneSeconds) {
  if (!enabled_) return;
  const int permille = total_ > 0 ? static_cast<int>(std::clamp(doneSeconds / total_, 0.0, 1.0) * 1000) : 1000;
  // Redraws only on entering another half-percent step: 42 and 44 both give 8, 45 gives 9. The
  // sign test is needed because -1 / 5 is 0, which would suppress the first draw.
  if (permille / 5 == lastPermille_ / 5 && lastPermille_ >= 0) return;
  lastPermille_ = permille;
  std::fprintf(stream_, "\r%s", ProgressText(doneSeconds, total_).c_str());
  std::fflush(stream_);
}

void ProgressBar::Finish() {
  if (!enabled_ || lastPermille_ < 0) return;
  std::fprintf(stream_, "\r\033[K");
  std::fflush(stream_);
  // Makes a second call, such as the destructor's, do nothing.
  lastPermille_ = -1;
}

std::string FormatDbfs(double level) {
  if (level < 1.0 / 2147483648.0) return "-inf dBFS";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f dBFS", 20 * std::log10(level));
  return text;
}

std::string FormatSummary(const RunSummary& s) {
  const double seconds = s.sampleRate > 0 ? static_cast<double>(s.frames) / s.sampleRate : 0;
  char text[512];
  int length = std::snprintf(text, sizeof text, "%s %zu frames (%.3f s) in %.2f s, ", s.verb, s.frames, seconds,
                             s.wallSeconds);
  std::string line(text, length);
  if (s.wallSeconds > 0) {
    std::snprintf(text, sizeof text, "%.1fx real time, ", seconds / s.wallSeconds);
    line += text;
  }
  // Tests whether a count exists, not its value, so a known zero prints "0 skipped periods".
  if (s.skippedPeriods) {
    std::snprintf(text, sizeof text, "%u skipped period%s, ", *s.skippedPeriods, *s.skippedPeriods == 1 ? "" : "s");
    line += text;
  } else {
    line += "skipped periods unknown, ";
  }
  line += "peak " + FormatDbfs(s.peak) + ", ";
  if (s.offsetFrames >= 0 && s.sampleRate > 0) {
    std::snprintf(text, sizeof text, "offset %lld frames (%.2f ms)", s.offsetFrames,
                  1000.0 * static_cast<double>(s.offsetFrames) / s.sampleRate);
    line += text;
  } else {
    line += "offset unknown (no signal out)";
  }
  if (s.silencedSamples)
    line += ", " + std::to_string(s.silencedSamples) + " sample" + (s.silencedSamples == 1 ? "" : "s") +
            " not finite played as silence";
  return line + " -> " + s.output;
}

}  // namespace rvpc
