#include "cli/Commands.h"

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "cli/DemoScene.h"
#include "cli/ImageFile.h"
#include "cli/PixelConversion.h"
#include "cli/Text.h"

namespace {

const char* const Usage =
    "usage: velund <command> [options]\n"
    "\n"
    "commands:\n"
    "  render --uv FILE --texture FILE [--glare FILE] -o OUT [options]\n"
    "                    apply the effect to image files\n"
    "  demo [--out DIR]  generate the demo scene into DIR (default demo-out)\n"
    "  info FILE         size, channels and data types of an image\n"
    "  params            the effect's parameters as the module declares them\n"
    "  --help            this text\n";

int NotAvailable(const std::string& command, std::FILE* err) {
  std::fprintf(err, "velund %s: not available yet\n", command.c_str());
  return ExitFailure;
}

int Info(const std::vector<std::string>& args, std::FILE* out) {
  if (args.size() != 2) throw std::invalid_argument("info takes exactly one FILE");
  const ImageData image = LoadImageFile(args[1]);
  std::fputs(DescribeImage(image).c_str(), out);
  return ExitOk;
}

// Writes four float planes as an image, straight, through the world encoder.
void WritePlanes(const std::string& path, int width, int height, const std::array<const std::vector<float>*, 4>& rgba) {
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<float> argb(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    argb[i * 4 + 0] = (*rgba[3])[i];
    argb[i * 4 + 1] = (*rgba[0])[i];
    argb[i * 4 + 2] = (*rgba[1])[i];
    argb[i * 4 + 3] = (*rgba[2])[i];
  }
  const WorldView world{argb.data(), width, height, static_cast<std::ptrdiff_t>(width) * 16, RenderDepth::Float32};
  WriteImageFile(path, EncodeWorld(world, OutputKindForPath(path), ExrAlpha::Straight));
}

int Demo(const std::vector<std::string>& args, std::FILE* out) {
  std::string dir = "demo-out";
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--out") {
      if (i + 1 >= args.size()) throw std::invalid_argument("--out needs a directory");
      dir = args[++i];
    } else {
      throw std::invalid_argument(Concat("demo: unknown option '", args[i], "'"));
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw std::runtime_error(Concat("cannot create directory '", dir, "': ", ec.message()));

  const auto start = std::chrono::steady_clock::now();
  const DemoScene scene = MakeDemoScene();
  const std::string uvPath = (std::filesystem::path(dir) / "demo-uv.exr").string();
  const std::string texturePath = (std::filesystem::path(dir) / "demo-texture.png").string();
  WriteExrPlanes(uvPath, scene.width, scene.height, DemoUvImage(scene).aux);
  WritePlanes(texturePath, scene.textureSize, scene.textureSize,
              {&scene.texture[0], &scene.texture[1], &scene.texture[2], &scene.texture[3]});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(out, "%s\n%s\n", uvPath.c_str(), texturePath.c_str());
  std::fprintf(out,
               "velund demo: scene %d x %d and texture %d x %d written in %.2f s; rendering through the effect is not "
               "available yet\n",
               scene.width, scene.height, scene.textureSize, scene.textureSize, seconds);
  return ExitOk;
}

}  // namespace

std::string DescribeImage(const ImageData& image) {
  std::string text;
  char line[512];
  std::snprintf(line, sizeof line, "%s: %s (%s), %d x %d\n", image.path.c_str(), FileKindName(image.kind),
                image.formatName.c_str(), image.width, image.height);
  text += line;
  std::snprintf(line, sizeof line, "channels (%zu):\n", image.channels.size());
  text += line;
  for (const ChannelInfo& c : image.channels) {
    std::snprintf(line, sizeof line, "  %-24s %s\n", c.name.empty() ? "(unnamed)" : c.name.c_str(), c.typeName.c_str());
    text += line;
  }
  static const char* const roles[4] = {"R", "G", "B", "A"};
  text += "pixels:";
  for (std::size_t k = 0; k < 4; ++k) {
    const int c = image.rgbaSource[k];
    if (c >= 0 && static_cast<std::size_t>(c) < image.channels.size()) {
      text += Concat(" ", roles[k], " <- ", image.channels[static_cast<std::size_t>(c)].name);
    } else {
      text += Concat(" ", roles[k], k == 3 ? " = 1" : " = 0");
    }
    text += k < 3 ? "," : "";
  }
  text += image.rgbaSource[3] >= 0 ? (image.alphaAssociated ? " (premultiplied)\n" : " (straight)\n") : "\n";
  if (image.kind == FileKind::Exr) {
    std::snprintf(line, sizeof line, "auxiliary channels: %zu\n", image.aux.size());
  } else {
    std::snprintf(line, sizeof line, "auxiliary channels: none (%s files give pixels only)\n",
                  FileKindName(image.kind));
  }
  text += line;
  return text;
}

int RunVelund(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.empty()) {
    std::fputs(Usage, err);
    return ExitUsage;
  }
  const std::string& command = args[0];
  try {
    if (command == "--help" || command == "-h" || command == "help") {
      std::fputs(Usage, out);
      return ExitOk;
    }
    if (command == "render" || command == "params") return NotAvailable(command, err);
    if (command == "info") return Info(args, out);
    if (command == "demo") return Demo(args, out);
    throw std::invalid_argument(Concat("unknown command '", command, "' (see velund --help)"));
  } catch (const std::invalid_argument& e) {
    std::fprintf(err, "velund: %s\n", e.what());
    return ExitUsage;
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "velund: out of memory\n");
    return ExitFailure;
  } catch (const std::exception& e) {
    std::fprintf(err, "velund: %s\n", e.what());
    return ExitFailure;
  }
}
