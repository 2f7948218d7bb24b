// langcheck <installed panel folder>: lists the markup's "ml_" keys that have no English text.
// langcheck --names <installed panel folder>: lists, per culture, the texts that call a page, a section or a
// thing by another term than its other names.
// Exit 1 when there is one.
#include <cstdio>
#include <cstring>

#include "tools/langcheck/lang_check.h"

int main(int argc, char** argv) {
  const bool names = argc == 3 && std::strcmp(argv[1], "--names") == 0;
  if (argc != 2 && !names) {
    std::fprintf(stderr, "usage: langcheck [--names] <installed panel folder>\n");
    return 2;
  }
  if (names) {
    const auto mismatches = langcheck::FindNameMismatches(argv[2]);
    for (const auto& m : mismatches)
      std::printf("%s: %s: %s \"%s\" is not the term of %s \"%s\"\n", m.culture.c_str(), m.where.c_str(), m.key.c_str(),
                  m.text.c_str(), m.otherKey.c_str(), m.otherText.c_str());
    if (mismatches.empty()) std::printf("every page and thing has one name in every culture\n");
    return mismatches.empty() ? 0 : 1;
  }
  const auto missing = langcheck::FindMissingEnglishKeys(argv[1]);
  for (const auto& m : missing) std::printf("%s: %s\n", m.markup.c_str(), m.key.c_str());
  if (missing.empty()) std::printf("every markup key has an English text\n");
  return missing.empty() ? 0 : 1;
}
