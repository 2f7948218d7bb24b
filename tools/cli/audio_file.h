// Audio files of the program, through libsndfile: any format it reads comes in as full-scale 32-bit
// samples; output is a WAV file that appears under its name only when complete (written under a temporary
// name in the same folder, then renamed), so an error or an interrupt never leaves a partial file. An output
// that is not a regular file (a device, a FIFO, "-" for standard output) is written in place when complete.
#pragma once

#include <sndfile.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace rvpc {

class WavChunkView;  // audio_file.cpp

struct AudioData {
  int sampleRate = 0;
  int channels = 0;
  int validBits = 16;  // of the file's samples (32 for float files)
  std::vector<LONG> samples;  // interleaved, full scale 32-bit
  size_t silencedSamples = 0;  // of a float file: not a number or infinite, taken as silence
  std::string cutWarning;  // the file holds less than its header says; empty when whole
  size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// The warning line of a file cut short (`cut` as the header inspection words it): what it holds is played.
std::string CutFileWarning(const std::string& cut);

// False with one line in *error (naming the file) when it is missing, unreadable, not an audio format
// libsndfile reads, a WAV file whose header does not describe its samples, empty, or has more channels than
// the card carries.
bool ReadAudioFile(const std::string& path, AudioData* out, std::string* error);

// An audio file read in blocks as it plays, so that a long file takes a block of memory, not its whole
// length. Open decodes it through once: its length and first sound are known before it plays, and a file
// that cannot be decoded fails there, as with ReadAudioFile. A file that cannot be rewound (a pipe) is kept
// whole from that first pass.
class AudioFileReader {
 public:
  AudioFileReader();
  ~AudioFileReader();
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;

  // The checks and reasons of ReadAudioFile.
  bool Open(const std::string& path, std::string* error);
  int SampleRate() const { return sampleRate_; }
  int Channels() const { return channels_; }
  int ValidBits() const { return validBits_; }
  size_t Frames() const { return frames_; }
  // The first frame with a sample other than zero; -1 when all are zero.
  long long FirstSoundFrame() const { return firstSound_; }
  size_t SilencedSamples() const { return silenced_; }
  // The file holds less than its header says (it plays as far as it goes); empty when whole.
  const std::string& CutWarning() const { return cutWarning_; }
  // Interleaved full-scale samples from frame `first` (below Frames()); *count gets how many frames the
  // pointer holds, at least one, at most what it asked for. Valid until the next call. A block that no
  // longer decodes as it did comes out silent, and Failure() says why.
  const LONG* Window(size_t first, size_t* count);
  const std::string& Failure() const { return failure_; }

 private:
  // Decodes up to `frames` frames at the file's position into `out`, counting silenced samples; the frames read.
  size_t Decode(LONG* out, size_t frames, size_t* silenced);

  static constexpr size_t kBlockFrames = 1 << 14;

  std::unique_ptr<WavChunkView> view_;  // what file_ reads, when a view
  SNDFILE* file_ = nullptr;
  std::string path_;
  int sampleRate_ = 0, channels_ = 0, validBits_ = 16;
  bool floating_ = false, whole_ = false;
  size_t frames_ = 0, silenced_ = 0;
  long long firstSound_ = -1;
  std::vector<LONG> block_;  // frames [blockFirst_, blockFirst_ + blockFrames_), or the whole file
  std::vector<double> values_;
  size_t blockFirst_ = 0, blockFrames_ = 0;
  size_t position_ = 0;  // the file's read position, in frames
  std::string failure_;
  std::string cutWarning_;
};

class WavOutput {
 public:
  WavOutput() = default;
  // Removes the temporary unless committed.
  ~WavOutput();
  WavOutput(const WavOutput&) = delete;
  WavOutput& operator=(const WavOutput&) = delete;

  // Claims `path` before anything streams, so that an output that cannot be written fails at once: a folder
  // is refused, and so is the file `input` names (when given). A regular file or a new name gets its
  // temporary now (removing temporaries left in that folder by processes that have ended); anything else
  // that exists, and "-", is opened now and written in place at Commit. False with the reason in *error.
  bool Prepare(const std::string& path, const std::string& input, std::string* error);
  // Starts the file (16, 24 or 32-bit PCM), preparing `path` first unless it was; false with the reason.
  bool Open(const std::string& path, int sampleRate, int channels, int validBits, std::string* error);
  bool IsOpen() const { return file_ != nullptr; }
  // Interleaved full-scale 32-bit frames, buffered. Data beyond what a WAV file holds (4 GB) fails the output;
  // a write the disk refuses fails it at Commit.
  void Append(const LONG* samples, size_t frames);
  // Of a 16-bit file: interleaved little-endian 16-bit frames, as the file stores them.
  void AppendSixteen(const BYTE* samples, size_t frames);
  bool SixteenBit() const { return sixteenBit_; }
  size_t Frames() const { return frames_; }
  // Closes and flushes the file and puts it in place.
  bool Commit(std::string* error);
  // Closes and removes the temporary.
  void Abandon();
  const std::string& TemporaryPath() const { return temporary_; }
  // True when the output is standard output ("-").
  static bool IsStandardOutput(const std::string& path) { return path == "-"; }

 private:
  bool CopyInPlace(std::string* error);
  // Counts `frames` more, or false (and nothing counted) when the output takes no more.
  bool Admit(size_t frames);
  void WritePending();

  static constexpr size_t kPendingSamples = 1 << 18;  // 1 MiB of 32-bit samples

  SNDFILE* file_ = nullptr;
  std::string path_, target_, temporary_;  // as given, the file replaced, its temporary
  int dataFd_ = -1;    // the file libsndfile writes: the named temporary or, for in place, an unnamed one
  int targetFd_ = -1;  // in place: the output itself
  bool prepared_ = false;
  size_t frames_ = 0;
  unsigned long long dataBytes_ = 0, bytesPerFrame_ = 0;
  size_t channels_ = 1;
  bool sixteenBit_ = false;
  std::vector<LONG> pending_;  // appended, not yet handed to libsndfile
  std::vector<short> pending16_;  // the same of a 16-bit file, as the file stores them
  std::string writeFailure_;
};

// The channel count the program accepts in files.
inline constexpr int kMaxFileChannels = 8;

}  // namespace rvpc
