#include "tools/cli/audio_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/cli/interrupt.h"

namespace rvpc {
namespace {

int ValidBitsOf(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return 32;
    default: return 16;
  }
}

int SubtypeFor(int validBits) {
  if (validBits <= 16) return SF_FORMAT_PCM_16;
  if (validBits <= 24) return SF_FORMAT_PCM_24;
  return SF_FORMAT_PCM_32;
}

// Flushes a file's data and its folder entry to disk.
void Sync(const std::string& path, bool folder) {
  const int fd = open(path.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool ReadAudioFile(const std::string& path, AudioData* out, std::string* error) {
  // libsndfile's own text for a missing file is vague; the system's reason is the one a user needs.
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (!probe) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(probe);
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *error = "cannot read " + path + ": " + std::strerror(EISDIR);
    return false;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    *error = path + ": not an audio file format that can be read (" + sf_strerror(nullptr) + ")";
    return false;
  }
  if (info.channels < 1 || info.channels > kMaxFileChannels) {
    *error = path + ": " + std::to_string(info.channels) + " channels; the card takes 1 to " +
             std::to_string(kMaxFileChannels);
    sf_close(file);
    return false;
  }
  if (info.frames <= 0) {
    *error = path + ": holds no audio";
    sf_close(file);
    return false;
  }
  AudioData data;
  data.sampleRate = info.samplerate;
  data.channels = info.channels;
  data.validBits = ValidBitsOf(info.format);
  const size_t count = static_cast<size_t>(info.frames) * info.channels;
  data.samples.resize(count);
  sf_count_t read = 0;
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE) {
    // Full scale is +-1.0; louder samples are clipped.
    std::vector<double> values(count);
    read = sf_readf_double(file, values.data(), info.frames);
    for (size_t i = 0; i < count; ++i)
      data.samples[i] = static_cast<LONG>(std::clamp(std::lrint(values[i] * 2147483648.0), -2147483648L, 2147483647L));
  } else {
    static_assert(sizeof(LONG) == sizeof(int));
    read = sf_readf_int(file, reinterpret_cast<int*>(data.samples.data()), info.frames);
  }
  const int status = sf_error(file);
  sf_close(file);
  if (status != SF_ERR_NO_ERROR || read <= 0) {
    *error = path + ": cannot be decoded (" + sf_error_number(status) + ")";
    return false;
  }
  data.samples.resize(static_cast<size_t>(read) * info.channels);
  *out = std::move(data);
  return true;
}

WavOutput::~WavOutput() { Abandon(); }

bool WavOutput::Open(const std::string& path, int sampleRate, int channels, int validBits, std::string* error) {
  Abandon();
  const std::filesystem::path target(path);
  std::error_code ec;
  if (std::filesystem::is_directory(target, ec)) {
    *error = "cannot write " + path + ": " + std::strerror(EISDIR);
    return false;
  }
  path_ = path;
  temporary_ = (target.parent_path() / ("." + target.filename().string() + ".part-" + std::to_string(getpid())))
                   .string();
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SubtypeFor(validBits);
  file_ = sf_open(temporary_.c_str(), SFM_WRITE, &info);
  if (!file_) {
    *error = "cannot write " + path + ": " + sf_strerror(nullptr);
    temporary_.clear();
    return false;
  }
  SetInterruptTemporary(temporary_.c_str());
  frames_ = 0;
  writeFailed_ = false;
  return true;
}

void WavOutput::Append(const LONG* samples, size_t frames) {
  if (!file_ || frames == 0) return;
  const sf_count_t written = sf_writef_int(file_, reinterpret_cast<const int*>(samples), static_cast<sf_count_t>(frames));
  if (written != static_cast<sf_count_t>(frames)) writeFailed_ = true;
  frames_ += static_cast<size_t>(written > 0 ? written : 0);
}

bool WavOutput::Commit(std::string* error) {
  if (!file_) {
    *error = "cannot write " + path_ + ": not open";
    return false;
  }
  const int closed = sf_close(file_);
  file_ = nullptr;
  if (writeFailed_ || closed != 0) {
    *error = "cannot write " + path_ + ": the disk refused the data";
    Abandon();
    return false;
  }
  Sync(temporary_, false);
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    Abandon();
    return false;
  }
  temporary_.clear();
  SetInterruptTemporary(nullptr);
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  Sync(folder.empty() ? "." : folder.string(), true);
  return true;
}

void WavOutput::Abandon() {
  if (file_) sf_close(file_);
  file_ = nullptr;
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    SetInterruptTemporary(nullptr);
  }
  temporary_.clear();
}

}  // namespace rvpc
