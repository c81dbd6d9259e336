// The velund command with a stage that never returns, standing in for an
// image library that hangs (a decoder looping on a damaged file, a write to a
// dead network mount). The first argument picks the stage; the rest are
// velund's arguments.
//
//   velund_stuck read  ARGS...   a file starting "VELUND-STUCK" opens with a
//                                decoder whose open never returns
//   velund_stuck write ARGS...   every output file's write stops half way
//                                and never returns, its temporary file left
//                                partly written
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/ProcessMemory.h"
#include "cli/WholeFile.h"
#include "cli/formats/FormatReader.h"

namespace {

// Says where it stopped (for the test to send its signal then) and stays there.
[[noreturn]] void Hang(const char* line) {
  (void)::write(STDERR_FILENO, line, std::strlen(line));
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

constexpr char Magic[] = "VELUND-STUCK";

class StuckInput final : public OIIO::ImageInput {
 public:
  const char* format_name() const override { return "velundstuck"; }
  bool valid_file(const std::string& filename) const override {
    char head[sizeof Magic - 1] = {};
    std::FILE* f = std::fopen(filename.c_str(), "rb");
    if (!f) return false;
    const bool ours = std::fread(head, 1, sizeof head, f) == sizeof head && std::memcmp(head, Magic, sizeof head) == 0;
    std::fclose(f);
    return ours;
  }
  bool open(const std::string& name, OIIO::ImageSpec&) override {
    if (!valid_file(name)) return false;
    Hang("velund_stuck: stuck in a decoder\n");
  }
  bool close() override { return true; }
  bool read_native_scanline(int, int, int, int, void*) override { return false; }
};

OIIO::ImageInput* CreateStuckInput() { return new StuckInput; }

ssize_t HalfThenHang(int fd, const void* data, std::size_t size) {
  if (size > 1) {
    const ssize_t n = ::write(fd, data, size / 2);
    if (n > 0) (void)::fsync(fd);
  }
  Hang("velund_stuck: stuck in a write\n");
}

const FileWriteCalls StuckWrites{HalfThenHang, ::fsync, ::close};

}  // namespace

int main(int argc, char** argv) {
  LimitAllocatorArenas();
  IgnoreBrokenPipes();
  if (argc < 2) return 2;
  const std::string stage = argv[1];
  if (stage == "read") {
    static const char* extensions[] = {"stuck", nullptr};
    static const char* none[] = {nullptr};
    OIIO::declare_imageio_format("velundstuck", CreateStuckInput, extensions, nullptr, none, "1");
    AddFormatByMagicForTesting(Magic, "velundstuck");
  } else if (stage == "write") {
    SetFileWriteCallsForTesting(&StuckWrites);
  } else {
    return 2;
  }
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
  return RunVelund(args, stdout, stderr);
}
