/*
 * Reads audio files into 32-bit full-scale samples and writes such samples to WAV files, both
 * through libsndfile. Each read starts in OpenChecked; ReadAudioFile then takes the file in one
 * piece, while AudioFileReader decodes it once to measure it and afterwards serves it in windows.
 * A WAV file may be read through a WavChunkView, which must outlive the library handle that uses
 * it. Writing runs through Prepare, Open, the appends and Commit, with the data held in a
 * temporary until Commit renames it or copies it to its target. A failed append is remembered and
 * reported by Commit.
 */
#include "tools/cli/audio_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/hw/wav_file.h"
#include "platform/machine/atomic_file.h"
#include "tools/cli/interrupt.h"
#include "tools/cli/sndfile_library.h"

namespace rvpc {
namespace {

// Floating-point files count as 32 bits, the width they are decoded to. Subtypes not listed,
// 16-bit PCM and compressed ones among them, count as 16.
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

// Rounds up to the next width written: 8 bits become 16, 20 become 24, and 25 or more become 32.
int SubtypeFor(int validBits) {
  if (validBits <= 16) return SF_FORMAT_PCM_16;
  if (validBits <= 24) return SF_FORMAT_PCM_24;
  return SF_FORMAT_PCM_32;
}

// Must keep the same limits as SubtypeFor, because Admit works out the size of the file from it.
int BytesPerSample(int validBits) { return validBits <= 16 ? 2 : validBits <= 24 ? 3 : 4; }

// A minute of audio is tens of megabytes: in large pages it costs a few page faults, not thousands. Only
// advice; without it the buffer works the same.
void AdviseLargePages(void* data, size_t bytes) {
  // 2 MiB. The start is rounded up and the end down, so that only whole large pages inside the
  // buffer are advised: 5 MiB at 0x300000 gives 0x400000 to 0x800000, two pages. A buffer that
  // holds no whole one is left alone.
  constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kLargePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Temporaries are ".rvpc-PID-N.part": short, so that any name the folder takes works, and named by their
// writer, so that a later run can tell one whose writer is gone.
constexpr char kTemporaryPrefix[] = ".rvpc-";
constexpr char kTemporarySuffix[] = ".part";
// The N of the name; it keeps apart several outputs of one process, also when they are prepared on
// different threads.
std::atomic<unsigned> temporaryCount{0};

// Clears a folder of temporaries whose writers ended without removing them. A folder that cannot
// be opened gives an empty iteration, and a file that cannot be removed is passed over.
void RemoveStaleTemporaries(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // sizeof counts the closing NUL, hence the - 1: the lengths are 6 and 5, and a name of 11
    // characters or fewer has no room for a PID.
    const size_t prefix = sizeof kTemporaryPrefix - 1, suffix = sizeof kTemporarySuffix - 1;
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kTemporaryPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0)
      continue;
    char* end = nullptr;
    // Stops at the first character that is no digit: for ".rvpc-123-0.part" it gives 123 and
    // leaves `end` at "-0.part".
    const long pid = std::strtol(name.c_str() + prefix, &end, 10);
    // Leaves names without the '-' after the number, this process's own temporaries, which may be
    // in use by another output, and those whose writer still runs.
    if (*end != '-' || pid == getpid() || !sim::ProcessEnded(pid)) continue;
    std::filesystem::remove(entry.path(), ec);
  }
}

// A file of its own for data written in place at the end, gone once closed.
int UnnamedTemporary() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp && *tmp ? tmp : "/tmp";
  // O_TMPFILE makes a file that has no name at all. Not every file system supports it, so a
  // failure falls through to a named file that is unlinked at once and lives on through its
  // descriptor.
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = folder + "/.rvpc-XXXXXX";
  const int named = mkstemp(pattern.data());
  if (named >= 0) unlink(pattern.c_str());
  return named;
}

// What fits in a WAV file's 32-bit sizes, with room for its header.
constexpr unsigned long long kWavDataLimit = 0xFFFFFFFFull - 4096;

}  // namespace

// A RIFF WAVE file shown to libsndfile as its fmt and data chunks alone: the other chunks carry nothing that
// plays, and the library misreads some of them (one that declares less than it reads, such as a fact chunk
// of size 0, hides the data chunk from it).
class WavChunkView {
 public:
  // Null when the file cannot be opened again.
  static std::unique_ptr<WavChunkView> Of(const std::string& path, const sim::hw::WavHeaderProblems& layout) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<WavChunkView>(new WavChunkView(fd, layout));
  }
  ~WavChunkView() { close(fd_); }
  WavChunkView(const WavChunkView&) = delete;
  WavChunkView& operator=(const WavChunkView&) = delete;

  // The library keeps `this` and passes it to the callbacks as `self`, so the view has to stay at
  // its address until the handle is closed. That is why it lives behind a unique_ptr and cannot be
  // copied.
  SNDFILE* Open(SF_INFO* info) {
    static SF_VIRTUAL_IO calls = {&Length, &Seek, &Read, &Write, &Tell};
    return Sndfile().openVirtual(&calls, SFM_READ, info, this);
  }

 private:
  WavChunkView(int fd, const sim::hw::WavHeaderProblems& layout) : fd_(fd), pieces_{layout.format, layout.data} {
    // The library sees 12 made-up bytes, then the two chunks back to back. The spans must include
    // each chunk's own 8-byte id and size, as nothing else supplies them. With a 24-byte fmt chunk
    // and a data chunk of 176,408 bytes the length is 176,444.
    length_ = kHeader + layout.format.bytes + layout.data.bytes;
    std::memcpy(header_, "RIFF\0\0\0\0WAVE", kHeader);
    // A RIFF size leaves out the id and the size field itself, 8 bytes: 176,436 in the example
    // above. It is capped at what 32 bits hold and stored low byte first.
    const auto riffSize = static_cast<std::uint32_t>(std::min<long long>(length_ - 8, 0xFFFFFFFFll));
    for (int i = 0; i < 4; ++i) header_[4 + i] = static_cast<unsigned char>(riffSize >> (8 * i));
  }

  static WavChunkView& From(void* self) { return *static_cast<WavChunkView*>(self); }
  static sf_count_t Length(void* self) { return From(self).length_; }
  static sf_count_t Tell(void* self) { return From(self).position_; }
  // The view is opened for reading only; reporting 0 items written refuses any write.
  static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t Seek(sf_count_t offset, int whence, void* self) {
    WavChunkView& view = From(self);
    const sf_count_t from = whence == SEEK_CUR ? view.position_ : whence == SEEK_END ? view.length_ : 0;
    // A target before the start is refused and the position stays. One past the end is accepted,
    // and Read then returns 0.
    if (from + offset < 0) return -1;
    view.position_ = from + offset;
    return view.position_;
  }
  static sf_count_t Read(void* out, sf_count_t count, void* self) {
    WavChunkView& view = From(self);
    auto* to = static_cast<unsigned char*>(out);
    sf_count_t done = 0;
    // One request may span the header, the fmt chunk and the data chunk; each round serves the
    // part that lies in one of them.
    while (done < count && view.position_ < view.length_) {
      const long long at = view.position_;
      long long got;
      if (at < kHeader) {
        got = std::min<long long>(kHeader - at, count - done);
        std::memcpy(to + done, view.header_ + at, static_cast<size_t>(got));
      } else {
        // Maps a view position to a chunk and an offset in it. With a 24-byte fmt chunk, position
        // 35 is its last byte (35 - 12 = 23) and position 36 is offset 0 of the data chunk.
        const bool first = at < kHeader + view.pieces_[0].bytes;
        const sim::hw::WavHeaderProblems::Span& piece = view.pieces_[first ? 0 : 1];
        const long long within = at - kHeader - (first ? 0 : view.pieces_[0].bytes);
        // Stops at the end of the piece, since the next piece lies elsewhere in the real file.
        const long long want = std::min<long long>(piece.bytes - within, count - done);
        // pread takes its offset from the view, so the descriptor's own position plays no part. A
        // call broken off by a signal is repeated.
        do got = pread(view.fd_, to + done, static_cast<size_t>(want), piece.at + within);
        while (got < 0 && errno == EINTR);
        // The end of the real file or a read error ends the request with what was read so far.
        if (got <= 0) break;
      }
      done += got;
      view.position_ += got;
    }
    return done;
  }

  static constexpr long long kHeader = 12;  // "RIFF", its size, "WAVE"
  int fd_;
  unsigned char header_[kHeader];
  sim::hw::WavHeaderProblems::Span pieces_[2];  // the fmt chunk, the data chunk
  long long length_ = 0, position_ = 0;
};

namespace {

// The file opened for reading once it passes the checks every reader makes; null with the reason. *cut
// gets the warning for a file shorter than its header says; *view what the file reads from, when a view.
SNDFILE* OpenChecked(const std::string& path, SF_INFO* info, std::string* cut, std::unique_ptr<WavChunkView>* view,
                     std::string* error) {
  // libsndfile's own text for a missing file is vague; the system's reason is the one a user needs.
  std::FILE* probe = std::fopen(path.c_str(), "rb");
  if (!probe) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  std::fclose(probe);
  std::error_code ec;
  // Opening a directory for reading succeeds with fopen on Linux, so the probe alone does not
  // catch it.
  if (std::filesystem::is_directory(path, ec)) {
    *error = "cannot read " + path + ": " + std::strerror(EISDIR);
    return nullptr;
  }
  // A header whose fields disagree would be decoded into noise; one cut short plays what it holds.
  const sim::hw::WavHeaderProblems header = sim::hw::InspectWavHeader(path);
  if (!header.refusal.empty()) {
    *error = path + ": " + header.refusal;
    return nullptr;
  }
  *cut = header.cut;
  std::string unloaded;
  // The library is loaded on first need. The readers call Sndfile() only after this function has
  // succeeded.
  if (!LoadSndfile(&unloaded)) {
    *error = "cannot read " + path + ": " + unloaded;
    return nullptr;
  }
  *info = SF_INFO{};
  view->reset();
  // Used only when both chunks were found. Other formats, and a WAV file whose view cannot be
  // opened, go to the library by path.
  if (header.format.bytes && header.data.bytes) *view = WavChunkView::Of(path, header);
  SNDFILE* file = *view ? (*view)->Open(info) : Sndfile().open(path.c_str(), SFM_READ, info);
  if (!file) {
    *error = path + ": not an audio file format that can be read (" + Sndfile().strerror(nullptr) + ")";
    view->reset();
    return nullptr;
  }
  // The handle is closed before the view is dropped, because the library may still call into the
  // view while closing.
  const auto refuse = [&](const std::string& reason) {
    *error = path + ": " + reason;
    Sndfile().close(file);
    view->reset();
    return nullptr;
  };
  if (info->channels < 1 || info->channels > kMaxFileChannels)
    return refuse(std::to_string(info->channels) + " channels; the card takes 1 to " + std::to_string(kMaxFileChannels));
  if (info->frames <= 0) return refuse("holds no audio");
  return file;
}

bool IsFloating(const SF_INFO& info) {
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

// Full scale is +-1.0; louder samples are clipped, and what is not a finite number is silence. The
// samples silenced.
size_t FromFloating(const double* values, size_t count, LONG* out) {
  // `count` is in samples, not frames, so a bad value in each of two channels counts twice.
  size_t silenced = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) {
      out[i] = 0;
      ++silenced;
      continue;
    }
    // 0.5 becomes 1073741824 and -1.0 becomes -2147483648, but 1.0 would be 2147483648, one more
    // than a LONG holds, and is clamped to 2147483647. The clamp has to come before the
    // conversion, which is not defined for values out of range.
    out[i] = static_cast<LONG>(std::lrint(std::clamp(values[i] * 2147483648.0, -2147483648.0, 2147483647.0)));
  }
  return silenced;
}

std::string DecodeFailure(const std::string& path, int status) {
  return path + ": cannot be decoded (" + Sndfile().errorNumber(status) + ")";
}

}  // namespace

std::string CutFileWarning(const std::string& cut) { return cut + "; it plays as far as it goes"; }

// *out is assigned only on success; after a failure it is untouched and *error has the reason.
bool ReadAudioFile(const std::string& path, AudioData* out, std::string* error) {
  SF_INFO info{};
  AudioData data;
  // Declared outside OpenChecked so that it lives until after the file is closed below.
  std::unique_ptr<WavChunkView> view;
  SNDFILE* file = OpenChecked(path, &info, &data.cutWarning, &view, error);
  if (!file) return false;
  data.sampleRate = info.samplerate;
  data.channels = info.channels;
  data.validBits = ValidBitsOf(info.format);
  // The cast comes first so that the product is formed in size_t.
  const size_t count = static_cast<size_t>(info.frames) * info.channels;
  // The order matters: reserve gets the memory without touching it, the advice is given, and only
  // then resize fills it with zeros and so brings in the pages.
  data.samples.reserve(count);
  AdviseLargePages(data.samples.data(), count * sizeof(LONG));
  data.samples.resize(count);
  sf_count_t read = 0;
  if (IsFloating(info)) {
    std::vector<double> values(count);
    read = Sndfile().readfDouble(file, values.data(), info.frames);
    // Converts the full count even after a short read: the rest of `values` is zeros, which are
    // finite and add nothing to the silenced count.
    data.silencedSamples = FromFloating(values.data(), count, data.samples.data());
  } else {
    static_assert(sizeof(LONG) == sizeof(int));
    read = Sndfile().readfInt(file, reinterpret_cast<int*>(data.samples.data()), info.frames);
  }
  // Taken before the close, after which the handle can no longer be asked.
  const int status = Sndfile().error(file);
  Sndfile().close(file);
  if (status != SF_ERR_NO_ERROR || read <= 0) {
    *error = DecodeFailure(path, status);
    return false;
  }
  // A file may hold fewer frames than its header declares. A short read without an error is a
  // success, and the unread rest is cut off.
  data.samples.resize(static_cast<size_t>(read) * info.channels);
  *out = std::move(data);
  return true;
}

AudioFileReader::AudioFileReader() = default;

AudioFileReader::~AudioFileReader() {
  // The body runs before the members are destroyed, so view_ is still there while the library
  // closes.
  if (file_) Sndfile().close(file_);
}

// Decodes up to `frames` frames from the library's current position and returns how many came; an
// error counts as 0. *silenced is added to, not set, and only for floating-point files.
size_t AudioFileReader::Decode(LONG* out, size_t frames, size_t* silenced) {
  if (!floating_) {
    static_assert(sizeof(LONG) == sizeof(int));
    const sf_count_t got = Sndfile().readfInt(file_, reinterpret_cast<int*>(out), static_cast<sf_count_t>(frames));
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  values_.resize(frames * channels_);
  const sf_count_t got = Sndfile().readfDouble(file_, values_.data(), static_cast<sf_count_t>(frames));
  const size_t read = got > 0 ? static_cast<size_t>(got) : 0;
  *silenced += FromFloating(values_.data(), read * channels_, out);
  return read;
}

// Decodes the whole file once before any window is served, to learn how many frames really come
// out, where sound begins and how many samples were silenced. Decoding errors thus show up here.
bool AudioFileReader::Open(const std::string& path, std::string* error) {
  SF_INFO info{};
  file_ = OpenChecked(path, &info, &cutWarning_, &view_, error);
  if (!file_) return false;
  path_ = path;
  sampleRate_ = info.samplerate;
  channels_ = info.channels;
  validBits_ = ValidBitsOf(info.format);
  floating_ = IsFloating(info);
  // A format that cannot seek allows no second pass, so all its samples are kept in memory. Others
  // keep one block of kBlockFrames.
  whole_ = !info.seekable;
  const auto declared = static_cast<size_t>(info.frames);
  if (whole_) {
    block_.reserve(declared * channels_);
    AdviseLargePages(block_.data(), declared * channels_ * sizeof(LONG));
  } else {
    block_.resize(kBlockFrames * channels_);
  }
  // At most the frames the header declares, as one whole read would take.
  for (;;) {
    const size_t want = std::min(kBlockFrames, declared - frames_);
    if (want == 0) break;
    if (whole_) block_.resize((frames_ + want) * channels_);
    // A whole file grows behind the frames already decoded; otherwise each block overwrites the
    // last.
    LONG* out = whole_ ? block_.data() + frames_ * channels_ : block_.data();
    const size_t got = Decode(out, want, &silenced_);
    if (firstSound_ < 0) {
      const LONG* sound = std::find_if(out, out + got * channels_, [](LONG value) { return value != 0; });
      // Turns a sample index into a frame: in stereo, sample 5 of a block is in frame 5 / 2 = 2 of
      // it. firstSound_ stays negative when all is silent.
      if (sound != out + got * channels_) firstSound_ = static_cast<long long>(frames_ + (sound - out) / channels_);
    }
    frames_ += got;
    if (got < want) break;
  }
  const int status = Sndfile().error(file_);
  if (status != SF_ERR_NO_ERROR || frames_ == 0) {
    *error = DecodeFailure(path, status);
    return false;
  }
  if (whole_) {
    block_.resize(frames_ * channels_);
    // The whole file counts as the loaded block, so Window can serve it without decoding again.
    blockFrames_ = frames_;
  } else if (Sndfile().seek(file_, 0, SEEK_SET) != 0) {
    *error = DecodeFailure(path, Sndfile().error(file_));
    return false;
  }
  return true;
}

// Returns samples from frame `first` and lowers *count to what the loaded block still holds: with
// a block of 500 frames from 1000, first 1200 and *count 400 give 300. `first` must be below
// frames_, or the subtraction below wraps. The pointer holds until a call loads another block.
const LONG* AudioFileReader::Window(size_t first, size_t* count) {
  if (first < blockFirst_ || first >= blockFirst_ + blockFrames_) {
    const size_t want = std::min(kBlockFrames, frames_ - first);
    size_t got = 0;
    // Reading on in order needs no seek. After a failure the file is not tried again, and each
    // further block is silence.
    if (failure_.empty() && (first == position_ || Sndfile().seek(file_, static_cast<sf_count_t>(first), SEEK_SET) >= 0)) {
      // Thrown away: Open has already counted the silenced samples of the whole file.
      size_t silenced = 0;
      got = Decode(block_.data(), want, &silenced);
      position_ = first + got;
    }
    if (got < want) {
      // Frames that did not come are played as silence, so the caller still gets the length Open
      // measured. The first reason is kept in failure_.
      std::fill(block_.begin() + static_cast<std::ptrdiff_t>(got * channels_), block_.end(), 0);
      if (failure_.empty()) failure_ = DecodeFailure(path_, Sndfile().error(file_));
      position_ = SIZE_MAX;  // seek before the next read
    }
    blockFirst_ = first;
    blockFrames_ = want;
  }
  const size_t offset = first - blockFirst_;
  *count = std::min(*count, blockFrames_ - offset);
  return block_.data() + offset * channels_;
}

// An output that was not committed leaves no temporary behind, and a regular file at its path
// stays as it was.
WavOutput::~WavOutput() { Abandon(); }

// Makes the checks and opens the files before there is audio to write, so that a bad path fails
// early. It starts from a clean state, dropping an output still in progress.
bool WavOutput::Prepare(const std::string& path, const std::string& input, std::string* error) {
  Abandon();
  auto fail = [&](const std::string& reason) {
    *error = "cannot write " + path + ": " + reason;
    Abandon();
    return false;
  };
  path_ = target_ = path;
  struct stat output {};
  bool exists;
  if (IsStandardOutput(path)) {
    // A duplicate, so that Abandon can close it without closing the process's standard output.
    targetFd_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (targetFd_ < 0) return fail(std::strerror(errno));
    exists = fstat(targetFd_, &output) == 0;
  } else {
    exists = stat(path.c_str(), &output) == 0;
  }
  if (exists && S_ISDIR(output.st_mode)) return fail(std::strerror(EISDIR));
  struct stat in {};
  // Device and inode together identify a file, so the input is recognised under another name or
  // through a link too.
  if (exists && !input.empty() && stat(input.c_str(), &in) == 0 && in.st_dev == output.st_dev &&
      in.st_ino == output.st_ino)
    return fail("it is the input file");
  if (IsStandardOutput(path) || (exists && !S_ISREG(output.st_mode))) {
    // Standard output, a device or a FIFO: opened now (a FIFO waits here for its reader), written at the end.
    if (targetFd_ < 0) targetFd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (targetFd_ < 0) return fail(std::strerror(errno));
    // The sizes in a WAV header are known only at the end, and a pipe cannot be wound back to fill
    // them in. The data therefore gathers in a seekable file first.
    dataFd_ = UnnamedTemporary();
    if (dataFd_ < 0) return fail(std::string("no temporary file: ") + std::strerror(errno));
  } else {
    // A link to a regular file stays a link: the file it names is replaced.
    struct stat link {};
    std::error_code ec;
    if (exists && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      target_ = std::filesystem::canonical(path, ec).string();
    if (ec) return fail(ec.message());
    // The temporary goes in the target's own folder because a rename works only within one file
    // system.
    std::filesystem::path folder = std::filesystem::path(target_).parent_path();
    // A bare name such as "out.wav" has no parent path.
    if (folder.empty()) folder = ".";
    RemoveStaleTemporaries(folder);
    temporary_ = (folder / (kTemporaryPrefix + std::to_string(getpid()) + "-" +
                            std::to_string(temporaryCount.fetch_add(1)) + kTemporarySuffix))
                     .string();
    // O_EXCL refuses a name that exists. The mode is narrowed by the umask, as for an ordinary new
    // file.
    dataFd_ = open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (dataFd_ < 0) {
      // Cleared before fail runs Abandon, which would otherwise remove a file this object did not
      // create.
      temporary_.clear();
      return fail(std::strerror(errno));
    }
    SetInterruptTemporary(temporary_.c_str());
  }
  prepared_ = true;
  return true;
}

bool WavOutput::Open(const std::string& path, int sampleRate, int channels, int validBits, std::string* error) {
  // Prepares by itself when the caller did not, when a file is still open or when the path
  // differs. That way there is no input file to compare with.
  if ((!prepared_ || file_ || path != path_) && !Prepare(path, "", error)) return false;
  std::string unloaded;
  if (!LoadSndfile(&unloaded)) {
    *error = "cannot write " + path_ + ": " + unloaded;
    Abandon();
    return false;
  }
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SubtypeFor(validBits);
  // SF_FALSE leaves the descriptor open when the library closes its handle; Commit still needs it
  // to flush or copy the data.
  file_ = Sndfile().openFd(dataFd_, SFM_WRITE, &info, SF_FALSE);
  if (!file_) {
    *error = "cannot write " + path_ + ": " + Sndfile().strerror(nullptr);
    Abandon();
    return false;
  }
  frames_ = 0;
  dataBytes_ = 0;
  channels_ = static_cast<size_t>(channels);
  sixteenBit_ = SubtypeFor(validBits) == SF_FORMAT_PCM_16;
  pending_.clear();
  pending16_.clear();
  // The extra room lets an append that crosses the threshold by up to 8192 samples fit without
  // moving the buffer.
  if (sixteenBit_) pending16_.reserve(kPendingSamples + 8192);
  else pending_.reserve(kPendingSamples + 8192);
  bytesPerFrame_ = static_cast<unsigned long long>(channels) * BytesPerSample(validBits);
  writeFailure_.clear();
  return true;
}

// The gate for both appends: refuses when no file is open, for zero frames, after a failure, and
// when the data would pass the limit. In 16-bit stereo, 4 bytes a frame, 4294963199 bytes allow
// 1073740799 frames. Frames are counted when accepted, before they are written.
bool WavOutput::Admit(size_t frames) {
  if (!file_ || frames == 0 || !writeFailure_.empty()) return false;
  if (dataBytes_ + frames * bytesPerFrame_ > kWavDataLimit) {
    writeFailure_ = "more than the 4 GB of audio a WAV file holds";
    return false;
  }
  frames_ += frames;
  dataBytes_ += frames * bytesPerFrame_;
  return true;
}

void WavOutput::Append(const LONG* samples, size_t frames) {
  if (!Admit(frames)) return;
  const size_t count = frames * channels_;
  if (sixteenBit_) {
    // A 16-bit file keeps the top half of each full-scale sample; taken here in one pass, not by the
    // library's sample-by-sample conversion.
    const size_t at = pending16_.size();
    pending16_.resize(at + count);
    // 0x12345678 becomes 0x1234; the low half is dropped without rounding.
    for (size_t i = 0; i < count; ++i) pending16_[at + i] = static_cast<short>(samples[i] >> 16);
  } else {
    pending_.insert(pending_.end(), samples, samples + count);
  }
  // Only one of the two buffers is filled for a given file, so the sum is the size of the one in
  // use.
  if (pending_.size() + pending16_.size() >= kPendingSamples) WritePending();
}

void WavOutput::AppendSixteen(const BYTE* samples, size_t frames) {
  // Samples for a file that is not 16-bit are ignored without an error, so the caller has to match
  // the format given to Open.
  if (!sixteenBit_ || !Admit(frames)) return;
  const size_t at = pending16_.size();
  pending16_.resize(at + frames * channels_);
  // Copied as bytes because a BYTE pointer need not be aligned for short.
  std::memcpy(pending16_.data() + at, samples, frames * channels_ * sizeof(short));
  if (pending16_.size() >= kPendingSamples) WritePending();
}

// The engine hands over one short period at a time: written in large blocks, not a system call each.
void WavOutput::WritePending() {
  const size_t samples = sixteenBit_ ? pending16_.size() : pending_.size();
  if (samples == 0) return;
  const auto frames = static_cast<sf_count_t>(samples / channels_);
  // After a failure the pending samples are dropped, not written; the first reason stays for
  // Commit.
  if (writeFailure_.empty()) {
    const bool written = sixteenBit_
                             ? Sndfile().writefShort(file_, pending16_.data(), frames) == frames
                             : Sndfile().writefInt(file_, reinterpret_cast<const int*>(pending_.data()), frames) == frames;
    if (!written) writeFailure_ = "the disk refused the data";
  }
  pending_.clear();
  pending16_.clear();
}

bool WavOutput::CopyInPlace(std::string* error) {
  char chunk[65536];
  // The library leaves the descriptor wherever it last wrote, so the copy has to go back to the
  // start.
  if (lseek(dataFd_, 0, SEEK_SET) != 0) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    return false;
  }
  for (;;) {
    const ssize_t got = read(dataFd_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 || !sim::WriteAllTo(targetFd_, chunk, static_cast<size_t>(std::max<ssize_t>(got, 0)))) {
      *error = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
  }
}

// Finishes the file and puts it in place. Failures of the appends, which return nothing, come out
// here.
bool WavOutput::Commit(std::string* error) {
  if (!file_) {
    *error = "cannot write " + path_ + ": not open";
    return false;
  }
  WritePending();
  // Closing also completes the header, so its result counts as much as that of the writes.
  const int closed = Sndfile().close(file_);
  file_ = nullptr;
  if (!writeFailure_.empty() || closed != 0) {
    *error = "cannot write " + path_ + ": " + (writeFailure_.empty() ? "the disk refused the data" : writeFailure_);
    Abandon();
    return false;
  }
  if (targetFd_ >= 0) {
    const bool copied = CopyInPlace(error);
    Abandon();
    return copied;
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on a file with missing contents.
  const bool flushed = fsync(dataFd_) == 0;
  // Saved because the close below may change errno.
  const int flushError = errno;
  close(dataFd_);
  dataFd_ = -1;
  if (!flushed) {
    *error = "cannot write " + path_ + ": " + std::strerror(flushError);
    Abandon();
    return false;
  }
  // Replaces the target in one step: a reader opens either the old file or the finished new one.
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    Abandon();
    return false;
  }
  // The folder is not flushed: the rename is atomic, and a crash before it reaches the disk leaves the
  // previous file whole, as a reader would have seen it.
  temporary_.clear();
  // The name now belongs to no temporary, so it is withdrawn; with temporary_ empty, a later
  // Abandon removes nothing either.
  SetInterruptTemporary(nullptr);
  prepared_ = false;
  return true;
}

// Drops all unfinished work and may be called in any state, also twice, as each part is checked
// before it is released and reset after.
void WavOutput::Abandon() {
  pending_.clear();
  pending16_.clear();
  // Before the descriptors are closed, because the library still writes through dataFd_ while
  // closing.
  if (file_) Sndfile().close(file_);
  file_ = nullptr;
  for (int* fd : {&dataFd_, &targetFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!temporary_.empty()) {
    std::remove(temporary_.c_str());
    SetInterruptTemporary(nullptr);
  }
  temporary_.clear();
  prepared_ = false;
}

}  // namespace rvpc
