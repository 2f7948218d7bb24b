// Audio files of the program, through libsndfile: any format it reads comes in as full-scale 32-bit
// samples; output is a WAV file that appears under its name only when complete (written under a temporary
// name in the same folder, then renamed), so an error or an interrupt never leaves a partial file.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

#include "platform/base/types.h"

namespace rvpc {

struct AudioData {
  int sampleRate = 0;
  int channels = 0;
  int validBits = 16;  // of the file's samples (32 for float files)
  std::vector<LONG> samples;  // interleaved, full scale 32-bit
  size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// False with one line in *error (naming the file) when it is missing, unreadable, not an audio format
// libsndfile reads, empty, or has more channels than the card carries.
bool ReadAudioFile(const std::string& path, AudioData* out, std::string* error);

class WavOutput {
 public:
  WavOutput() = default;
  // Removes the temporary unless committed.
  ~WavOutput();
  WavOutput(const WavOutput&) = delete;
  WavOutput& operator=(const WavOutput&) = delete;

  // Creates the temporary for `path` (16, 24 or 32-bit PCM); false with the reason in *error.
  bool Open(const std::string& path, int sampleRate, int channels, int validBits, std::string* error);
  bool IsOpen() const { return file_ != nullptr; }
  // Interleaved full-scale 32-bit frames.
  void Append(const LONG* samples, size_t frames);
  size_t Frames() const { return frames_; }
  // Closes, flushes and renames the temporary to the final name.
  bool Commit(std::string* error);
  // Closes and removes the temporary.
  void Abandon();
  const std::string& TemporaryPath() const { return temporary_; }

 private:
  SNDFILE* file_ = nullptr;
  std::string path_, temporary_;
  size_t frames_ = 0;
  bool writeFailed_ = false;
};

// The channel count the program accepts in files.
inline constexpr int kMaxFileChannels = 8;

}  // namespace rvpc
