// langcheck <installed panel folder>: lists the markup's "ml_" keys that have no English text; exit 1 when
// there is one.
#include <cstdio>

#include "tools/langcheck/lang_check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: langcheck <installed panel folder>\n");
    return 2;
  }
  const auto missing = langcheck::FindMissingEnglishKeys(argv[1]);
  for (const auto& m : missing) std::printf("%s: %s\n", m.markup.c_str(), m.key.c_str());
  if (missing.empty()) std::printf("every markup key has an English text\n");
  return missing.empty() ? 0 : 1;
}
