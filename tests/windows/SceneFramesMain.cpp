// Renders the cross-platform scenes through the built module and either
// writes them as raw frames (the reference, on the build machine) or compares
// them with such a reference (on Windows under wine, on ARM64 under qemu),
// reporting how far apart the two platforms are.
//
//   velund_scene_frames --module PATH --write DIR
//   velund_scene_frames --module PATH --compare REFERENCE_DIR [--identical] [--write DIR]
//
// Exit code 0 when every scene rendered (and matched within the accepted
// difference, or byte for byte with --identical: a platform with the same
// math library as the reference's must give the same bits); otherwise the
// number of failed scenes, at most 255.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/windows/RawFrame.h"
#include "tests/windows/SceneFrames.h"

namespace {

struct Options {
  std::string module, write, compare;
  bool identical = false;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--module") == 0 && hasValue) {
      o.module = argv[++i];
    } else if (std::strcmp(argv[i], "--write") == 0 && hasValue) {
      o.write = argv[++i];
    } else if (std::strcmp(argv[i], "--compare") == 0 && hasValue) {
      o.compare = argv[++i];
    } else if (std::strcmp(argv[i], "--identical") == 0) {
      o.identical = true;
    } else {
      return false;
    }
  }
  return !o.module.empty() && (!o.write.empty() || !o.compare.empty()) &&
         (!o.identical || !o.compare.empty());
}

const char* Unit(int depth) { return depth == 32 ? "" : " code steps"; }

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: velund_scene_frames --module PATH --write DIR\n"
                 "       velund_scene_frames --module PATH --compare REFERENCE_DIR [--identical] [--write DIR]\n");
    return 2;
  }
  if (!options.write.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(options.write, ignored);  // a failure shows at the first write
  }
  const std::vector<FrameScene> scenes = CrossPlatformScenes();
  int failed = 0, identical = 0;
  // The largest difference seen at each depth, and where.
  struct Largest {
    double value = 0.0;
    std::string where;
  } largest[3];
  for (const FrameScene& scene : scenes) {
    std::string error;
    RawFrame frame;
    if (!RenderScene(options.module, scene, frame, error)) {
      std::printf("%s: FAILED: %s\n", scene.name.c_str(), error.c_str());
      ++failed;
      continue;
    }
    if (!options.write.empty() &&
        !WriteRawFrame(options.write + "/" + scene.name + ".raw", frame, error)) {
      std::printf("%s: FAILED: %s\n", scene.name.c_str(), error.c_str());
      ++failed;
      continue;
    }
    if (options.compare.empty()) continue;
    RawFrame reference;
    if (!ReadRawFrame(options.compare + "/" + scene.name + ".raw", reference, error)) {
      std::printf("%s: FAILED: %s\n", scene.name.c_str(), error.c_str());
      ++failed;
      continue;
    }
    const FrameDifference d = CompareRawFrames(reference, frame);
    if (!d.comparable) {
      std::printf("%s: FAILED: %d x %d at %d against the reference's %d x %d at %d\n",
                  scene.name.c_str(), frame.width, frame.height, frame.depth, reference.width,
                  reference.height, reference.depth);
      ++failed;
      continue;
    }
    if (d.identical) {
      ++identical;
      continue;
    }
    const bool accepted = !options.identical && d.largest <= AcceptedDifference(frame.depth);
    const std::string where = scene.name + " pixel (" + std::to_string(d.x) + ", " +
                              std::to_string(d.y) + ") channel " + "ARGB"[d.channel];
    std::printf("%s: %s: %lld values differ, the largest by %.9g%s at %s\n", scene.name.c_str(),
                accepted ? "within the accepted difference" : "FAILED",
                static_cast<long long>(d.valuesDiffering), d.largest, Unit(frame.depth),
                where.c_str());
    Largest& l = largest[frame.depth == 8 ? 0 : frame.depth == 16 ? 1 : 2];
    if (d.largest > l.value) l = {d.largest, where};
    if (!accepted) ++failed;
  }
  if (!options.compare.empty()) {
    std::printf("scene frames: %d of %zu bit-identical with the reference", identical, scenes.size());
    const int depths[3] = {8, 16, 32};
    for (int i = 0; i < 3; ++i) {
      std::printf("; largest difference at %d bits: %.9g%s%s%s", depths[i], largest[i].value,
                  Unit(depths[i]), largest[i].where.empty() ? "" : " at ", largest[i].where.c_str());
    }
    std::printf("\n");
  } else {
    std::printf("scene frames: %zu rendered, %d failed\n", scenes.size(), failed);
  }
  std::printf("%s\n", failed ? "FAILED" : "passed");
  std::fflush(stdout);
  return std::min(failed, 255);
}
