// `velund demo`: the demo scene rendered through the effect in every output
// mode and with every filter, without any input file.
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cli/DemoScene.h"
#include "cli/EffectOptions.h"
#include "cli/EffectRun.h"
#include "cli/ImageFile.h"
#include "cli/Interrupt.h"
#include "cli/ModulePath.h"
#include "cli/ParallelRows.h"
#include "cli/RenderCommand.h"
#include "cli/Text.h"

namespace {

// One render of the demo: `name` is the stem of its output files, the other two are the values
// given to --output and --filter.
struct DemoRender {
  const char* name;
  const char* output;
  const char* filter;
};

// The mapped output comes once with each of three filters, the other outputs once each with
// bilinear: six renders, and as each is written as EXR and PNG, twelve files.
constexpr DemoRender DemoRenders[] = {
    {"mapped-nearest", "mapped", "nearest"}, {"mapped-bilinear", "mapped", "bilinear"},
    {"mapped-mipmap", "mapped", "mipmap"},   {"clean-uv", "clean-uv", "bilinear"},
    {"diag-uv", "diag-uv", "bilinear"},      {"diag-mask", "diag-mask", "bilinear"},
};

// Measured on the steady clock, so a change of the system time during the demo cannot distort the
// figures.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The lookup's result is dereferenced at once, so `option` must be a name that FindEffectOption
// knows; the calls here pass fixed names.
void Set(SimHost& host, const char* option, const char* value) {
  ApplyEffectOption(host, *FindEffectOption(option), value);
}

}  // namespace

// Runs in a fixed order: parse, create the directory, open the effect, write the scene's inputs,
// then render each entry of the table. Bad arguments are therefore reported before anything is
// created on disk.
int RunDemoCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  std::string dir = "demo-out";
  std::string modulePath;
  int threads = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "--out" && a != "--module" && a != "--threads") {
      throw std::invalid_argument(Concat("demo: unknown option '", a, "'"));
    }
    if (i + 1 >= args.size()) throw std::invalid_argument(Concat(a, a == "--out" ? " needs a directory" : " needs a value"));
    const std::string& v = args[++i];
    if (a == "--out") {
      dir = v;
    } else if (a == "--module") {
      modulePath = v;
    } else {
      const long long n = ParseWholeNumber(a, v);
      // Checked as long long before the cast to int, so a huge number cannot wrap into the range.
      // The user cannot pass 0: it remains the mark for no --threads given.
      if (n < 1 || n > 4096) throw std::invalid_argument(Concat(a, " '", v, "': out of range 1 .. 4096"));
      threads = static_cast<int>(n);
    }
  }
  std::error_code ec;
  // A directory that already exists is no error here. A real failure is thrown as
  // std::runtime_error, so it ends in the failure code and not the usage one.
  std::filesystem::create_directories(dir, ec);
  if (ec) throw std::runtime_error(Concat("cannot create directory '", dir, "': ", ec.message()));
  const std::filesystem::path folder(dir);

  const auto start = std::chrono::steady_clock::now();
  SetToolThreads(threads);
  std::unique_ptr<SimHost> host = OpenEffect(modulePath.empty() ? DefaultModulePath() : modulePath, threads);
  const DemoScene scene = MakeDemoScene();
  const ImageData uv = DemoUvImage(scene);
  const ImageData texture = DemoTextureImage(scene);
  std::vector<std::string> written;
  // The inputs too, so that `velund render` can be tried on them.
  written.push_back((folder / "demo-uv.exr").string());
  // Written from the auxiliary planes of the UV image, not from its pixel planes.
  WriteExrPlanes(written.back(), scene.width, scene.height, uv.aux);
  written.push_back((folder / "demo-texture.png").string());
  {
    std::vector<float> argb(static_cast<std::size_t>(scene.textureSize) * static_cast<std::size_t>(scene.textureSize) * 4);
    for (std::size_t i = 0; i < argb.size() / 4; ++i) {
      // Gathers four separate planes into interleaved pixels with alpha first: pixel i has A at i
      // * 4 and R, G, B in the three floats after it, whereas the planes are in the order R, G, B,
      // A.
      argb[i * 4] = texture.rgba[3][i];
      for (std::size_t k = 0; k < 3; ++k) argb[i * 4 + 1 + k] = texture.rgba[k][i];
    }
    // The row length is in bytes: four floats of four bytes make 16 a pixel, so a texture 512 wide
    // would have rows of 8192 bytes.
    const WorldView world{argb.data(), scene.textureSize, scene.textureSize,
                          static_cast<std::ptrdiff_t>(scene.textureSize) * 16, RenderDepth::Float32};
    WriteImageFile(written.back(), EncodeWorld(world, FileKind::Png, ExrAlpha::Straight));
  }
  const double sceneSeconds = SecondsSince(start);

  constexpr RenderDepth depth = RenderDepth::Float32;
  // The host's depth and both layers below come from the same constant, so they agree. The UV pass
  // goes in as data and the texture as colour.
  host->settings.bitDepth = static_cast<A_short>(depth);
  SetInputLayer(*host, MakeHostLayer(uv, depth, LayerRole::Data));
  SetTextureLayer(*host, MakeHostLayer(texture, depth, LayerRole::Colour));

  // Lives until the function returns, so it spans the whole render loop.
  InterruptScope interrupt(host->cancel);
  const auto renderStart = std::chrono::steady_clock::now();
  int renders = 0;
  for (const DemoRender& r : DemoRenders) {
    // The host keeps its settings from one render to the next, so both options are set on every
    // turn; otherwise an entry would inherit the one before it.
    Set(*host, "--output", r.output);
    Set(*host, "--filter", r.filter);
    const std::string exr = (folder / Concat(r.name, ".exr")).string();
    const std::string png = (folder / Concat(r.name, ".png")).string();
    SimFrameResult result;
    // Writes the EXR and also hands back the frame, so the PNG below comes from the same render.
    // When cancelled, the function leaves before any path is printed.
    if (RenderFrameToFile(*host, FrameRender{}, exr, &result) == FrameOutcome::Cancelled) {
      std::fprintf(err, "velund: demo cancelled by %s\n", InterruptSignalName());
      return InterruptExitCode();
    }
    WriteFrame(result, png, ExrAlpha::Straight);
    ++renders;
    written.push_back(exr);
    written.push_back(png);
  }
  const double renderSeconds = SecondsSince(renderStart);
  for (const std::string& path : written) std::fprintf(out, "%s\n", path.c_str());
  // The time of each render includes writing its two files, as the clock runs over the whole loop:
  // 3 s for six renders prints as 500.0 ms each. A cancelled run has returned by now, so `renders`
  // is the full count and never 0.
  std::fprintf(out,
               "velund demo: %d renders of %d x %d through the effect in %.2f s (%.1f ms each, %d threads); scene and "
               "module %.2f s\n",
               renders, scene.width, scene.height, renderSeconds, 1000.0 * renderSeconds / renders, ThreadCount(*host),
               sceneSeconds);
  return 0;
}
