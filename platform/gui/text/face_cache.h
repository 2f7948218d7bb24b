// The faces of the text engine's font configuration, kept scanned in a folder (the machine's) so that a
// start reads no face file: the folder holds a link to each face file, named by its place in the list, its
// size and its modification time, and fontconfig's cache of that folder of links. A face file that changes
// changes its link's name, which makes fontconfig scan the links again and rewrite its cache (atomically).
#pragma once

#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <span>
#include <string>

namespace sim::text {

struct FaceLoad {
  bool scanned = false;  // the face files were read: there was no cache of them, or it was out of date
  std::string problem;   // why the cache could not be kept (the faces were scanned all the same)
};

// Adds the faces of `files`, in their order, to the configuration's application fonts, from the cache in
// `folder` when it is up to date, else scanned (and cached for the next start). Each face's file is the
// face file's own path, as scanning the file itself gives it.
FaceLoad AddCachedFaces(FcConfig* config, std::span<const char* const> files, const std::filesystem::path& folder);

// Adds the faces of `files` by scanning them, with no cache; a missing file is a fault.
void AddScannedFaces(FcConfig* config, std::span<const char* const> files);

}  // namespace sim::text
