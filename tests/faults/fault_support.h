// Shared pieces of the fault tests: a set of picture files that keeps the program busy for a
// second or two, the check that no file of such a set was lost or damaged, and the optional
// tmpfs mount that the storage tests use when the system lets them mount one.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "driver/child_process.h"
#include "driver/sample_files.h"
#include "support/png_builder.h"
#include "support/png_decode.h"
#include "support/temp_dir.h"

namespace squashling::test {

using Bytes = std::vector<uint8_t>;

// The side of the pictures of a FileSet for which one run over the set at effort 1 lasts one or
// two seconds on a two-core machine, in the plain and in the sanitizer build alike.
inline constexpr uint32_t kBusySide = 192;

// Far beyond any run of the fault tests: only a hung program reaches it.
inline constexpr std::chrono::seconds kRunLimit{600};

// A picture with gradients, stripes and a little noise: compressible, so the search has real
// work, and with more than 256 colours, so no palette makes it trivial. Each seed differs.
inline PngRecipe busyPicture(uint32_t width, uint32_t height, uint32_t seed) {
  PngRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.colourType = 2;
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      state = state * 1103515245u + 12345u;
      const uint32_t noise = (state >> 28) & 3;
      recipe.samples.push_back(static_cast<uint16_t>((x / 2 + seed * 40 + noise) & 0xFF));
      recipe.samples.push_back(static_cast<uint16_t>((y / 3 + ((x / 16) % 2) * 64) & 0xFF));
      recipe.samples.push_back(static_cast<uint16_t>(((x ^ y) / 4 + noise * 2) & 0xFF));
    }
  }
  return recipe;
}

// One input of a file set and what the program may turn it into.
struct SetFile {
  std::string name;        // the input, as written into the directory
  Bytes bytes;             // its contents
  std::string outputName;  // where the result goes: the same name, or a new .png for a BMP
  DecodedPng pixels;       // what every result must show
};

// Pictures that one run of "squashling '*' -c N" turns into smaller files: three PNGs with a
// bulky comment (replaced in place when the result is smaller) and one BMP (converted into a new
// PNG beside it).
class FileSet {
 public:
  FileSet(uint32_t side, uint32_t seed) {
    for (uint32_t i = 0; i < 3; ++i) {
      const PngRecipe recipe = busyPicture(side, side, seed + i);
      const Bytes png = withTextChunk(buildPng(recipe), kCommentBytes);
      const std::string name = std::string(1, static_cast<char>('a' + i)) + ".png";
      files_.push_back({name, png, name, decodePng(png)});
    }
    const PngRecipe recipe = busyPicture(side, side, seed + 3);
    BmpRecipe bmpRecipe;
    bmpRecipe.width = static_cast<int32_t>(side);
    bmpRecipe.height = static_cast<int32_t>(side);
    for (size_t at = 0; at + 2 < recipe.samples.size(); at += 3) {
      bmpRecipe.pixels.push_back(uint32_t{recipe.samples[at]} << 16 |
                                 uint32_t{recipe.samples[at + 1]} << 8 | recipe.samples[at + 2]);
    }
    const Bytes bmp = buildBmp(bmpRecipe);
    files_.push_back({"d.bmp", bmp, "d.png", decodePng(buildPng(recipe))});
  }

  const std::vector<SetFile>& files() const { return files_; }

  // The words of one run over the set: every input by name (so a temporary file of another run
  // is never taken for an input), then the effort.
  std::vector<std::string> arguments(int effort) const {
    std::vector<std::string> words;
    for (const SetFile& file : files_) words.push_back(file.name);
    words.push_back("-c");
    words.push_back(std::to_string(effort));
    return words;
  }

  void writeTo(const TempDir& dir) const {
    for (const SetFile& file : files_) dir.write(file.name, file.bytes);
  }

  // Empty when every input of `dir` is byte for byte as written or replaced by a smaller
  // complete PNG of the same pixels, every new output is absent or a complete PNG of the same
  // pixels, and nothing else is there but (when allowed) temporary files. Otherwise says what
  // is wrong. `replaced` counts the inputs and outputs that hold a result.
  std::string check(const std::filesystem::path& dir, bool tempFilesAllowed,
                    int* replaced = nullptr) const {
    std::set<std::string> expected;
    int results = 0;
    for (const SetFile& file : files_) {
      expected.insert(file.name);
      expected.insert(file.outputName);
      const std::filesystem::path input = dir / file.name;
      if (!std::filesystem::exists(input)) return file.name + " is gone";
      const Bytes now = readFileBytes(input);
      const bool sameName = file.name == file.outputName;
      if (now != file.bytes) {
        if (!sameName) return file.name + " was changed";
        if (now.size() >= file.bytes.size()) return file.name + " was replaced by a bigger file";
      }
      const std::filesystem::path output = dir / file.outputName;
      if ((sameName && now == file.bytes) || (!sameName && !std::filesystem::exists(output))) {
        continue;
      }
      ++results;
      try {
        const std::string difference = comparePixels(file.pixels, decodePngFile(output));
        if (!difference.empty()) return file.outputName + ": " + difference;
      } catch (const std::exception& e) {
        return file.outputName + " is no complete PNG: " + e.what();
      }
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (expected.count(name) != 0) continue;
      if (!isTempFileName(name)) return "unexpected file " + name;
      if (!tempFilesAllowed) return "temporary file " + name + " was left behind";
    }
    if (replaced != nullptr) *replaced = results;
    return {};
  }

 private:
  static constexpr size_t kCommentBytes = 65536;
  std::vector<SetFile> files_;
};

// A tmpfs mounted on a fresh directory for the life of the object, when the system allows this
// process to mount one (root with the mount capability); mounted() says whether it worked.
class TmpfsMount {
 public:
  TmpfsMount(const std::filesystem::path& where, uint64_t sizeBytes) : where_(where) {
    std::filesystem::create_directories(where_);
    const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0755";
    mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~TmpfsMount() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return where_; }

  bool remountReadOnly() {
    return mounted_ && mount("tmpfs", where_.c_str(), "tmpfs",
                             MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
  }

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

inline bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace squashling::test
