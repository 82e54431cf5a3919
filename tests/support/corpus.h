// The shared image corpus lives beside the repository (../shared/corpus). CI always has it; a
// user's own clone may not, so tests that read it skip cleanly when it is absent.
#pragma once

#include <filesystem>
#include <vector>

namespace squashling::test {

// The corpus directory, or an empty path when it is not there. SQUASHLING_CORPUS overrides.
std::filesystem::path corpusDir();

// Every file under the corpus with one of the given extensions (lower-case, with dot), sorted;
// `includeBroken` adds the deliberately damaged files under broken/.
std::vector<std::filesystem::path> corpusFiles(const std::vector<std::string>& extensions,
                                               bool includeBroken = false);

}  // namespace squashling::test

// Skips the current test when the corpus is missing.
#define SQUASHLING_REQUIRE_CORPUS()                                                  \
  do {                                                                               \
    if (::squashling::test::corpusDir().empty()) GTEST_SKIP() << "no image corpus"; \
  } while (0)
