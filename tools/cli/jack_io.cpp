/*
 * Moves samples between the codec's jacks and files, memory or generated signals, with 32-bit
 * full-scale LONG samples as the common form in between. For recording, JackConnection puts a Tap
 * on each output jack, lays the jacks' channels side by side in one buffer and hands whole blocks
 * to its sink; WavRecorder is the receiver that writes a file. For playing, the jack calls a
 * source's Read, which fills the buffer in the jack's format and adds silence after the end.
 * Recorder and connection each guard their state with a mutex, while the sources keep their
 * position in atomics. A connection passes on its last block when it is destroyed, so its sink
 * must outlive it.
 */
#include "tools/cli/jack_io.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace rvpc {

namespace {

// With the container size a constant the sample reader folds into the loop.
template <USHORT ContainerBits>
void ReadSamples(const BYTE* data, size_t samples, LONG* out) {
  if constexpr (ContainerBits == 16) {
    // ReadSample's 16-bit form, a little-endian half-word moved to the top, in a loop the vectoriser takes.
    for (size_t i = 0; i < samples; ++i) {
      USHORT half;
      std::memcpy(&half, data + i * 2, 2);
      out[i] = static_cast<LONG>(static_cast<ULONG>(half) << 16);
    }
  } else {
    for (size_t i = 0; i < samples; ++i) out[i] = sim::hw::ReadSample(data + i * (ContainerBits / 8), ContainerBits);
  }
}

// The largest magnitude of the samples and `peak`, the most negative value counting as the largest
// positive one. In unsigned arithmetic without branches, so that the loop runs on vectors.
LONG PeakOf(const LONG* samples, size_t count, LONG peak) {
  // `peak` must not be negative, as it is compared as an unsigned number from here on.
  ULONG largest = static_cast<ULONG>(peak);
  for (size_t i = 0; i < count; ++i) {
    const ULONG bits = static_cast<ULONG>(samples[i]);
    // Negating in unsigned arithmetic is defined for the most negative value too: it gives
    // 0x80000000, which the minimum brings down to 0x7FFFFFFF.
    const ULONG magnitude = std::min<ULONG>(samples[i] < 0 ? 0u - bits : bits, INT32_MAX);
    largest = std::max(largest, magnitude);
  }
  return static_cast<LONG>(largest);
}

// PeakOf of 16-bit little-endian samples as ReadSamples<16> widens them, without widening them.
LONG PeakOfSixteen(const BYTE* data, size_t count, LONG peak) {
  int largest = 0;
  for (size_t i = 0; i < count; ++i) {
    int16_t half;
    std::memcpy(&half, data + i * 2, 2);
    largest = std::max(largest, half < 0 ? -int{half} : int{half});
  }
  // Only -32768 can give 32768, which would not fit after the shift and so becomes the largest
  // LONG. A half of 16384 becomes 0x40000000.
  const LONG widened = largest > INT16_MAX ? INT32_MAX : static_cast<LONG>(largest) << 16;
  return std::max(peak, widened);
}

}  // namespace

// The file is not opened here: its rate, channels and bits are known only from the first Write.
WavRecorder::WavRecorder(WavOutput* output, std::string path) : output_(output), path_(std::move(path)) {}

void WavRecorder::Write(const sim::hw::PcmFormat& format, const BYTE* data, size_t bytes) {
  std::lock_guard lock(mu_);
  // The first write fixes the format of the whole recording. If the file cannot be opened,
  // `started_` stays true, so later writes do not try again but return at the IsOpen test, and the
  // first error is kept.
  if (!started_) {
    started_ = true;
    format_ = format;
    if (!output_->Open(path_, static_cast<int>(format.sampleRate), format.channels, format.validBits, &error_))
      return;
  }
  if (!output_->IsOpen()) return;
  // A file has one format, so data in another is only counted.
  if (!(format == format_)) {
    dropped_ += bytes;
    return;
  }
  const size_t sampleBytes = format.containerBits / 8;
  size_t samples = bytes / sampleBytes;
  // A zero limit means none. The inner minimum keeps the subtraction from wrapping once the limit
  // is passed. With a limit of 1000 and 900 frames written, a stereo block gives at most 200
  // samples.
  if (limit_) samples = std::min(samples, (limit_ - std::min(limit_, frames_)) * format.channels);
  // 16-bit samples into a 16-bit file are kept as they come, and looked at where they are.
  const bool sixteen = format.containerBits == 16 && output_->SixteenBit();
  if (!sixteen) {
    scratch_.resize(samples);
    switch (format.containerBits) {
      case 8: ReadSamples<8>(data, samples, scratch_.data()); break;
      case 16: ReadSamples<16>(data, samples, scratch_.data()); break;
      case 24: ReadSamples<24>(data, samples, scratch_.data()); break;
      case 32: ReadSamples<32>(data, samples, scratch_.data()); break;
      // A container size without a reader is recorded as silence, so the frame count still
      // advances.
      default: std::fill(scratch_.begin(), scratch_.end(), 0); break;
    }
  }
  // Gives the widened sample from either path, since the 16-bit path leaves `scratch_` unfilled.
  const auto valueAt = [&](size_t i) {
    if (!sixteen) return scratch_[i];
    USHORT half;
    std::memcpy(&half, data + i * 2, 2);
    return static_cast<LONG>(static_cast<ULONG>(half) << 16);
  };
  // The most negative value has no positive counterpart, and negating it would overflow.
  const auto magnitudeOf = [](LONG value) { return value == INT32_MIN ? INT32_MAX : (value < 0 ? -value : value); };
  size_t i = 0;
  // Up to the first sound, which may set the limit and so end this write early.
  for (; firstSound_ < 0 && i < samples; ++i) {
    const LONG value = valueAt(i);
    peak_ = std::max(peak_, magnitudeOf(value));
    if (value != 0) {
      // The division turns a sample index into a frame: with 480 frames written, stereo sample 5
      // is in frame 482.
      firstSound_ = static_cast<long long>(frames_ + i / format.channels);
      if (afterSoundRate_) {
        // The wanted length was given at another rate and is scaled to this one: 48000 frames at
        // 48000 Hz become 44100 in a 44100 Hz recording. The result replaces a limit set earlier,
        // and the block is then cut again to fit.
        limit_ = static_cast<size_t>(firstSound_) +
                 static_cast<size_t>(std::llround(static_cast<double>(framesAfterSound_) * format.sampleRate /
                                                 afterSoundRate_));
        samples = std::min(samples, (limit_ - std::min(limit_, frames_)) * format.channels);
      }
    }
  }
  // The loop above has already counted samples up to `i`; the faster scan takes the rest. The new
  // limit may lie at or before `i`, and then nothing is left.
  if (i < samples)
    peak_ = sixteen ? PeakOfSixteen(data + i * 2, samples - i, peak_) : PeakOf(scratch_.data() + i, samples - i, peak_);
  if (sixteen) output_->AppendSixteen(data, samples / format.channels);
  else output_->Append(scratch_.data(), samples / format.channels);
  frames_ += samples / format.channels;
}

// Counts frames from the start of the recording; zero lifts the limit. A limit below what is
// already written stops further frames but removes none.
void WavRecorder::SetFrameLimit(size_t frames) {
  std::lock_guard lock(mu_);
  limit_ = frames;
}

// Has an effect only while no sound has been recorded, because Write works out the limit at the
// first nonzero sample. A zero rate switches it off.
void WavRecorder::LimitAfterFirstSound(size_t frames, ULONG rate) {
  std::lock_guard lock(mu_);
  framesAfterSound_ = frames;
  afterSoundRate_ = rate;
}

size_t WavRecorder::Frames() const {
  std::lock_guard lock(mu_);
  return frames_;
}
sim::hw::PcmFormat WavRecorder::Format() const {
  std::lock_guard lock(mu_);
  return format_;
}
double WavRecorder::Peak() const {
  std::lock_guard lock(mu_);
  // Dividing by 2 to the 31st puts full scale just under 1.0.
  return peak_ / 2147483648.0;
}
long long WavRecorder::FirstSoundFrame() const {
  std::lock_guard lock(mu_);
  return firstSound_;
}
size_t WavRecorder::DroppedBytes() const {
  std::lock_guard lock(mu_);
  return dropped_;
}
std::string WavRecorder::Error() const {
  std::lock_guard lock(mu_);
  return error_;
}

namespace {

// The copy loop of FileJackSource::Read for one container size, so that the per-sample writer folds to it:
// `frames` frames of `fileChannels` interleaved samples at `in` (silence when null) into the jack's format.
template <USHORT ContainerBits>
void FillFrames(const LONG* in, int fileChannels, const sim::hw::PcmFormat& format, BYTE* data, size_t frames) {
  constexpr size_t kSampleBytes = ContainerBits / 8;
  if (in && format.channels == fileChannels) {
    // The file's channels as they are: one run of samples.
    const size_t count = frames * format.channels;
    if constexpr (ContainerBits == 16) {
      // The top half of each masked sample, as WriteSample stores it.
      const ULONG mask = format.validBits > 0 && format.validBits < 32 ? ~0u << (32 - format.validBits) : ~0u;
      const auto signedMask = static_cast<LONG>(mask);
      for (size_t i = 0; i < count; ++i) {
        const auto half = static_cast<int16_t>((in[i] & signedMask) >> 16);
        std::memcpy(data + i * 2, &half, 2);  // little-endian, as the hardware takes it
      }
    } else {
      for (size_t i = 0; i < count; ++i)
        sim::hw::WriteSample(data + i * kSampleBytes, ContainerBits, format.validBits, in[i]);
    }
    return;
  }
  for (size_t f = 0; f < frames; ++f) {
    for (USHORT c = 0; c < format.channels; ++c) {
      // A mono file goes to each channel of the jack. Otherwise channels match by number: those
      // the file lacks are silent, and those the jack lacks are left out.
      const int fileChannel = fileChannels == 1 ? 0 : c;
      const LONG value = in && fileChannel < fileChannels ? in[f * fileChannels + fileChannel] : 0;
      sim::hw::WriteSample(data + (f * format.channels + c) * kSampleBytes, ContainerBits, format.validBits, value);
    }
  }
}

}  // namespace

// The audio is borrowed, not copied, and must outlive the source. Read takes this path whenever
// `audio_` is set and uses the file reader otherwise.
FileJackSource::FileJackSource(const AudioData* audio)
    : audio_(audio), channels_(audio->channels), sampleRate_(audio->sampleRate), frames_(audio->Frames()) {}

FileJackSource::FileJackSource(AudioFileReader* file)
    : file_(file), channels_(file->Channels()), sampleRate_(file->SampleRate()), frames_(file->Frames()) {}

void FileJackSource::Read(const sim::hw::PcmFormat& format, BYTE* data, size_t frames) {
  // Nothing is resampled: a jack at another rate gets the same frames, and the mismatch is only
  // noted.
  if (format.sampleRate != static_cast<ULONG>(sampleRate_)) mismatch_.store(true);
  // The position is loaded once and stored at the end, so other threads can watch it, but two
  // Reads at once would hand out the same frames.
  size_t frame = frame_.load();
  const size_t frameBytes = static_cast<size_t>(format.containerBits / 8) * format.channels;
  // Each pass handles one contiguous run. With 100 frames of audio left in memory and 480 asked
  // for, the first pass copies 100 and the second writes 380 of silence.
  while (frames > 0) {
    // The file's frames from here, as many as sit together in memory; after its end, silence.
    size_t run = frames;
    const LONG* in = nullptr;
    if (frame < frames_) {
      if (audio_) {
        run = std::min(run, frames_ - frame);
        in = audio_->samples.data() + frame * channels_;
      } else {
        in = file_->Window(frame, &run);
      }
    }
    switch (format.containerBits) {
      case 8: FillFrames<8>(in, channels_, format, data, run); break;
      case 16: FillFrames<16>(in, channels_, format, data, run); break;
      case 24: FillFrames<24>(in, channels_, format, data, run); break;
      case 32: FillFrames<32>(in, channels_, format, data, run); break;
      default: FillFrames<0>(in, channels_, format, data, run); break;
    }
    // Silence does not move the position, so it never counts more than the frames taken from the
    // audio.
    if (in) frame += run;
    data += run * frameBytes;
    frames -= run;
  }
  frame_.store(frame);
}

// Picks the pin widgets whose capabilities include `direction`, over all function groups and in
// the order of the codec's description.
std::vector<UCHAR> JackConnection::Jacks(ULONG direction) const {
  std::vector<UCHAR> pins;
  for (const sim::hw::FunctionGroupDescription& group : codec_.Description().groups)
    for (const sim::hw::WidgetDescription& widget : group.widgets)
      if (widget.type == sim::hw::WidgetType::Pin && (widget.pinCapabilities & direction)) pins.push_back(widget.nid);
  return pins;
}

JackConnection::JackConnection(sim::hw::Codec& codec, sim::hw::AudioSink* sink) : codec_(codec), sink_(sink) {
  pins_ = Jacks(sim::hw::pin_caps::kOutput);
  // Each Tap holds a plain pointer to this connection, so the destructor has to take them off the
  // codec.
  for (UCHAR pin : pins_) codec_.SetSink(pin, std::make_shared<Tap>(this, pin));
}

JackConnection::JackConnection(sim::hw::Codec& codec, std::shared_ptr<sim::hw::AudioSource> source)
    : codec_(codec) {
  pins_ = Jacks(sim::hw::pin_caps::kInput);
  // The input jacks share one source object, and with it one playing position.
  for (UCHAR pin : pins_) codec_.SetSource(pin, source);
}

JackConnection::~JackConnection() {
  // Detaching comes first so that no new block starts. The final Merge is needed because a block
  // is otherwise passed on only when the next one begins.
  for (UCHAR pin : pins_) {
    if (sink_) codec_.SetSink(pin, nullptr);
    else codec_.SetSource(pin, nullptr);
  }
  std::lock_guard lock(mu_);
  if (sink_) Merge();
}

std::vector<UCHAR> JackConnection::RecordedJacks() const {
  std::lock_guard lock(mu_);
  std::vector<UCHAR> pins;
  // Parts are kept by first channel, so the pins come in channel order, and only jacks whose data
  // was taken appear.
  for (const Part& part : parts_) pins.push_back(part.pin);
  return pins;
}

void JackConnection::Tap::Write(const sim::hw::PcmFormat& format, const BYTE* data, size_t bytes) {
  // A plain write carries the jack's own frames packed together, so the stride is one frame and
  // the channels start at 0. A zero frame size counts as no frames instead of dividing by zero.
  owner_->Take(pin_, format, data, format.BlockAlign() ? bytes / format.BlockAlign() : 0, format.BlockAlign(), 0);
}

void JackConnection::Tap::WriteStreamChannels(const sim::hw::PcmFormat& format, const BYTE* data, size_t frames,
                                              size_t stride, int firstChannel) {
  owner_->Take(pin_, format, data, frames, stride, firstChannel);
}

// Stores one jack's share of a block in its own columns of `merged_`. With two stereo jacks at
// first channels 0 and 2, a row holds four channels, and the second jack fills channels 2 and 3.
void JackConnection::Take(UCHAR pin, const sim::hw::PcmFormat& format, const BYTE* data, size_t frames,
                          size_t stride, int firstChannel) {
  std::lock_guard lock(mu_);
  auto part = std::find_if(parts_.begin(), parts_.end(), [&](const Part& p) { return p.firstChannel == firstChannel; });
  if (part == parts_.end()) {
    // The jacks of one stream share its sample size; a part of another could not sit in its frames.
    if (!parts_.empty() && format.containerBits != parts_.front().format.containerBits) return;
    // Inserting before the first higher channel keeps the parts sorted. Widen reads the sample
    // size from the front part, so the new one must be in the list before it is called.
    part = parts_.insert(std::find_if(parts_.begin(), parts_.end(),
                                      [&](const Part& p) { return p.firstChannel > firstChannel; }),
                         Part{pin, firstChannel, format});
    Widen(firstChannel + format.channels);
  } else if (part->pin != pin) {
    return;  // the same channels at another jack
  } else if (part->frames > 0) {
    // The jacks are written one after the other for each block of the stream: a second write of one jack
    // starts the next block, so every jack has its part of the last one.
    Merge();
  }
  // A jack that changes its format after its part was made is ignored from then on.
  if (!(format == part->format)) return;
  const size_t sampleBytes = format.containerBits / 8;
  const size_t rowBytes = static_cast<size_t>(channels_) * sampleBytes;
  const size_t rows = part->frames + frames;
  // New rows start at zero, so channels not yet written are silent.
  if (merged_.size() < rows * rowBytes) merged_.resize(rows * rowBytes, 0);
  // For 16-bit samples in four channels a row is 8 bytes, and a jack with first channel 2 starts
  // at byte 4 of it.
  sim::hw::CopyFrames(data, stride, merged_.data() + part->frames * rowBytes + firstChannel * sampleBytes, rowBytes,
                      format.BlockAlign(), frames);
  part->frames = rows;
}

// Lays the rows already held out again for more channels, the added ones silent. It never narrows.
// With no channels so far there are no rows to move.
void JackConnection::Widen(int channels) {
  if (channels <= channels_) return;
  const size_t sampleBytes = parts_.front().format.containerBits / 8;
  const size_t rowBytes = static_cast<size_t>(channels_) * sampleBytes;
  const size_t widerBytes = static_cast<size_t>(channels) * sampleBytes;
  const size_t rows = rowBytes ? merged_.size() / rowBytes : 0;
  std::vector<BYTE> wider(rows * widerBytes, 0);
  sim::hw::CopyFrames(merged_.data(), rowBytes, wider.data(), widerBytes, rowBytes, rows);
  merged_.swap(wider);
  channels_ = channels;
}

// Passes on the frames that every part has. Callers hold `mu_`, and the sink is called under it,
// so the sink must not call back into this connection.
void JackConnection::Merge() {
  if (parts_.empty()) return;
  size_t frames = SIZE_MAX;
  for (const Part& part : parts_) frames = std::min(frames, part.frames);
  // A jack that has written nothing yet for this block holds the whole block back.
  if (frames == 0) return;
  sim::hw::PcmFormat format = parts_.front().format;
  format.channels = static_cast<USHORT>(channels_);
  const size_t bytes = frames * format.BlockAlign();
  sink_->Write(format, merged_.data(), bytes);
  // Frames some jacks are ahead by move to the front, and the counts drop by the same number, so
  // rows and parts stay in step.
  merged_.erase(merged_.begin(), merged_.begin() + static_cast<std::ptrdiff_t>(bytes));
  for (Part& part : parts_) part.frames -= frames;
}

// Turns decibels into an amplitude: 0 dBFS is 1.0 and -20 dBFS is 0.1.
ToneJackSource::ToneJackSource(double frequencyHz, double levelDbfs, size_t frames)
    : tone_(frequencyHz, std::pow(10.0, levelDbfs / 20)), frames_(frames) {}

void ToneJackSource::Read(const sim::hw::PcmFormat& format, BYTE* data, size_t frames) {
  const size_t played = played_.load();
  // The tone lasts `frames_` in all. With 1000 wanted and 900 played, a request for 480 gets 100
  // frames of tone and 380 of zero bytes.
  const size_t sound = std::min(frames, frames_ - std::min(frames_, played));
  if (sound) tone_.Read(format, data, sound);
  const size_t frameBytes = static_cast<size_t>(format.containerBits / 8) * format.channels;
  std::fill(data + sound * frameBytes, data + frames * frameBytes, BYTE{0});
  played_.store(played + sound);
}

AudioData ToneAudio(double frequencyHz, double levelDbfs, double seconds, int sampleRate) {
  AudioData audio;
  audio.sampleRate = sampleRate;
  audio.channels = 2;
  audio.validBits = 16;
  // The length is rounded to whole frames before it is doubled for stereo: one second at 48000 Hz
  // is 96000 samples.
  audio.samples.resize(static_cast<size_t>(std::llround(seconds * sampleRate)) * 2);
  sim::hw::ToneSource tone(frequencyHz, std::pow(10.0, levelDbfs / 20));
  // A 32-bit container has the size of a LONG, so the tone is written straight into the sample
  // vector.
  tone.Read({static_cast<ULONG>(sampleRate), 16, 32, 2}, reinterpret_cast<BYTE*>(audio.samples.data()),
            audio.samples.size() / 2);
  return audio;
}

sim::hw::MicSceneConfig TalkerInNoise(sim::hw::MicArray array, double spacingMm, ULONG sampleRate) {
  sim::hw::MicSceneConfig config;
  config.sampleRate = sampleRate;
  config.array = array;
  config.spacingMm = spacingMm;
  config.sources = {{sim::hw::SceneSignal::kSpeech, 0.0, -20.0}};
  config.diffuseNoiseDbfs = -35.0;
  return config;
}

AudioData SceneAudio(const sim::hw::MicSceneConfig& config, double seconds) {
  AudioData audio;
  audio.sampleRate = static_cast<int>(config.sampleRate);
  audio.channels = 2;
  audio.validBits = 16;
  audio.samples.resize(static_cast<size_t>(std::llround(seconds * config.sampleRate)) * 2);
  // A new scene is built for each call, so each result begins at the scene's start.
  sim::hw::MicScene scene(config);
  // 16 valid bits in 32-bit containers: the samples a 16-bit converter takes, at full scale.
  scene.Read({config.sampleRate, 16, 32, 2}, reinterpret_cast<BYTE*>(audio.samples.data()), audio.samples.size() / 2);
  return audio;
}

// One nonzero channel is enough: in stereo, sample 7 gives frame 3. Silent or empty input gives
// -1. `channels` must not be zero.
long long FirstSoundFrame(const std::vector<LONG>& samples, int channels) {
  for (size_t i = 0; i < samples.size(); ++i)
    if (samples[i] != 0) return static_cast<long long>(i / channels);
  return -1;
}

}  // namespace rvpc
