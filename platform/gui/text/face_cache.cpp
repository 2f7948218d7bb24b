#include "platform/gui/text/face_cache.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string_view>
#include <system_error>

#include "platform/base/fault.h"

namespace sim::text {
namespace {

namespace fs = std::filesystem;

// Link name -> face file. A name starts with the file's place in the list, which keeps fontconfig's
// (sorted) scan in the list's order. False when a face file cannot be examined.
bool LinksOf(std::span<const char* const> files, std::map<std::string, std::string>* links) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    struct stat s {};
    if (stat(files[i], &s) != 0 || !S_ISREG(s.st_mode)) return false;
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "%03zu-%lld-%lld.%09ld-", i, static_cast<long long>(s.st_size),
                  static_cast<long long>(s.st_mtim.tv_sec), static_cast<long>(s.st_mtim.tv_nsec));
    (*links)[stamp + fs::path(files[i]).filename().string()] = files[i];
  }
  return true;
}

bool HoldsExactly(const fs::path& folder, const std::map<std::string, std::string>& links) {
  std::error_code error;
  std::size_t count = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const auto link = links.find(it->path().filename().string());
    std::error_code unreadable;
    if (link == links.end() || fs::read_symlink(it->path(), unreadable) != link->second || unreadable) return false;
    ++count;
  }
  return !error && count == links.size();
}

// Replaces the folder with one of those links; its new modification time makes fontconfig's cache of
// the previous links out of date.
bool MakeLinks(const fs::path& folder, const std::map<std::string, std::string>& links, std::string* problem) {
  std::error_code error;
  fs::remove_all(folder, error);
  if (!error) fs::create_directories(folder, error);
  for (auto it = links.begin(); !error && it != links.end(); ++it)
    fs::create_symlink(it->second, folder / it->first, error);
  if (error) *problem = "cannot make the links to the face files in " + folder.string() + ": " + error.message();
  return !error;
}

std::string XmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// The application fonts name their links as files: each gets its face file's own path back.
void PointAtFaceFiles(FcConfig* config, const std::map<std::string, std::string>& links) {
  FcFontSet* fonts = FcConfigGetFonts(config, FcSetApplication);
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    const auto link = links.find(fs::path(reinterpret_cast<const char*>(file)).filename().string());
    if (link == links.end()) continue;
    FcPattern* face = FcPatternDuplicate(fonts->fonts[i]);
    FcPatternDel(face, FC_FILE);
    FcPatternAddString(face, FC_FILE, reinterpret_cast<const FcChar8*>(link->second.c_str()));
    FcPatternDestroy(fonts->fonts[i]);
    fonts->fonts[i] = face;
  }
}

}  // namespace

void AddScannedFaces(FcConfig* config, std::span<const char* const> files) {
  for (const char* path : files) {
    if (!FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path)))
      sim::ReportFault("text", std::string("the font file ") + path + " is missing");
  }
}

FaceLoad AddCachedFaces(FcConfig* config, std::span<const char* const> files, const fs::path& folder) {
  FaceLoad load;
  std::map<std::string, std::string> links;
  // Fontconfig takes a cache folder only by its absolute path; a machine is often named relative to here.
  std::error_code error;
  const fs::path absolute = fs::absolute(folder, error);
  const fs::path base = error ? folder : absolute;
  const fs::path faces = base / "faces", cache = base / "cache";
  const std::string cacheDir = "<fontconfig><cachedir>" + XmlText(cache.string()) + "</cachedir></fontconfig>";
  if (!LinksOf(files, &links) || (!HoldsExactly(faces, links) && !MakeLinks(faces, links, &load.problem)) ||
      !FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(cacheDir.c_str()), FcTrue)) {
    load.scanned = true;
    AddScannedFaces(config, files);  // tells of a missing face file
    return load;
  }
  const auto* dir = reinterpret_cast<const FcChar8*>(faces.c_str());
  // Held over the adding, which then finds it loaded.
  FcCache* upToDate = FcDirCacheLoad(dir, config, nullptr);
  load.scanned = upToDate == nullptr;
  FcConfigAppFontAddDir(config, dir);  // reads the cache, or scans the links and writes it
  if (upToDate) {
    FcDirCacheUnload(upToDate);
  } else if (FcCache* written = FcDirCacheLoad(dir, config, nullptr)) {
    FcDirCacheUnload(written);
  } else {
    load.problem = "cannot write the cache of the text faces in " + cache.string();
  }
  PointAtFaceFiles(config, links);
  return load;
}

}  // namespace sim::text
