#include "driver/run.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "driver/arguments.h"
#include "driver/image_loader.h"
#include "driver/progress_report.h"
#include "encoder/encode_png.h"
#include "image/planar_image.h"
#include "platform/file_ops.h"
#include "platform/path_parts.h"
#include "platform/replace_file.h"
#include "platform/signal_cleanup.h"
#include "platform/temp_file.h"
#include "platform/warning.h"
#include "quantize/palette_quantizer.h"

namespace squashling {
namespace {

void printUsage() {
  std::printf("           SQUASHLING 1.9\n");
  std::printf("Reduces size of PNG images or converts BMP to PNG.\n\n");
  std::printf("Syntax: squashling.exe input.bmp [output.png] [options]\n");
  std::printf("        squashling.exe input.png [output.png] [options]\n");
  std::printf("        squashling.exe *.png [options]\n\n");
  std::printf("Options: -256   quantizes the image to a 256-color palette\n");
  std::printf("         -s     strips transparency from the image\n");
  std::printf("         -c N   compression effort, 1 <= N <= 5 (default is 2)\n\n");
}

// Quantizes when asked and writes the PNG into the temporary file. False when the encoder failed
// or memory ran out; the temporary file may then hold anything. Any other exception a stage lets
// out also ends only this file, which then counts as failed.
bool encodeInto(const TempFile& temp, PlanarImage& image, const Settings& settings) {
  try {
    if (settings.quantize) quantizeImage(image, kDefaultDitherScale);
    const bool sixteenBit = image.sourceBitDepth == 16 && !settings.quantize;
    return encode_png(temp.path(), image, sixteenBit, settings.effort, PngWriteParams{},
                      reportProgress) == kEncodeOk;
  } catch (const std::exception&) {  // std::bad_alloc above all
    return false;
  }
}

// Loads one file; prints the failure line and returns false when that did not work.
bool load(const FileJob& job, PlanarImage& image, bool& allRowsRead) {
  int result = kLoadNotReadable;
  try {
    result = loadImage(job.inputPath, image, &allRowsRead);
  } catch (const std::exception&) {  // std::bad_alloc above all
    result = kLoadNotReadable;
  }
  if (result == kLoadOk) return true;
  image.reset();
  std::printf("Failed to load image file: %s\n", job.inputPath.c_str());
  return false;
}

// Handles one file from its load to the end of its line. Returns false when the file failed:
// it could not be loaded, encoded or moved. The target is changed only by a complete, non-empty
// result, and the temporary file is gone afterwards on every path.
bool processFile(const FileJob& job, const Settings& settings) {
  PlanarImage image;
  bool allRowsRead = true;
  if (!load(job, image, allRowsRead)) return false;
  // A damaged PNG read only in part keeps its later rows in the file, where another tool may
  // still recover them: its result never replaces the file it was read from.
  const bool mayReplaceInput = allRowsRead || !sameFile(job.inputPath, job.outputPath);
  if (settings.stripAlpha) image.dropAlpha();
  const uint64_t inputSize = fileSize(job.inputPath);

  currentFileName = job.foundName.c_str();
  std::printf("Deflating %s", job.foundName.c_str());
  std::fflush(stdout);

  // The temporary file lies beside the output so that moving it there is one rename.
  TempFile temp(containingDirectory(job.outputPath));
  const bool encoded = temp.created() && encodeInto(temp, image, settings);
  image.reset();
  if (!encoded) std::printf("FAILED");
  printAndFlush(finishedBarText(currentFileName));
  if (!encoded) {
    temp.remove();
    printAndFlush(" SKIPPED\n");
    return false;
  }

  const uint64_t outputSize = fileSize(temp.path());
  if (outputSize == 0) {  // nothing usable was written: never let it replace anything
    temp.remove();
    printAndFlush(sizeReportText(inputSize, outputSize, false));
    return false;
  }
  const bool sameName = job.outputPath == job.foundName;
  bool moved = false;
  bool ok = true;
  if (!mayReplaceInput) {
    showWarning((job.inputPath + ": damaged; only part of it could be read, so it is left as it is").c_str());
    ok = false;
  } else if (outputSize < inputSize || !sameName) {
    moved = replaceFile(temp, job.outputPath);
    if (!moved) {
      std::printf("\nFailed to move a file\n");
      ok = false;
    }
  }
  if (temp.created() && !temp.remove()) std::printf("\nFailed to delete a temporary file\n");
  printAndFlush(sizeReportText(inputSize, outputSize, moved));
  return ok;
}

int runFiles(const Settings& settings) {
  const InputPlan plan = planInputs(settings.words, realFileQueries());
  if (plan.outputNameSkipped) {
    std::printf("Warning: output file name skipped for multiple input files\n");
  }
  bool anyFound = false;
  bool anyProblem = false;
  for (const InputStep& step : plan.steps) {
    if (!step.found) {
      std::printf("Failed to find input file(s): %s\n", step.searchedFor.c_str());
      anyProblem = true;
      continue;
    }
    anyFound = true;
    if (!processFile(step.job, settings)) anyProblem = true;
  }
  std::fflush(stdout);
  if (!anyFound) return kExitNoInput;
  return anyProblem ? kExitSomeFailed : kExitOk;
}

}  // namespace

int runDriver(int argc, char** argv) {
  if (argc <= 1) {
    printUsage();
    return kExitOk;
  }
  const std::vector<std::string> args(argv, argv + argc);
  const Settings settings = parseArguments(args);
  if (settings.words.empty()) {  // only options: there is nothing to work on
    printUsage();
    return kExitNoInput;
  }
  installSignalCleanup();
  return runFiles(settings);
}

}  // namespace squashling
