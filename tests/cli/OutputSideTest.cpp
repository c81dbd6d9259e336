// The render's output side end to end: files written whole on full disks,
// signals, closed pipes, output folders, frames found on disk, dry runs,
// progress, EXR and TIFF sample types, codecs and the header carried over.
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/ImageFile.h"
#include "cli/WholeFile.h"
#include "tests/cli/CliRun.h"
#include "tests/cli/FaultyWrites.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clitest::FaultyDisk;
using clitest::RunResult;
using clitest::TempDir;
using clitest::Velund;

// A UV pass of `size` x `size` pixels with U and V scattered over a noise
// texture (so that outputs hardly compress), full coverage.
struct NoiseFiles {
  TempDir dir;
  std::string uv = dir / "uv.exr";
  std::string texture = dir / "noise.png";

  explicit NoiseFiles(int size = 16) {
    const std::size_t count = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
    std::vector<float> u(count), v(count), one(count, 1.0f);
    unsigned state = 7;
    const auto next = [&state] {
      state = state * 1664525u + 1013904223u;
      return state >> 8;
    };
    for (std::size_t i = 0; i < count; ++i) {
      u[i] = static_cast<float>(next() % 4096) / 4096.0f;
      v[i] = static_cast<float>(next() % 4096) / 4096.0f;
    }
    WriteExrPlanes(uv, size, size,
                   {{"uv.R", SampleFormat::Float, u}, {"uv.G", SampleFormat::Float, v}, {"uv.B", SampleFormat::Float, one}});
    std::vector<unsigned> noise;
    for (int i = 0; i < 64 * 64; ++i) {
      for (int c = 0; c < 3; ++c) noise.push_back(next() % 256);
      noise.push_back(255);
    }
    clitest::WriteIntegerImage(texture, 64, 64, noise, false);
  }

  // uv.<frame>.exr for each frame.
  std::string Sequence(const std::vector<int>& frames) const {
    for (const int f : frames) {
      std::string n = std::to_string(f);
      n.insert(0, n.size() < 4 ? 4 - n.size() : 0, '0');
      fs::copy_file(uv, dir / ("uv." + n + ".exr"));
    }
    return dir / "uv.####.exr";
  }
};

std::vector<std::string> Render(const std::string& uv, const std::string& texture, const std::string& out,
                                std::vector<std::string> extra, bool quiet = true) {
  std::vector<std::string> args = {"render", "--uv", uv, "--texture", texture, "-o", out,
                                   "--filter", "nearest", "--samples", "1", "--threads", "2"};
  if (quiet) args.push_back("--quiet");
  for (const std::string& a : clitest::ModuleArgs()) args.push_back(a);
  for (std::string& a : extra) args.push_back(std::move(a));
  return args;
}

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}


// Every file in the folder decodes whole (nothing cut short is left).
void ExpectAllComplete(const std::string& folder) {
  for (const std::string& name : Listing(folder)) {
    EXPECT_NE(name[0], '.') << "temporary file left: " << name;
    EXPECT_NO_THROW(LoadImageFile(folder + "/" + name)) << name;
  }
}

TEST(OutputSide, AFullDiskFailsTheFramesThatDoNotFitAndSkipExistingRendersThemAgain) {
  NoiseFiles files(96);
  const std::string uv = files.Sequence({1001, 1002, 1003});
  const std::string outDir = files.dir / "out";
  fs::create_directory(outDir);
  const std::string out = outDir + "/c.####.png";
  // Room for one frame and a half.
  const RunResult first = Velund(Render(uv, files.texture, out, {"--frames", "1001-1003", "--depth", "16"}));
  ASSERT_EQ(first.code, 0) << first.err;
  const auto frameBytes = static_cast<long long>(fs::file_size(outDir + "/c.1001.png"));
  for (const int f : {1001, 1002, 1003}) fs::remove(outDir + "/c." + std::to_string(f) + ".png");
  {
    FaultyDisk disk(frameBytes * 3 / 2);
    const RunResult r = Velund(Render(uv, files.texture, out, {"--frames", "1001-1003", "--depth", "16"}));
    EXPECT_EQ(r.code, 1) << r.err;
    for (const int f : {1002, 1003}) {
      const std::string line = "velund: frame " + std::to_string(f) + ": cannot write '" + outDir + "/c." +
                               std::to_string(f) + ".png': No space left on device\n";
      EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find("velund: 2 of 3 frames failed: 1002, 1003\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Listing(outDir), std::vector<std::string>{"c.1001.png"});
  ExpectAllComplete(outDir);

  // A file cut short by something else is no finished frame either.
  {
    const std::string whole = outDir + "/c.1001.png";
    fs::copy_file(whole, outDir + "/c.1002.png");
    fs::resize_file(outDir + "/c.1002.png", static_cast<std::uintmax_t>(frameBytes / 2));
  }
  const RunResult retry =
      Velund(Render(uv, files.texture, out, {"--frames", "1001-1003", "--depth", "16", "--skip-existing"}, false));
  EXPECT_EQ(retry.code, 0) << retry.err;
  EXPECT_NE(retry.err.find("velund: frame 1002: '" + outDir + "/c.1002.png' is incomplete or damaged; rendering it again\n"),
            std::string::npos)
      << retry.err;
  EXPECT_NE(retry.err.find("velund: 2 frames in "), std::string::npos) << retry.err;
  EXPECT_NE(retry.err.find("velund: 1 frame skipped (output exists)"), std::string::npos) << retry.err;
  EXPECT_EQ(Listing(outDir), (std::vector<std::string>{"c.1001.png", "c.1002.png", "c.1003.png"}));
  ExpectAllComplete(outDir);
}

// Progress lines as "frame N begins" / "frame N done" / "summary" (their
// times vary; the ones while a frame runs are left out); every other line as
// it is.
std::vector<std::string> LineOrder(const std::string& err) {
  const std::string head = "velund: ";
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    std::size_t digits = head.size();
    while (line.rfind(head, 0) == 0 && digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    const bool counted = digits > head.size();
    if (counted && line.compare(digits, 8, "% frame ") == 0) {
      const std::size_t paren = line.find(" (", digits);
      const std::string frame = line.substr(digits + 2, paren - digits - 2);
      if (line.find(") done", paren) != std::string::npos) {
        lines.push_back(frame + " done");
      } else if (line.find("): 0/", paren) != std::string::npos) {
        lines.push_back(frame + " begins");
      }  // a line while the frame runs comes when a second has passed: not counted
    } else if (counted && line.compare(digits, 6, " frame") == 0 && line.find(" in ") != std::string::npos) {
      lines.push_back("summary");
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

// A disk whose every flush takes a tenth of a second, so that a frame's file is
// still going to the disk while the next frames are encoded and rendered.
struct SlowDisk {
  static int Fsync(int fd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ::fsync(fd);
  }
  static inline const FileWriteCalls calls{::write, Fsync, ::close};
  SlowDisk() { SetFileWriteCallsForTesting(&calls); }
  ~SlowDisk() { SetFileWriteCallsForTesting(nullptr); }
  SlowDisk(const SlowDisk&) = delete;
  SlowDisk& operator=(const SlowDisk&) = delete;
};

// A sequence reads the next frame and writes the frames before while a frame
// renders; its lines and files are still those of frames made one after
// another: a write that fails (a folder where the file goes) and a read that
// fails (a damaged UV file) fail only their frame, each line comes where that
// frame's turn puts it, and every other frame's file is the one it renders
// alone. So also on a slow disk, where files are still being written while
// the frames after them are encoded.
void ExpectOverlappedFramesApart() {
  NoiseFiles files(24);
  const std::string uv = files.Sequence({1001, 1002, 1003, 1004, 1005});
  {
    std::ofstream damaged(files.dir / "uv.1004.exr", std::ios::binary | std::ios::trunc);
    damaged << "not an image";
  }
  const std::string outDir = files.dir / "out";
  fs::create_directory(outDir);
  fs::create_directory(outDir + "/c.1002.png");
  const RunResult r =
      Velund(Render(uv, files.texture, outDir + "/c.####.png", {"--frames", "1001-1005", "--progress", "plain"}, false));
  EXPECT_EQ(r.code, 1) << r.err;
  const std::vector<std::string> lines = LineOrder(r.err);
  const std::string readFailure = "velund: frame 1004: cannot read '" + (files.dir / "uv.1004.exr") + "': ";
  const std::vector<std::string> expected = {
      "frame 1001 begins", "frame 1001 done",
      "frame 1002 begins", "velund: frame 1002: cannot write '" + outDir + "/c.1002.png': Is a directory",
      "frame 1003 begins", "frame 1003 done",
      readFailure,
      "frame 1005 begins", "frame 1005 done",
      "summary", "velund: 2 of 5 frames failed: 1002, 1004"};
  ASSERT_EQ(lines.size(), expected.size()) << r.err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (expected[i] == readFailure) {
      EXPECT_EQ(lines[i].rfind(readFailure, 0), 0u) << r.err;
    } else {
      EXPECT_EQ(lines[i], expected[i]) << r.err;
    }
  }
  EXPECT_EQ(Listing(outDir), (std::vector<std::string>{"c.1001.png", "c.1002.png", "c.1003.png", "c.1005.png"}));
  EXPECT_TRUE(fs::is_directory(outDir + "/c.1002.png"));
  const auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string alone = files.dir / "alone.png";
  const RunResult single = Velund(Render(files.dir / "uv.1003.exr", files.texture, alone, {}));
  ASSERT_EQ(single.code, 0) << single.err;
  for (const int f : {1001, 1003, 1005}) {
    EXPECT_EQ(bytes(outDir + "/c." + std::to_string(f) + ".png"), bytes(alone)) << f;
  }
}

TEST(OutputSide, OverlappedFramesKeepTheirLinesResultsAndFailuresApart) {
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow disk" : "ordinary disk");
    std::optional<SlowDisk> disk;
    if (slow) disk.emplace();
    ExpectOverlappedFramesApart();
  }
}

// The same on a real 1 MiB file system, where the library's PNG writer itself
// sees no error.
TEST(OutputSide, ASmallTmpfsGetsOnlyWholeFiles) {
  NoiseFiles files(400);
  const std::string uv = files.Sequence({1, 2, 3});
  const std::string small = files.dir / "small";
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  const std::string out = small + "/c.#.png";
  const RunResult r = Velund(Render(uv, files.texture, out, {"--frames", "1-3", "--depth", "8"}));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  const std::vector<std::string> left = Listing(small);
  EXPECT_LT(left.size(), 3u);
  ExpectAllComplete(small);
  const RunResult retry = Velund(Render(uv, files.texture, out, {"--frames", "1-3", "--skip-existing"}, false));
  EXPECT_EQ(retry.code, 1) << retry.err;
  EXPECT_NE(retry.err.find("velund: " + std::to_string(left.size()) + " frame"), std::string::npos) << retry.err;
  ExpectAllComplete(small);
}

// The velund executable as a child process, its stdout and stderr to the
// given descriptors (-1: /dev/null).
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& args, int outFd, int errFd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (errFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

pid_t Spawn(const std::vector<std::string>& args, int outFd, int errFd) {
  return SpawnProgram(VELUND_TOOL_PATH, args, outFd, errFd);
}

// Stops the child by its pid if the test ends early.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  int Wait() {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    pid = -1;
    return status;
  }
};

TEST(OutputSide, SchedulerSignalsEndTheRenderLikeCtrlC) {
  TempDir dir;
  constexpr int size = 768;  // slow enough at 8x8 samples that the signal arrives mid-frame
  const std::string uv = dir / "uv.exr";
  clitest::WriteUvGradient(uv, size);
  struct Case {
    int signal;
    int code;
    const char* name;
  };
  for (const Case& c : {Case{SIGTERM, 143, "SIGTERM"}, Case{SIGHUP, 129, "SIGHUP"}, Case{SIGINT, 130, "SIGINT"}}) {
    SCOPED_TRACE(c.name);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    Child child;
    child.pid = Spawn({"render", "--uv", uv, "--texture", uv, "-o", dir / "out.exr", "--samples", "8x8", "--filter",
                       "mipmap", "--threads", "1", "--progress", "plain", "--module", VELUND_MODULE_PATH},
                      -1, pipeFds[1]);
    ::close(pipeFds[1]);
    ASSERT_GT(child.pid, 0);
    // The first progress line says the frame has started.
    std::string err;
    char buffer[512];
    while (err.find('\n') == std::string::npos) {
      const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      err.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_NE(err.find("velund: 0% out.exr (1/1): 0/768 rows"), std::string::npos) << err;
    const std::string started = err.substr(0, err.find('\n') + 1);
    ASSERT_EQ(::kill(child.pid, c.signal), 0);
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), c.code);
    // After the progress lines, one line and no summary.
    const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
    EXPECT_EQ(last, std::string("velund: cancelled by ") + c.name + "; no file written for it\n") << err;
    EXPECT_EQ(err.find("frames in"), std::string::npos) << err;
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"uv.exr"});
  }
}

TEST(OutputSide, AClosedPipeDoesNotEndTheRender) {
  NoiseFiles files;
  const std::string uv = files.Sequence({1, 2, 3, 4, 5, 6});
  const std::string outDir = files.dir / "out";
  fs::create_directory(outDir);
  for (const char* what : {"render", "dry run"}) {
    SCOPED_TRACE(what);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    ::close(pipeFds[0]);  // the reader is gone before the first line
    std::vector<std::string> args = Render(uv, files.texture, outDir + "/c.#.exr", {"--progress", "plain"}, false);
    if (std::string(what) == "dry run") args.push_back("--dry-run");
    Child child;
    child.pid = Spawn(args, pipeFds[1], pipeFds[1]);
    ::close(pipeFds[1]);
    ASSERT_GT(child.pid, 0);
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(Listing(outDir).size(), 6u);
  ExpectAllComplete(outDir);
}

TEST(OutputSide, ARenderRemovesOnlyItsHostsTemporariesThatNoWriterHolds) {
  NoiseFiles files;
  const std::string outDir = files.dir / "out";
  fs::create_directory(outDir);
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string host = TemporaryHostName();
  const std::string stale = ".c.exr." + host + "-" + std::to_string(gone) + "-0.tmp";
  const std::string foreign = ".c.exr.farm-node-7-" + std::to_string(gone) + "-0.tmp";
  for (const std::string& name : {stale, foreign}) std::ofstream(outDir + "/" + name) << "partial";
  clitest::StalledWriter live(outDir + "/d.exr");
  ASSERT_TRUE(live.Stalled());
  const RunResult r = Velund(Render(files.uv, files.texture, outDir + "/c.exr", {}, false));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("velund: removed 1 temporary file that an ended run left in '" + outDir + "'\n"),
            std::string::npos)
      << r.err;
  std::vector<std::string> left = Listing(outDir);
  EXPECT_EQ(left.size(), 3u);
  EXPECT_EQ(std::count(left.begin(), left.end(), foreign), 1);
  EXPECT_EQ(std::count(left.begin(), left.end(), "c.exr"), 1);
  EXPECT_TRUE(live.Finish());
  std::vector<std::string> expected = {foreign, "c.exr", "d.exr"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(outDir), expected);
}

// Containers on one node share its host name but not its process numbers: a
// render in another PID namespace must leave a live writer's temporary alone.
TEST(OutputSide, ARenderInAnotherPidNamespaceLeavesALiveWritersTemporary) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for unshare --pid";
  const auto unshare = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"--pid", "--fork"});
    Child child;
    child.pid = SpawnProgram("unshare", args, -1, -1);
    if (child.pid <= 0) return -1;
    const int status = child.Wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  if (unshare({"true"}) != 0) GTEST_SKIP() << "unshare --pid --fork does not run here";
  NoiseFiles files;
  const std::string outDir = files.dir / "out";
  fs::create_directory(outDir);
  clitest::StalledWriter live(outDir + "/a.exr");
  ASSERT_TRUE(live.Stalled());
  const std::vector<std::string> held = Listing(outDir);
  ASSERT_EQ(held.size(), 1u);
  std::vector<std::string> args = Render(files.uv, files.texture, outDir + "/b.exr", {});
  args.insert(args.begin(), VELUND_TOOL_PATH);
  EXPECT_EQ(unshare(args), 0);
  std::vector<std::string> expected = {held[0], "b.exr"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Listing(outDir), expected);
  EXPECT_TRUE(live.Finish());
  EXPECT_EQ(Listing(outDir), (std::vector<std::string>{"a.exr", "b.exr"}));
}

TEST(OutputSide, AMissingOutputFolderIsReportedBeforeAnyFrameRenders) {
  NoiseFiles files;
  const std::string uv = files.Sequence({1, 2});
  const std::string missing = files.dir / "shots/a";
  // Before the module loads, even: a module that cannot load is never reached.
  RunResult r = Velund({"render", "--uv", uv, "--texture", files.texture, "-o", missing + "/c.#.exr", "--frames", "1-2",
                        "--progress", "plain", "--module", files.dir / "none.so"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "velund: cannot write '" + missing + "/c.1.exr': no folder '" + missing +
                       "' (--create-dirs creates it)\n");
  EXPECT_FALSE(fs::exists(files.dir / "shots"));
  // A dry run lists the frames all the same, then says so (and fails, as the
  // render would); it creates nothing even with --create-dirs.
  const std::string listing = "frame 1: " + files.dir / "uv.0001.exr" + " + " + files.texture + " -> " + missing +
                              "/c.1.exr\nframe 2: " + files.dir / "uv.0002.exr" + " + " + files.texture + " -> " +
                              missing + "/c.2.exr\n";
  r = Velund(Render(uv, files.texture, missing + "/c.#.exr", {"--dry-run", "--frames", "1-2"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, listing);
  EXPECT_EQ(r.err, "velund: cannot write '" + missing + "/c.1.exr': no folder '" + missing +
                       "' (--create-dirs creates it)\n");
  r = Velund(Render(uv, files.texture, missing + "/c.#.exr", {"--dry-run", "--create-dirs", "--frames", "1-2"}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, listing);
  EXPECT_EQ(r.err, "velund: no folder '" + missing + "' yet; --create-dirs creates it when the frames render\n");
  EXPECT_FALSE(fs::exists(files.dir / "shots"));

  // A usage error comes before any folder is made.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--rotation", "abc"}, std::vector<std::string>{"--samples", "5x5"}}) {
    std::vector<std::string> extra = bad;
    extra.push_back("--create-dirs");
    r = Velund(Render(uv, files.texture, missing + "/c.#.exr", extra));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(bad[0]), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(files.dir / "shots"));
  }

  // --create-dirs makes it, and a folder per frame where the pattern is in the folder's name.
  r = Velund(Render(uv, files.texture, missing + "/c.#.exr", {"--create-dirs"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Listing(missing), (std::vector<std::string>{"c.1.exr", "c.2.exr"}));
  r = Velund(Render(uv, files.texture, files.dir / "per-frame/####/c.exr", {"--create-dirs"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Listing(files.dir / "per-frame"), (std::vector<std::string>{"0001", "0002"}));
  EXPECT_TRUE(fs::exists(files.dir / "per-frame/0002/c.exr"));

  // A file where the folder should be.
  std::ofstream(files.dir / "plain-file") << "x";
  r = Velund(Render(files.uv, files.texture, files.dir / "plain-file/c.exr", {"--create-dirs"}));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "velund: cannot write '" + files.dir / "plain-file/c.exr" + "': '" + files.dir / "plain-file" +
                       "' is not a folder\n");
}

// An output that is one of the inputs would destroy its source: refused
// before the module loads, whatever name leads to the file.
TEST(OutputSide, AnOutputThatWouldOverwriteAnInputIsRefused) {
  NoiseFiles files;
  const std::string uv = files.Sequence({1, 2});
  const std::string uvCopy = files.dir / "uv.0001.exr";
  const std::vector<char> before = [&] {
    std::ifstream in(uvCopy, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }();
  fs::create_directory(files.dir / "sub");
  fs::create_symlink(files.texture, files.dir / "link.png");
  struct Case {
    std::vector<std::string> args;  // --uv, --texture, -o, and more
    std::string line;
  };
  const Case cases[] = {
      {{files.uv, files.texture, files.uv}, "-o '" + files.uv + "' would overwrite the --uv file"},
      {{files.uv, files.texture, files.dir / "sub/../uv.exr"}, "would overwrite the --uv file; choose"},
      {{uv, files.texture, uv, "--frames", "1-2"},
       "-o '" + uvCopy + "' would overwrite the --uv file of frame 1; choose another output"},
      // Another frame's input: frame 1's output is frame 10's UV pass.
      {{files.dir / "uv.00##.exr", files.texture, files.dir / "uv.00#0.exr", "--frames", "1-10"},
       "-o '" + files.dir / "uv.0010.exr" + "' would overwrite the --uv file of frame 10"},
      {{uv, files.texture, files.texture, "--frames", "1"}, "would overwrite the --texture file; choose"},
      {{files.uv, files.texture, files.dir / "link.png"}, "would overwrite the --texture file; choose"},
      {{files.uv, files.texture, files.dir / "g.png", "--glare", files.dir / "g.png"}, "the --glare file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = {"render", "--uv", c.args[0], "--texture", c.args[1], "-o", c.args[2],
                                     "--module", files.dir / "none.so"};
    args.insert(args.end(), c.args.begin() + 3, c.args.end());
    const RunResult r = Velund(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  std::ifstream in(uvCopy, std::ios::binary);
  EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(in), {}), before);
  EXPECT_TRUE(fs::is_symlink(files.dir / "link.png"));

  // ".." after a link leads to the link target's parent, as the system takes
  // it: here another folder's uv.exr, which is no input.
  fs::create_directories(files.dir / "elsewhere/deep");
  fs::create_directory_symlink(files.dir / "elsewhere/deep", files.dir / "deep-link");
  const RunResult r = Velund(Render(files.uv, files.texture, files.dir / "deep-link/../uv.exr", {}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(files.dir / "elsewhere/uv.exr"));
  EXPECT_EQ(LoadImageFile(files.uv).channels.size(), 3u);  // the input is still the UV pass
}

// '#' and '%' in names: an existing file is that file, and "%%" and "%#" write
// the characters in an output; an output name near NAME_MAX is written too.
TEST(OutputSide, PathsWithPatternCharactersAndLongNames) {
  NoiseFiles files;
  const std::string texture = files.dir / "logo #1 100%.png";
  fs::copy_file(files.texture, texture);
  RunResult r = Velund(Render(files.uv, texture, files.dir / "take%#1 at 100%%.exr", {}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(files.dir / "take#1 at 100%.exr"));
  // A sequence beside literal characters.
  const std::string uv = files.Sequence({1, 2});
  r = Velund(Render(uv, texture, files.dir / "seq%#.####.exr", {}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(files.dir / "seq#.0001.exr"));
  EXPECT_TRUE(fs::exists(files.dir / "seq#.0002.exr"));

  const std::string longName = std::string(240, 'n') + ".exr";
  r = Velund(Render(files.uv, files.texture, files.dir / longName, {}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(LoadImageFile(files.dir / longName).width, 16);
}

TEST(OutputSide, FramesComeFromTheFilesOnDiskAndDryRunListsThisChunk) {
  NoiseFiles files;
  const std::string uv = files.Sequence({1001, 1002, 1003, 1005});
  std::ofstream(files.dir / "uv.999.exr") << "not of the pattern's padding";
  std::ofstream(files.dir / "uv.10000.exr.bak") << "not of the pattern";
  const std::string outDir = files.dir / "out";
  fs::create_directory(outDir);
  const std::string out = outDir + "/c.%04d.exr";

  RunResult r = Velund(Render(uv, files.texture, out, {"--dry-run", "--chunk", "2/2"}, false));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "velund: frames 1001-1005 from the files matching '" + uv + "'\n");
  const auto line = [&](int f, const char* note) {
    const std::string n = std::to_string(f);
    return "frame " + n + ": " + files.dir / ("uv." + n + ".exr") + " + " + files.texture + " -> " + outDir + "/c." +
           n + ".exr" + note + "\n";
  };
  EXPECT_EQ(r.out, line(1004, "") + line(1005, ""));
  EXPECT_TRUE(Listing(outDir).empty());

  fs::copy_file(files.uv, files.dir / "uv.1004.exr");
  r = Velund(Render(uv, files.texture, out, {"--frames", "1001-1002"}));
  ASSERT_EQ(r.code, 0) << r.err;
  r = Velund(Render(uv, files.texture, out, {"--dry-run", "--skip-existing"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, line(1001, " (exists, skipped)") + line(1002, " (exists, skipped)") + line(1003, "") +
                       line(1004, "") + line(1005, ""));

  // The progress counts the frames that render, not the skipped ones.
  r = Velund(Render(uv, files.texture, out, {"--skip-existing", "--progress", "plain"}, false));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("velund: 33% frame 1003 (1/3) done in"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("velund: 100% frame 1005 (3/3) done in"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("frame 1001 ("), std::string::npos) << r.err;
  EXPECT_EQ(Listing(outDir).size(), 5u);

  // A single file is named by its name.
  r = Velund(Render(files.uv, files.texture, outDir + "/still.exr", {"--progress", "plain"}, false));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("velund: 100% still.exr (1/1) done in"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("frame 0"), std::string::npos) << r.err;
}

// Header values of an output, straight from the library.
OIIO::ImageSpec SpecOf(const std::string& path) {
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
  if (!in) return {};
  OIIO::ImageSpec spec = in->spec();
  in->close();
  return spec;
}

TEST(OutputSide, ExrTypeCodecsFloatTiffAndTheUvFilesPlaceAndHeader) {
  NoiseFiles files;
  // An overscan-style UV file: display and data window at -120, -80, pixels
  // twice as wide as tall, and a camera's ordinary attributes.
  const std::string uv = files.dir / "placed.exr";
  {
    const ImageData plain = LoadImageFile(files.uv);
    OIIO::ImageSpec spec(plain.width, plain.height, 3, OIIO::TypeDesc::FLOAT);
    spec.channelnames = {"uv.R", "uv.G", "uv.B"};
    spec.x = spec.full_x = -120;
    spec.y = spec.full_y = -80;
    spec.attribute("PixelAspectRatio", 2.0f);
    spec.attribute("Copyright", "shot 042");
    spec.attribute("Software", "a renderer 5.1");  // which program wrote the UV file, not the output
    spec.attribute("HostComputer", "render-node-17");
    spec.attribute("FramesPerSecond", OIIO::TypeRational, std::vector<int>{24, 1}.data());
    spec.attribute("cameraFocalLength", 35.0f);
    spec.attribute("compression", "piz");
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < plain.aux[0].values.size(); ++i) {
      for (const ImagePlane& p : plain.aux) interleaved.push_back(p.values[i]);
    }
    std::unique_ptr<OIIO::ImageOutput> o = OIIO::ImageOutput::create(uv);
    ASSERT_TRUE(o && o->open(uv, spec) && o->write_image(OIIO::TypeDesc::FLOAT, interleaved.data()) && o->close());
  }
  const std::string out = files.dir / "o.exr";
  RunResult r = Velund(Render(uv, files.texture, out, {}));
  ASSERT_EQ(r.code, 0) << r.err;
  OIIO::ImageSpec spec = SpecOf(out);
  EXPECT_EQ(spec.format, OIIO::TypeDesc::FLOAT);
  EXPECT_EQ(spec.get_string_attribute("compression"), "zip");  // the default, not the UV file's codec
  EXPECT_EQ(spec.x, -120);
  EXPECT_EQ(spec.y, -80);
  EXPECT_EQ(spec.full_x, -120);
  EXPECT_EQ(spec.full_y, -80);
  EXPECT_EQ(spec.full_width, 16);
  EXPECT_EQ(spec.get_float_attribute("PixelAspectRatio"), 2.0f);
  EXPECT_EQ(spec.get_string_attribute("Copyright"), "shot 042");
  EXPECT_EQ(spec.find_attribute("Software"), nullptr);
  EXPECT_EQ(spec.find_attribute("HostComputer"), nullptr);
  EXPECT_EQ(spec.get_float_attribute("cameraFocalLength"), 35.0f);
  const OIIO::ParamValue* fps = spec.find_attribute("FramesPerSecond");
  ASSERT_NE(fps, nullptr);
  EXPECT_EQ(static_cast<const int*>(fps->data())[0], 24);
  const std::vector<std::array<float, 4>> floatPixels = [&] {
    const ImageData image = LoadImageFile(out);
    std::vector<std::array<float, 4>> px;
    for (std::size_t i = 0; i < image.rgba[0].size(); ++i) {
      px.push_back({image.rgba[0][i], image.rgba[1][i], image.rgba[2][i], image.rgba[3][i]});
    }
    return px;
  }();

  // At half size the origin halves.
  r = Velund(Render(uv, files.texture, out, {"--downsample", "2"}));
  ASSERT_EQ(r.code, 0) << r.err;
  spec = SpecOf(out);
  EXPECT_EQ(spec.x, -60);
  EXPECT_EQ(spec.y, -40);
  EXPECT_EQ(spec.width, 8);

  // Half samples are the float ones rounded to half; each codec is the one asked for.
  for (const char* codec : {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"}) {
    SCOPED_TRACE(codec);
    r = Velund(Render(uv, files.texture, out, {"--exr-type", "half", "--compression", codec}));
    ASSERT_EQ(r.code, 0) << r.err;
    spec = SpecOf(out);
    EXPECT_EQ(spec.format, OIIO::TypeDesc::HALF);
    EXPECT_EQ(spec.get_string_attribute("compression"), codec);
    const ImageData image = LoadImageFile(out);
    const bool lossless = std::string(codec) != "b44" && std::string(codec) != "b44a" &&
                          std::string(codec) != "dwaa" && std::string(codec) != "dwab";
    if (!lossless) continue;  // on noise the lossy codecs are far off; their own business
    for (std::size_t i = 0; i < floatPixels.size(); ++i) {
      for (std::size_t k = 0; k < 4; ++k) {
        const float expected = floatPixels[i][k];
        ASSERT_NEAR(image.rgba[k][i], expected, std::abs(expected) / 1024.0f) << i << " " << k;
      }
    }
  }

  // A float render into TIFF keeps 32-bit float samples (straight colour), values unchanged.
  const std::string tif = files.dir / "o.tif";
  r = Velund(Render(files.uv, files.texture, tif, {"--straight"}));
  ASSERT_EQ(r.code, 0) << r.err;
  r = Velund(Render(files.uv, files.texture, out, {"--straight"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(SpecOf(tif).format, OIIO::TypeDesc::FLOAT);
  EXPECT_EQ(LoadImageFile(tif).rgba, LoadImageFile(out).rgba);
  r = Velund(Render(files.uv, files.texture, tif, {"--depth", "16"}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(SpecOf(tif).format, OIIO::TypeDesc::UINT16);
}

}  // namespace

namespace {

// Float planes over `data` with `display` as the display window, as a
// renderer writes overscan or a crop render.
void WriteWindowedExr(const std::string& path, const PixelArea& data, const PixelArea& display,
                      const std::vector<ImagePlane>& planes) {
  OIIO::ImageSpec spec(data.width, data.height, static_cast<int>(planes.size()), OIIO::TypeDesc::FLOAT);
  spec.x = data.x;
  spec.y = data.y;
  spec.full_x = display.x;
  spec.full_y = display.y;
  spec.full_width = display.width;
  spec.full_height = display.height;
  spec.channelnames.clear();
  for (const ImagePlane& p : planes) spec.channelnames.push_back(p.name);
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < planes[0].values.size(); ++i) {
    for (const ImagePlane& p : planes) interleaved.push_back(p.values[i]);
  }
  std::unique_ptr<OIIO::ImageOutput> o = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(o && o->open(path, spec) && o->write_image(OIIO::TypeDesc::FLOAT, interleaved.data()) && o->close());
}

// U, V scattered over the texture and full coverage, `count` pixels.
std::vector<ImagePlane> NoiseUv(std::size_t count, unsigned seed) {
  std::vector<float> u(count), v(count), one(count, 1.0f);
  for (std::size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    u[i] = static_cast<float>((seed >> 8) % 4096) / 4096.0f;
    seed = seed * 1664525u + 1013904223u;
    v[i] = static_cast<float>((seed >> 8) % 4096) / 4096.0f;
  }
  return {{"uv.R", SampleFormat::Float, u}, {"uv.G", SampleFormat::Float, v}, {"uv.B", SampleFormat::Float, one}};
}

PixelArea DataWindowOf(const OIIO::ImageSpec& spec) { return PixelArea{spec.x, spec.y, spec.width, spec.height}; }
PixelArea DisplayWindowOf(const OIIO::ImageSpec& spec) {
  return PixelArea{spec.full_x, spec.full_y, spec.full_width, spec.full_height};
}

}  // namespace

// Overscan and crop renders: the UV pass's whole data window is rendered, and
// an EXR output has the UV file's data window and display window (at 1/N for
// --downsample N), so that it lays over the render in a compositor. Its
// pixels are those of the same UV pixels stored without windows.
TEST(OutputSide, TheUvPassRendersItsDataWindowAndTheOutputKeepsBothWindows) {
  NoiseFiles files;
  struct Case {
    const char* name;
    PixelArea data, display;
    int downsample;
    PixelArea wantData, wantDisplay;
  };
  const Case cases[] = {
      {"overscan", {-120, -80, 288, 184}, {0, 0, 48, 24}, 1, {-120, -80, 288, 184}, {0, 0, 48, 24}},
      {"overscan at 1/2", {-120, -80, 288, 184}, {0, 0, 48, 24}, 2, {-60, -40, 144, 92}, {0, 0, 24, 12}},
      {"crop render", {10, 6, 20, 12}, {0, 0, 64, 48}, 1, {10, 6, 20, 12}, {0, 0, 64, 48}},
      // Odd edges: origins round down, sides up, as the host scales the layer.
      {"odd crop at 1/2", {11, 7, 21, 13}, {0, 0, 64, 48}, 2, {5, 3, 11, 7}, {0, 0, 32, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ImagePlane> uv =
        NoiseUv(static_cast<std::size_t>(c.data.width) * static_cast<std::size_t>(c.data.height), 11);
    const std::string windowed = files.dir / "windowed.exr";
    const std::string plain = files.dir / "plain.exr";
    WriteWindowedExr(windowed, c.data, c.display, uv);
    WriteExrPlanes(plain, c.data.width, c.data.height, uv);
    const auto window = [](const PixelArea& a) {
      return std::to_string(a.x) + ", " + std::to_string(a.y) + " " + std::to_string(a.width) + " x " +
             std::to_string(a.height);
    };
    EXPECT_NE(Velund({"info", windowed}).out.find("windows: display " + window(c.display) + "; data " + window(c.data)),
              std::string::npos);
    const std::vector<std::string> scale = {"--downsample", std::to_string(c.downsample)};
    for (const char* ext : {".exr", ".png"}) {
      SCOPED_TRACE(ext);
      const std::string out = files.dir / (std::string("o") + ext);
      const std::string expected = files.dir / (std::string("expected") + ext);
      RunResult r = Velund(Render(windowed, files.texture, out, scale));
      ASSERT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");
      r = Velund(Render(plain, files.texture, expected, scale));
      ASSERT_EQ(r.code, 0) << r.err;
      const OIIO::ImageSpec spec = SpecOf(out);
      if (std::string(ext) == ".exr") {
        EXPECT_EQ(DataWindowOf(spec), c.wantData);
        EXPECT_EQ(DisplayWindowOf(spec), c.wantDisplay);
      } else {
        // PNG has no windows: the data window's pixels.
        EXPECT_EQ(DataWindowOf(spec), (PixelArea{0, 0, c.wantData.width, c.wantData.height}));
      }
      const ImageData got = LoadImageFile(out, {}, ReadArea::DataWindow);
      const ImageData want = LoadImageFile(expected);
      EXPECT_EQ(got.rgba, want.rgba);
      // Every pixel is covered: overscan pixels are rendered, not left transparent
      // (at odd sides the last half-covered row and column are the effect's own business).
      if (c.data.width % c.downsample == 0 && c.data.height % c.downsample == 0) {
        EXPECT_EQ(*std::min_element(got.rgba[3].begin(), got.rgba[3].end()), 1.0f);
      }
    }
  }
}

// The glare is a screen-space pass like the UV pass: its pixels are added
// where they lie in the picture. A glare of the picture's size without
// overscan (a PNG) lands inside the display window; one with the UV file's
// windows lines up pixel for pixel.
TEST(OutputSide, AGlareLinesUpWithTheUvPassInTheSamePixelPositions) {
  NoiseFiles files;
  const PixelArea data{-120, -80, 288, 184};
  const PixelArea display{0, 0, 48, 24};
  const std::size_t count = static_cast<std::size_t>(data.width) * static_cast<std::size_t>(data.height);
  const std::vector<ImagePlane> uv = NoiseUv(count, 5);
  const std::string windowed = files.dir / "uv.exr";
  const std::string plain = files.dir / "plain.exr";
  WriteWindowedExr(windowed, data, display, uv);
  WriteExrPlanes(plain, data.width, data.height, uv);

  // The PNG glare covers the display window; the same glare stored over the
  // UV's data window is transparent outside the picture.
  std::vector<unsigned> glare, placed(count * 4, 0);
  unsigned state = 3;
  for (int y = 0; y < display.height; ++y) {
    for (int x = 0; x < display.width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y - data.y) * static_cast<std::size_t>(data.width) +
                              static_cast<std::size_t>(x - data.x)) * 4;
      for (int k = 0; k < 4; ++k) {
        state = state * 1664525u + 1013904223u;
        const unsigned value = k == 3 ? 255 : (state >> 8) % 256;
        glare.push_back(value);
        placed[at + static_cast<std::size_t>(k)] = value;
      }
    }
  }
  const std::string glarePng = files.dir / "glare.png";
  const std::string placedPng = files.dir / "placed.png";
  clitest::WriteIntegerImage(glarePng, display.width, display.height, glare, false);
  clitest::WriteIntegerImage(placedPng, data.width, data.height, placed, false);
  // An EXR glare rendered with the UV pass's windows.
  std::vector<ImagePlane> glareExr = NoiseUv(count, 9);
  for (ImagePlane& p : glareExr) p.name = p.name.substr(3);
  glareExr.push_back({"A", SampleFormat::Float, std::vector<float>(count, 1.0f)});
  const std::string glareWindowed = files.dir / "glare.exr";
  const std::string glarePlain = files.dir / "glare-plain.exr";
  WriteWindowedExr(glareWindowed, data, display, glareExr);
  WriteExrPlanes(glarePlain, data.width, data.height, glareExr);

  for (const char* downsample : {"1", "2"}) {
    SCOPED_TRACE(downsample);
    const auto render = [&](const std::string& uvFile, const std::string& glareFile, const std::string& out) {
      std::vector<std::string> extra = {"--downsample", downsample, "--glare-amount", "100"};
      if (!glareFile.empty()) extra.insert(extra.end(), {"--glare", glareFile});
      const RunResult r = Velund(Render(uvFile, files.texture, files.dir / out, extra));
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_EQ(r.err, "");  // no warning about the glare's size
      return LoadImageFile(files.dir / out, {}, ReadArea::DataWindow).rgba;
    };
    const auto withPng = render(windowed, glarePng, "a.exr");
    EXPECT_EQ(withPng, render(plain, placedPng, "b.exr"));
    EXPECT_NE(withPng, render(windowed, "", "c.exr"));
    EXPECT_EQ(render(windowed, glareWindowed, "d.exr"), render(plain, glarePlain, "e.exr"));
  }
}
