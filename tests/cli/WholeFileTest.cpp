/*
 * Checks that writing an image file either succeeds whole or changes nothing, and that temporaries
 * left by dead processes are cleaned up. The first test writes generated noise through a simulated
 * disk whose faults are reset for each case, then compares folder listings and decoded pixels
 * taken before and after. The second plants files under hand-built temporary names around the pid
 * of a child that has already exited, runs the cleanup, and compares what was removed and what
 * remains.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cli/ImageFile.h"
#include "cli/WholeFile.h"
#include "tests/cli/CliRun.h"
#include "tests/cli/FaultyWrites.h"

namespace {

using clitest::FaultyDisk;
using clitest::TempDir;

// The seed is fixed, so equal arguments give equal bytes. The buffer holds four channels per
// pixel: size 24 in UInt16 needs 24 * 24 * 4 * 2 = 4608 bytes.
EncodedImage Noise(int size, SampleFormat format) {
  EncodedImage e;
  e.width = size;
  e.height = size;
  e.format = format;
  const std::size_t bytes = format == SampleFormat::Float ? 4 : format == SampleFormat::UInt16 ? 2 : 1;
  e.data.resize(static_cast<std::size_t>(size) * size * 4 * bytes);
  unsigned state = 12345;
  for (std::size_t i = 0; i < e.data.size(); ++i) {
    state = state * 1103515245u + 12345u;
    // The top byte is used because the low bits of this kind of generator repeat after short
    // periods.
    e.data[i] = static_cast<unsigned char>(state >> 24);
  }
  if (format == SampleFormat::Float) {  // finite values only
    for (std::size_t i = 0; i < e.data.size() / 4; ++i) {
      // Random bit patterns could be NaN, which never compares equal to itself and would break the
      // pixel comparisons. One byte per float gives 0 to 1 instead: 51 becomes 0.2.
      const float f = static_cast<float>(e.data[i * 4]) / 255.0f;
      std::memcpy(&e.data[i * 4], &f, 4);
    }
  }
  return e;
}

std::set<std::string> Listing(const TempDir& dir) {
  const std::vector<std::string> files = dir.Files();
  return {files.begin(), files.end()};
}

// Every format, every way a disk can fail: the write throws one line naming
// the file and the system's reason, and the folder holds what it held before.
TEST(WholeFile, FailedOrShortWritesLeaveNoFileInAnyFormat) {
  struct Fault {
    const char* name;
    long long budget;  // bytes the disk takes before failing
    int writeError, fsyncError, closeError;
    bool zeroWrites;
    const char* reason;
  };
  // A budget of 1 << 30 is far more than these images need, so those rows reach the later fault
  // and not the write error. A write that takes nothing reports no error code, hence the expected
  // text "short write".
  const Fault faults[] = {
      {"disk full at once", 0, ENOSPC, 0, 0, false, "No space left on device"},
      {"disk full part way", 100, ENOSPC, 0, 0, false, "No space left on device"},
      {"I/O error part way", 50, EIO, 0, 0, false, "Input/output error"},
      {"writes that take nothing", 1 << 30, ENOSPC, 0, 0, true, "short write"},
      {"full disk found at fsync", 1 << 30, ENOSPC, ENOSPC, 0, false, "No space left on device"},
      {"quota found at close", 1 << 30, ENOSPC, 0, EDQUOT, false, "Disk quota exceeded"},
  };
  struct Target {
    const char* name;
    SampleFormat format;
  };
  const Target targets[] = {{"out.exr", SampleFormat::Float},  {"out.png", SampleFormat::UInt8},
                            {"out.png", SampleFormat::UInt16}, {"out.tif", SampleFormat::UInt16},
                            {"out.tif", SampleFormat::Float}};
  TempDir dir;
  for (const Target& t : targets) {
    const std::string path = dir / t.name;
    const std::string keep = dir / (std::string("keep-") + t.name);
    const EncodedImage image = Noise(24, t.format);
    WriteImageFile(keep, image);
    const ImageData before = LoadImageFile(keep);
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(t.name) + " " + SampleFormatName(t.format) + ": " + f.name);
      // Taken anew for each fault, so a leftover file is blamed on the fault that caused it.
      const std::set<std::string> listing = Listing(dir);
      {
        FaultyDisk disk(f.budget, f.writeError);
        // These settings are static, so every row assigns all three, zeros included, and none
        // carries over from the row before.
        FaultyDisk::fsyncError = f.fsyncError;
        FaultyDisk::closeError = f.closeError;
        FaultyDisk::zeroWrites = f.zeroWrites;
        // The first target does not exist yet and the second does, covering both creation and
        // replacement.
        for (const std::string& target : {path, keep}) {
          try {
            WriteImageFile(target, image);
            ADD_FAILURE() << "written: " << target;
          } catch (const std::runtime_error& e) {
            const std::string message = e.what();
            // Position 0 means the message starts with this text.
            EXPECT_EQ(message.find("cannot write '" + target + "': "), 0u) << message;
            EXPECT_NE(message.find(f.reason), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
          }
        }
      }
      EXPECT_EQ(Listing(dir), listing);
      EXPECT_EQ(LoadImageFile(keep).rgba, before.rgba);  // the earlier file is untouched
    }
    // With room on the disk the same image is written through short writes whole.
    {
      FaultyDisk roomy(1 << 30);
      WriteImageFile(path, image);
    }
    EXPECT_EQ(LoadImageFile(path).rgba, before.rgba);
    // Two targets share the name out.png; without this removal the second would no longer test
    // creating a new file.
    std::filesystem::remove(path);
    std::filesystem::remove(keep);
  }
}

TEST(WholeFile, StaleTemporariesOfThisHostWhoseProcessIsGoneAreRemoved) {
  TempDir dir;
  const pid_t gone = ::fork();
  // Leaves the child at once, without running the test program's exit handlers or flushing its
  // copied output buffers.
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  // An exited child keeps its pid until it is waited for, so without this it could still look
  // alive.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string host = TemporaryHostName();
  const std::string self = std::to_string(::getpid());
  const std::string dead = std::to_string(gone);

  // This process's own name for a file carries the host and the pid.
  const std::string own = TemporaryPathFor(dir / "c.1001.exr", 3);
  EXPECT_EQ(own, dir / (".c.1001.exr." + host + "-" + self + "-3.tmp"));

  // Kept in sorted order, because the result is sorted and compared as a vector.
  const std::vector<std::string> removed = {
      ".c.1001.exr." + host + "-" + dead + "-0.tmp",
      ".c.1002.png." + host + "-" + dead + "-17.tmp",
  };
  const std::vector<std::string> kept = {
      ".c.1001.exr." + host + "-" + self + "-0.tmp",           // a live process (this one)
      ".c.1001.exr.other-" + host + "-" + dead + "-0.tmp",     // another host whose name ends like ours
      ".c.1001.exr.elsewhere-" + dead + "-0.tmp",              // another host
      "." + host + "-" + dead + "-0.tmp",                      // no target name
      ".c.1001.exr." + host + "-" + dead + "-x.tmp",           // not our form
      "c.1001.exr." + host + "-" + dead + "-0.tmp",            // not hidden
      "notes.tmp",
      "c.1001.exr",
  };
  for (const auto* names : {&removed, &kept}) {
    for (const std::string& name : *names) std::ofstream(dir / name) << "x";
  }
  std::filesystem::create_directory(dir / (".d.exr." + host + "-" + dead + "-1.tmp"));  // a folder: kept

  std::vector<std::string> got = RemoveStaleTemporaries(dir.path.string());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, removed);
  std::set<std::string> expected(kept.begin(), kept.end());
  // The listing includes folders, so the kept one is expected too.
  expected.insert(".d.exr." + host + "-" + dead + "-1.tmp");
  EXPECT_EQ(Listing(dir), expected);
}

}  // namespace
