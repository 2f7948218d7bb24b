// Test sound files written through libsndfile, frames interleaved as it takes them.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <string>
#include <type_traits>

namespace rvpc::testing {

// Writes `frames` frames of `samples` as `format`: false when the file could not be made.
template <class Sample>
bool WriteSoundFile(const std::string& path, int rate, int channels, int format, const Sample* samples,
                    std::size_t frames) {
  static_assert(std::is_same_v<Sample, short> || std::is_same_v<Sample, float>);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  if constexpr (std::is_same_v<Sample, short>) {
    sf_writef_short(file, samples, static_cast<sf_count_t>(frames));
  } else {
    sf_writef_float(file, samples, static_cast<sf_count_t>(frames));
  }
  sf_close(file);
  return true;
}

}  // namespace rvpc::testing
