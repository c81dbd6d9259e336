// Damaged and unusual input files through the whole velund render: each one
// either renders (exit 0, an output of the UV pass's size) or fails with a
// one-line error and a nonzero exit, leaving no file behind. None may crash
// or hang (the test's time limit).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/ImageFile.h"

namespace fs = std::filesystem;

namespace {

// The code starts at -1, so a result that was never filled in does not look like a successful
// exit.
struct Outcome {
  int code = -1;
  std::string err;
};

// Rewinds first, because the writer leaves the position at the end of the file. It also closes the
// file, so the handle must not be used again. The int keeps a 0xFF byte distinct from EOF.
std::string Drain(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(f);
  return text;
}

// Calls the command in this process, so a crash in it ends the test program too. Normal output and
// errors go to separate temporary files, which keeps the check on the error text free of other
// output. The extra options follow the fixed ones.
Outcome Render(const std::string& uv, const std::string& texture, const std::string& out,
               const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"render", "--uv", uv, "--texture", texture, "-o", out,
                                   "--quiet", "--threads", "2", "--module", VELUND_MODULE_PATH};
  args.insert(args.end(), extra.begin(), extra.end());
  std::FILE* o = std::tmpfile();
  std::FILE* e = std::tmpfile();
  Outcome r;
  r.code = RunVelund(args, o, e);
  (void)Drain(o);
  r.err = Drain(e);
  return r;
}

std::vector<char> Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// An empty vector still creates the file, with length zero, which the zero-length cases rely on.
void WriteBytes(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A UV pass in auxiliary channels, every pixel the same U, V and coverage.
void WriteUvExr(const std::string& path, int width, int height, float u, float v, float mask) {
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  // U, V and coverage go into uv.R, uv.G and uv.B. Each plane needs width * height samples.
  WriteExrPlanes(path, width, height,
                 {{"uv.R", SampleFormat::Float, std::vector<float>(n, u)},
                  {"uv.G", SampleFormat::Float, std::vector<float>(n, v)},
                  {"uv.B", SampleFormat::Float, std::vector<float>(n, mask)}});
}

// An opaque 8-bit grey texture.
void WriteTexture(const std::string& path, int width, int height) {
  EncodedImage image;
  image.width = width;
  image.height = height;
  image.format = SampleFormat::UInt8;
  image.data.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 200);
  // Samples are interleaved four to a pixel, so every fourth byte from index 3 is alpha. Full
  // alpha lets the test blame any loss of coverage on the render and not on the texture.
  for (size_t i = 3; i < image.data.size(); i += 4) image.data[i] = 255;
  WriteImageFile(path, image);
}

// A private temporary folder that lives as long as the object. Its destructor also runs when an
// ASSERT leaves the test early, so the inputs are removed then too.
struct Folder {
  fs::path path;
  Folder() {
    // mkdtemp overwrites the X characters with the name it picked, so this must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/velund-badfiles-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~Folder() {
    // The error_code overload reports a failed removal here instead of throwing from the
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  // Counts regular files directly in the folder; subfolders are neither counted nor searched.
  size_t Count() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(path)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
};

}  // namespace

TEST(BadFiles, RenderOrFailWithOneLine) {
  Folder dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  // The good files the damaged ones are made from.
  const std::string uv = dir / "uv.exr";
  WriteUvExr(uv, 8, 4, 0.5f, 0.5f, 1.0f);
  const std::string texture = dir / "tex.png";
  WriteTexture(texture, 8, 8);
  const std::vector<char> uvBytes = Bytes(uv);
  const std::vector<char> texBytes = Bytes(texture);

  const std::string empty = dir / "empty.exr";
  WriteBytes(empty, {});
  const std::string emptyPng = dir / "empty.png";
  WriteBytes(emptyPng, {});
  const std::string halfExr = dir / "half.exr";
  // Cutting a valid file in half keeps its beginning, so the reader gets further than it does with
  // an empty file.
  WriteBytes(halfExr, std::vector<char>(uvBytes.begin(), uvBytes.begin() + static_cast<long>(uvBytes.size() / 2)));
  const std::string halfPng = dir / "half.png";
  WriteBytes(halfPng, std::vector<char>(texBytes.begin(), texBytes.begin() + static_cast<long>(texBytes.size() / 2)));
  const std::string pngAsExr = dir / "png-named.exr";
  WriteBytes(pngAsExr, texBytes);
  const std::string exrAsPng = dir / "exr-named.png";
  WriteBytes(exrAsPng, uvBytes);
  const std::string tiny = dir / "tiny.exr";
  WriteUvExr(tiny, 1, 1, 0.5f, 0.5f, 1.0f);
  const std::string tinyTexture = dir / "tiny.png";
  WriteTexture(tinyTexture, 1, 1);
  const std::string wide = dir / "wide.exr";
  WriteUvExr(wide, 100000, 1, 0.25f, 0.75f, 1.0f);
  const std::string noRgb = dir / "y-only.exr";
  // The 32 samples are the 8 * 4 pixels of the plane.
  WriteExrPlanes(noRgb, 8, 4, {{"Y", SampleFormat::Half, std::vector<float>(32, 0.5f)}});
  const std::string nanUv = dir / "nan.exr";
  WriteUvExr(nanUv, 8, 4, nan, nan, nan);
  const std::string infUv = dir / "inf.exr";
  WriteUvExr(infUv, 8, 4, inf, -inf, inf);
  const std::string bigTexture = dir / "big.png";
  WriteTexture(bigTexture, 2048, 2048);

  struct Case {
    const char* name;
    std::string uv;
    std::string texture;
    std::vector<std::string> options;
    int width;  // of the output when it renders; 0: must fail
    bool transparent;  // a render must give no coverage
  };
  const std::vector<std::string> pixels = {"--uv-source", "pixels"};
  const Case cases[] = {
      {"zero-length EXR UV pass", empty, texture, {}, 0, false},
      {"zero-length PNG texture", uv, emptyPng, {}, 0, false},
      {"truncated EXR UV pass", halfExr, texture, {}, 0, false},
      {"truncated PNG texture", uv, halfPng, {}, 0, false},
      {"PNG bytes named .exr (texture)", uv, pngAsExr, {}, 8, false},
      {"EXR bytes named .png (UV pass)", exrAsPng, texture, {}, 8, false},
      {"1 x 1 UV pass and texture", tiny, tinyTexture, {}, 1, false},
      // Wider than any host layer: refused up front.
      {"100000 x 1 UV pass", wide, texture, {}, 0, false},
      {"EXR without R, G, B or uv.* channels", noRgb, texture, {}, 8, true},
      {"EXR without R, G, B as layer pixels", noRgb, texture, pixels, 8, true},
      {"NaN-filled UV pass", nanUv, texture, {}, 8, true},
      {"infinity-filled UV pass", infUv, texture, {}, 8, true},
      {"texture much larger than the frame, mipmapped", uv, bigTexture, {"--filter", "mipmap"}, 8, false},
  };
  // Taken once all inputs exist and before the first render, so any rise in the count is a file
  // that a render left.
  const size_t before = dir.Count();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / "out.exr";
    const Outcome r = Render(c.uv, c.texture, out, c.options);
    if (c.width == 0) {
      EXPECT_NE(r.code, 0);
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(r.err.rfind("velund: ", 0), 0u) << r.err;
      // The first newline must be the last character. For empty text both sides would be npos and
      // agree, so it is the prefix check above that rejects a silent failure.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
      EXPECT_EQ(dir.Count(), before) << "a file was left behind";
      continue;
    }
    // Stops here on failure, since there may be no output to load.
    ASSERT_EQ(r.code, 0) << r.err;
    const ImageData image = LoadImageFile(out);
    EXPECT_EQ(image.width, c.width);
    // The inputs that render are all 8 x 4 except the 1 x 1 pair, so the width alone tells the
    // height.
    EXPECT_EQ(image.height, c.width == 1 ? 1 : 4);
    // Plane 3 is alpha. The assertions stop at the first wrong pixel, and a NaN fails either of
    // them.
    if (c.transparent) {
      for (float a : image.rgba[3]) ASSERT_EQ(a, 0.0f);
    } else {
      // Full coverage on an opaque texture: every pixel is shaded.
      for (float a : image.rgba[3]) ASSERT_GT(a, 0.99f);
    }
    // The next case writes to the same name, so a leftover would upset its file count and could
    // pass for its output.
    fs::remove(out);
    EXPECT_EQ(dir.Count(), before) << "a file was left behind";
  }
}
