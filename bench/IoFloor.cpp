// The least any tool can do for one frame with the formats' own library:
// start, decode both inputs (every channel, as float, on every core) and
// encode the frame velund writes for them, written as velund writes it
// (encoded in memory, then a temporary file beside the target, fsync, rename),
// with no effect at all. scripts/bench-process.sh times it as a whole process
// beside `velund render` and oiiotool, so velund's wall time can be read
// against what decoding and encoding alone cost.
//
// Usage: velund_bench_io_floor UV TEXTURE PIXELS.raw OUT.exr
//        velund_bench_io_floor --pixels FRAME.exr PIXELS.raw
// The second form, run once before timing, keeps the float RGBA pixels of a
// frame velund wrote (its R, G, B, A over its data window) for the first.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfThreading.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace {

class MemoryOStream final : public Imf::OStream {
 public:
  explicit MemoryOStream(std::vector<char>& bytes) : Imf::OStream("memory"), bytes_(bytes) {}
  void write(const char c[], int n) override {
    const std::size_t end = position_ + static_cast<std::size_t>(n);
    if (end > bytes_.size()) bytes_.resize(end);
    std::memcpy(bytes_.data() + position_, c, static_cast<std::size_t>(n));
    position_ = end;
  }
  uint64_t tellp() override { return position_; }
  void seekp(uint64_t pos) override { position_ = static_cast<std::size_t>(pos); }

 private:
  std::vector<char>& bytes_;
  std::size_t position_ = 0;
};

std::size_t PixelsOf(const Imath::Box2i& w) {
  return static_cast<std::size_t>(w.max.x - w.min.x + 1) * static_cast<std::size_t>(w.max.y - w.min.y + 1);
}

// Every channel of PATH's data window as float, interleaved.
std::vector<float> DecodeAll(const std::string& path, Imf::Header& header, const std::vector<std::string>& only = {}) {
  Imf::InputFile in(path.c_str(), Imf::globalThreadCount());
  header = in.header();
  const Imath::Box2i window = header.dataWindow();
  std::vector<std::string> names = only;
  if (names.empty()) {
    for (auto it = header.channels().begin(); it != header.channels().end(); ++it) names.push_back(it.name());
  }
  std::vector<float> pixels(PixelsOf(window) * names.size());
  const std::size_t width = static_cast<std::size_t>(window.max.x - window.min.x + 1);
  Imf::FrameBuffer frame;
  for (std::size_t c = 0; c < names.size(); ++c) {
    frame.insert(names[c], Imf::Slice::Make(Imf::FLOAT, pixels.data() + c, window, names.size() * 4,
                                            names.size() * 4 * width));
  }
  in.setFrameBuffer(frame);
  in.readPixels(window.min.y, window.max.y);
  return pixels;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int Run(int argc, char** argv) {
  // The cores this process may run on, as velund counts them (taskset).
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus)
                                                                   : static_cast<int>(std::thread::hardware_concurrency());
  Imf::setGlobalThreadCount(std::max(cores, 1));
  if (argc == 4 && std::string(argv[1]) == "--pixels") {
    Imf::Header header;
    const std::vector<float> rgba = DecodeAll(argv[2], header, {"R", "G", "B", "A"});
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f || std::fwrite(rgba.data(), 4, rgba.size(), f) != rgba.size() || std::fclose(f) != 0) return 1;
    return 0;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: velund_bench_io_floor UV TEXTURE PIXELS.raw OUT.exr\n"
                         "       velund_bench_io_floor --pixels FRAME.exr PIXELS.raw\n");
    return 2;
  }
  Imf::Header uvHeader, texHeader;
  const std::vector<float> uv = DecodeAll(argv[1], uvHeader);
  const std::vector<float> tex = DecodeAll(argv[2], texHeader);
  const Imath::Box2i window = uvHeader.dataWindow();
  std::vector<float> frame(PixelsOf(window) * 4);
  std::FILE* f = std::fopen(argv[3], "rb");
  if (!f || std::fread(frame.data(), 4, frame.size(), f) != frame.size()) {
    std::fprintf(stderr, "velund_bench_io_floor: %s does not hold the UV pass's size of float RGBA\n", argv[3]);
    return 1;
  }
  std::fclose(f);

  Imf::Header header(uvHeader.displayWindow(), window, 1.0f, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                     Imf::ZIP_COMPRESSION);
  Imf::FrameBuffer buffer;
  const std::size_t width = static_cast<std::size_t>(window.max.x - window.min.x + 1);
  for (int c = 0; c < 4; ++c) {
    const char name[2] = {"RGBA"[c], 0};
    header.channels().insert(name, Imf::Channel(Imf::FLOAT));
    buffer.insert(name, Imf::Slice::Make(Imf::FLOAT, frame.data() + c, window, 16, 16 * width));
  }
  std::vector<char> bytes;
  bytes.reserve(frame.size() * 4 + (1u << 16));
  {
    MemoryOStream stream(bytes);
    Imf::OutputFile out(stream, header, Imf::globalThreadCount());
    out.setFrameBuffer(buffer);
    out.writePixels(static_cast<int>(window.max.y - window.min.y + 1));
  }
  const std::string target = argv[4];
  const std::string temporary = target + ".floor.tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool ok = fd >= 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  if (fd >= 0 && ::close(fd) != 0) return 1;
  if (!ok || std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::remove(temporary.c_str());
    std::fprintf(stderr, "velund_bench_io_floor: %s: cannot write\n", argv[4]);
    return 1;
  }
  (void)tex;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velund_bench_io_floor: %s\n", e.what());
    return 1;
  }
}
