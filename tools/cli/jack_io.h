// What the program plugs into the card's jacks: a recorder at an output that writes what arrives to the
// output WAV, and a source at an input that plays an audio file.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hw/audio_io.h"
#include "platform/hw/codec.h"
#include "platform/hw/mic_scene.h"
#include "tools/cli/audio_file.h"

namespace rvpc {

// Writes the PCM data it receives (at a jack, or from a capture client) to `output`, which it opens at the
// first write with that write's format. A write in another format than the first is dropped and counted.
class WavRecorder : public sim::hw::AudioSink {
 public:
  WavRecorder(WavOutput* output, std::string path);
  void Write(const sim::hw::PcmFormat& format, const BYTE* data, size_t bytes) override;

  // Frames beyond `frames` are not written (0: no limit).
  void SetFrameLimit(size_t frames);
  // Ends the recording `frames` frames of a `rate` Hz input after the first sound arrives (at the rate
  // that arrives), so that a played file comes out as long as it went in, after the path's delay.
  void LimitAfterFirstSound(size_t frames, ULONG rate);
  size_t Frames() const;
  sim::hw::PcmFormat Format() const;
  double Peak() const;  // full scale 1.0
  // The first frame with a sample other than zero; -1 while silent.
  long long FirstSoundFrame() const;
  size_t DroppedBytes() const;
  // Set when the output could not be opened; the reason.
  std::string Error() const;

 private:
  mutable std::mutex mu_;
  WavOutput* output_;
  std::string path_;
  sim::hw::PcmFormat format_;
  bool started_ = false;
  std::string error_;
  size_t frames_ = 0, dropped_ = 0, limit_ = 0;
  size_t framesAfterSound_ = 0;
  ULONG afterSoundRate_ = 0;
  long long firstSound_ = -1;
  LONG peak_ = 0;
  std::vector<LONG> scratch_;
};

// A source of a known length that tells how much of it has been read.
class CountedSource : public sim::hw::AudioSource {
 public:
  virtual size_t FramesPlayed() const = 0;
};

// Plays decoded samples into the jack: a mono file goes to every channel, other channels beyond the file's
// are silent; after the end, silence. The rate is the file's: a read at another rate is counted. The
// samples are held in memory or read from the file as they play.
class FileJackSource : public CountedSource {
 public:
  explicit FileJackSource(const AudioData* audio);
  explicit FileJackSource(AudioFileReader* file);
  void Read(const sim::hw::PcmFormat& format, BYTE* data, size_t frames) override;
  size_t FramesPlayed() const override { return frame_.load(); }
  bool RateMismatch() const { return mismatch_.load(); }

 private:
  const AudioData* audio_ = nullptr;
  AudioFileReader* file_ = nullptr;
  int channels_;
  int sampleRate_;
  size_t frames_;
  std::atomic<size_t> frame_{0};
  std::atomic<bool> mismatch_{false};
};

// Plugs a sink into every output jack of the codec, or a source into every input jack, until destroyed.
// One stream runs at a time, so only the endpoint's jacks carry data. Of the outputs, each converter's
// channels of the stream are taken from the first jack that carries them (another jack fed the same
// channels would only repeat them), and the jacks are merged into one recording in the stream's channel
// order: front pair, then the centre and LFE, rear and side pairs of a multichannel format.
class JackConnection {
 public:
  JackConnection(sim::hw::Codec& codec, sim::hw::AudioSink* sink);
  JackConnection(sim::hw::Codec& codec, std::shared_ptr<sim::hw::AudioSource> source);
  // Unplugs, then hands the sink what the jacks still hold.
  ~JackConnection();
  JackConnection(const JackConnection&) = delete;
  JackConnection& operator=(const JackConnection&) = delete;

  // The output jacks being recorded, in the stream's channel order; empty before any data.
  std::vector<UCHAR> RecordedJacks() const;

  // What sits at one output jack: hands its data to the merge.
  class Tap : public sim::hw::AudioSink {
   public:
    Tap(JackConnection* owner, UCHAR pin) : owner_(owner), pin_(pin) {}
    void Write(const sim::hw::PcmFormat& format, const BYTE* data, size_t bytes) override;
    void WriteStreamChannels(const sim::hw::PcmFormat& format, const BYTE* data, size_t frames, size_t stride,
                             int firstChannel) override;

   private:
    JackConnection* owner_;
    UCHAR pin_;
  };

 private:
  // One recorded jack: where its channels sit in the stream and how many frames of the block it has sent.
  struct Part {
    UCHAR pin;
    int firstChannel;
    sim::hw::PcmFormat format;
    size_t frames = 0;
  };
  std::vector<UCHAR> Jacks(ULONG direction) const;
  void Take(UCHAR pin, const sim::hw::PcmFormat& format, const BYTE* data, size_t frames, size_t stride,
            int firstChannel);
  // Under mu_: the recording's frames of `channels` channels, the rows held so far kept.
  void Widen(int channels);
  // Under mu_: the frames every recorded jack has sent to the sink.
  void Merge();

  sim::hw::Codec& codec_;
  sim::hw::AudioSink* sink_ = nullptr;
  std::vector<UCHAR> pins_;
  mutable std::mutex mu_;
  std::vector<Part> parts_;  // by first channel
  // The recording's frames not yet sent, interleaved in the stream's order: each jack writes its channels
  // straight into its place; channels no jack carries stay zero.
  std::vector<BYTE> merged_;
  int channels_ = 0;
};

// `frames` of the jack source's tone, generated as they are read, then silence.
class ToneJackSource : public CountedSource {
 public:
  ToneJackSource(double frequencyHz, double levelDbfs, size_t frames);
  void Read(const sim::hw::PcmFormat& format, BYTE* data, size_t frames) override;
  size_t FramesPlayed() const override { return played_.load(); }

 private:
  sim::hw::ToneSource tone_;
  size_t frames_;
  std::atomic<size_t> played_{0};
};

// `seconds` of the jack source's tone as a 16-bit stereo file would hold it.
AudioData ToneAudio(double frequencyHz, double levelDbfs, double seconds, int sampleRate = 48000);

// A talker straight ahead of the pair at -20 dBFS in diffuse pink noise at -35 dBFS, at `sampleRate`.
sim::hw::MicSceneConfig TalkerInNoise(sim::hw::MicArray array, double spacingMm, ULONG sampleRate = 48000);

// The first `seconds` of the scene as it reaches a jack whose converter runs 16-bit stereo at the scene's rate.
AudioData SceneAudio(const sim::hw::MicSceneConfig& config, double seconds);

// The first frame of interleaved samples with a sample other than zero; -1 when all are zero.
long long FirstSoundFrame(const std::vector<LONG>& samples, int channels);

}  // namespace rvpc
