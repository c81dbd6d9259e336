#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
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

// This host's temporaries that no writer holds locked are removed, whatever
// process number their name carries: a number says nothing about a writer in
// another PID namespace, a held lock does.
TEST(WholeFile, StaleTemporariesOfThisHostWhoseLockIsFreeAreRemoved) {
  TempDir dir;
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string host = TemporaryHostName();
  const std::string self = std::to_string(::getpid());
  const std::string dead = std::to_string(gone);

  // This process's own name for a file carries the host and the pid.
  const std::string own = TemporaryPathFor(dir / "c.1001.exr", 3);
  EXPECT_EQ(own, dir / (".c.1001.exr." + host + "-" + self + "-3.tmp"));

  const std::vector<std::string> removed = {
      ".c.1001.exr." + host + "-" + dead + "-0.tmp",
      ".c.1002.png." + host + "-" + dead + "-17.tmp",
      ".c.1003.exr." + host + "-" + self + "-0.tmp",  // a live process's number, but nobody holds it
  };
  const std::string held = ".c.1004.exr." + host + "-" + dead + "-0.tmp";  // a writer elsewhere holds it
  const std::vector<std::string> kept = {
      held,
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
  const int holder = ::open((dir / held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

  std::vector<std::string> got = RemoveStaleTemporaries(dir.path.string());
  ::close(holder);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, removed);
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert(".d.exr." + host + "-" + dead + "-1.tmp");
  EXPECT_EQ(Listing(dir), expected);
}

// Two processes: a writer stopped in the middle of its file holds the lock on
// its temporary, so a cleaner leaves it and the file is written whole; a
// writer killed outright leaves it unlocked, and the next cleaner removes it.
TEST(WholeFile, AWritersTemporaryIsLockedUntilItEnds) {
  TempDir dir;
  const auto temporaries = [&] {
    std::vector<std::string> names;
    for (const std::string& name : dir.Files()) {
      if (name[0] == '.') names.push_back(name);
    }
    return names;
  };
  {
    clitest::StalledWriter writer(dir / "a.exr");
    ASSERT_TRUE(writer.Stalled());
    const std::vector<std::string> held = temporaries();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_FALSE(clitest::LockIsFree(dir / held[0]));
    EXPECT_TRUE(RemoveStaleTemporaries(dir.path.string()).empty());
    EXPECT_TRUE(writer.Finish());
    EXPECT_EQ(Listing(dir), std::set<std::string>{"a.exr"});
    EXPECT_EQ(std::filesystem::file_size(dir / "a.exr"), 64u);
  }
  {
    clitest::StalledWriter writer(dir / "b.exr");
    ASSERT_TRUE(writer.Stalled());
    const std::vector<std::string> left = temporaries();
    ASSERT_EQ(left.size(), 1u);
    writer.Kill();
    EXPECT_TRUE(clitest::LockIsFree(dir / left[0]));
    EXPECT_EQ(RemoveStaleTemporaries(dir.path.string()), left);
    EXPECT_EQ(Listing(dir), std::set<std::string>{"a.exr"});
  }
}

// A target name near NAME_MAX still gets a temporary beside it: the name's
// head is kept, the host and the writer whole, and it is found as stale.
TEST(WholeFile, LongTargetNamesGetTemporariesWithinTheNameLimit) {
  TempDir dir;
  const std::string host = TemporaryHostName();
  EXPECT_LE(host.size(), 64u);
  for (const std::size_t length : {std::size_t{200}, std::size_t{244}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    const std::string tail = "." + host + "-" + std::to_string(::getpid()) + "-4294967295.tmp";
    std::string name(length - 4, 'n');
    // A two-byte character where the cut falls keeps its bytes together.
    const std::size_t cut = NAME_MAX - 1 - tail.size();
    if (cut + 1 < name.size()) name.replace(cut - 1, 2, "\xc3\xa9");
    name += ".exr";
    const std::string target = dir / name;
    const std::string temp = std::filesystem::path(TemporaryPathFor(target, 4294967295u)).filename().string();
    EXPECT_LE(temp.size(), static_cast<std::size_t>(NAME_MAX));
    ASSERT_GE(temp.size(), tail.size());
    EXPECT_EQ(temp.substr(temp.size() - tail.size()), tail);
    const std::string head = temp.substr(1, temp.size() - tail.size() - 1);
    EXPECT_EQ(name.compare(0, head.size(), head), 0);
    EXPECT_NE(static_cast<unsigned char>(name[head.size()]) & 0xC0, 0x80);

    const unsigned char bytes[3] = {1, 2, 3};
    ASSERT_NO_THROW(WriteWholeFile(target, bytes));
    EXPECT_EQ(std::filesystem::file_size(target), 3u);
    std::ofstream(std::filesystem::path(dir.path) / temp) << "left by a killed run";
    EXPECT_EQ(RemoveStaleTemporaries(dir.path.string()), std::vector<std::string>{temp});
    std::filesystem::remove(target);
  }
}

}  // namespace
