// Side by side on one machine in one run: the same warped-plane UV map
// (1920 x 1080, minified far rows), the same 2048 x 2048 float RGBA texture
// and the same thread counts through our render, OpenCV's remap, OpenImageIO's
// st_warp and TextureSystem, and a streaming pass (read UV, write RGBA) as
// the machine's floor. Prints each time and the ratios the targets name.
//
// Usage: velund_peer_compare [repetitions]
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/texture.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchScene.h"
#include "bench/FrameHost.h"
#include "bench/PoolSuite.h"
#include "core/GrainCleaner.h"
#include "core/lanes/WideLanes.h"
#include "host/RowIteration.h"
#include "sim/IterateSuite.h"
#include "sim/SimPages.h"

namespace {

constexpr int kW = 1920, kH = 1080, kTex = 2048;
int gReps = 5;

double Median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

double WallMs(const std::function<void()>& run) {
  const auto t0 = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Median wall time in ms of gReps runs after one warm-up.
double TimeMs(const std::function<void()>& run) {
  run();
  std::vector<double> ms;
  for (int i = 0; i < gReps; ++i) ms.push_back(WallMs(run));
  return Median(ms);
}

// A measured job on 1 thread and on all cores. The jobs are timed in turns
// (one run of each, then the next round), so a change in the machine's load
// during the run falls on every job alike and the ratios stay fair.
struct Job {
  std::string name;
  std::function<void()> one, all;
  int reps = 0;
  std::vector<double> t1, tn;
};
std::vector<Job> gJobs;

void AddJob(const std::string& name, std::function<void()> one, std::function<void()> all,
            int reps = 0) {
  gJobs.push_back(Job{name, std::move(one), std::move(all), reps > 0 ? reps : gReps, {}, {}});
}

// Rows on the simulated host's pool, with a callable per row.
struct RowJob {
  std::function<void(int)> row;
  static PF_Err Call(void* refcon, A_long, A_long row, A_long) {
    static_cast<RowJob*>(refcon)->row(static_cast<int>(row));
    return PF_Err_NONE;
  }
};
void ParallelRows(RowPool& pool, int rows, const std::function<void(int)>& fn) {
  RowJob job{fn};
  RunRows(pool, rows, &job, RowJob::Call);
}

// The pyramid as the module builds it, on the given pool.
void BuildPyramidOn(RowPool& pool, MipPyramid& pyramid, const TextureSource& texture) {
  PF_InData in = BenchPoolInData(pool);
  BuildMipPyramidOnRows(pyramid, texture, &in);
}

struct Row {
  std::string name;
  double t1 = 0, tn = 0;
};
std::vector<Row> gRows;

void Report(const std::string& name, double t1, double tn);

// Runs the jobs in turns (after one warm-up each) and reports their medians.
void RunJobs() {
  int rounds = 0;
  for (Job& j : gJobs) {
    j.one();
    j.all();
    rounds = std::max(rounds, j.reps);
  }
  for (int r = 0; r < rounds; ++r)
    for (Job& j : gJobs) {
      if (r >= j.reps) continue;
      j.t1.push_back(WallMs(j.one));
      j.tn.push_back(WallMs(j.all));
    }
  for (const Job& j : gJobs) Report(j.name, Median(j.t1), Median(j.tn));
  gJobs.clear();
}

void Report(const std::string& name, double t1, double tn) {
  gRows.push_back(Row{name, t1, tn});
  std::printf("%-52s %10.1f %10.1f\n", name.c_str(), t1, tn);
  std::fflush(stdout);
}

const Row& Find(const std::string& name) {
  for (const Row& r : gRows)
    if (r.name == name) return r;
  std::fprintf(stderr, "no row %s\n", name.c_str());
  std::exit(1);
}

// Twelve independent chains of multiply-add on four float lanes: no memory,
// no dependence between the chains, so each core's arithmetic units stay busy.
float FullUnitsRow(int y) {
  constexpr int kChains = 12;  // with the two constants, within 16 registers
#if defined(__SSE2__)
  __m128 a[kChains];
  for (int k = 0; k < kChains; ++k) a[k] = _mm_set1_ps(1.0f + 0.001f * static_cast<float>(k + y));
  const __m128 m = _mm_set1_ps(0.99999f), c = _mm_set1_ps(0.00001f);
  for (int i = 0; i < 30000; ++i)
    for (int k = 0; k < kChains; ++k) a[k] = _mm_add_ps(_mm_mul_ps(a[k], m), c);
  __m128 sum = a[0];
  for (int k = 1; k < kChains; ++k) sum = _mm_add_ps(sum, a[k]);
  return _mm_cvtss_f32(sum);
#else
  float a[kChains];
  for (int k = 0; k < kChains; ++k) a[k] = 1.0f + 0.001f * static_cast<float>(k + y);
  for (int i = 0; i < 30000; ++i)
    for (int k = 0; k < kChains; ++k) a[k] = a[k] * 0.99999f + 0.00001f;
  float sum = 0.0f;
  for (int k = 0; k < kChains; ++k) sum += a[k];
  return sum;
#endif
}

void Target(const char* what, double v1, double vn, const char* limit, bool met) {
  std::printf("%-62s %8.3f %8.3f   %-10s %s\n", what, v1, vn, limit, met ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) gReps = std::max(1, std::atoi(argv[1]));
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  RowPoolPtr one = CreateRowPool(1);
  RowPoolPtr all = CreateRowPool(cores);
  std::printf("machine: %d cores; output %d x %d, texture %d x %d float RGBA; median of %d runs\n",
              cores, kW, kH, kTex, kTex, gReps);
  std::printf("%-52s %10s %10s\n", "ms", "1 thread", "all");

  // ---- the shared scene
  const BenchScene scene(PixelDepth::Float32, kW, kH, kTex);
  const WarpedPlane plane = MakeWarpedPlane(kW, kH);
  // What the peers read and write is on the same kind of pages as our worlds
  // (BenchScene, the simulated host's blocks): huge pages where the system
  // grants them. Only their own internal buffers are theirs.
  const std::vector<float> texMade = MakeTextureRgba(kTex, kTex);
  const PixelPageVector<float> texRgba(texMade.begin(), texMade.end());
  const PixelPageVector<float> planeU(plane.u.begin(), plane.u.end());
  const PixelPageVector<float> planeV(plane.v.begin(), plane.v.end());
  // Our settings map U, V 0 .. 0.5 onto the texture, repeated: the peers get
  // the same positions as s, t = 2U, 2V.
  PixelPageVector<float> sCoord(plane.u.size()), tCoord(plane.u.size());
  for (size_t i = 0; i < plane.u.size(); ++i) {
    sCoord[i] = plane.u[i] * 2.0f;
    tCoord[i] = plane.v[i] * 2.0f;
  }

  // ---- the floor: read U and V, write float RGBA
  PixelPageVector<float> out(static_cast<size_t>(kW) * kH * 4);
  {
    const auto pass = [&](RowPool& pool) {
      ParallelRows(pool, kH, [&](int y) {
        const float* u = planeU.data() + static_cast<size_t>(y) * kW;
        const float* v = planeV.data() + static_cast<size_t>(y) * kW;
        float* o = out.data() + static_cast<size_t>(y) * kW * 4;
        for (int x = 0; x < kW; ++x) {
          o[4 * x] = u[x];
          o[4 * x + 1] = v[x];
          o[4 * x + 2] = 0.0f;
          o[4 * x + 3] = 1.0f;
        }
      });
    };
    AddJob("streaming pass (floor)", [&, pass] { pass(*one); }, [&, pass] { pass(*all); });
  }

  // ---- the machine's own scaling: rows of arithmetic alone, no memory traffic,
  // so the all-core speed-up a perfectly parallel job reaches on these cores
  std::vector<double> sink(kH);
  const auto arithmetic = [&](RowPool& pool) {
    ParallelRows(pool, kH, [&](int y) {
      double sum = 0.0;
      for (int i = 0; i < 40000; ++i) sum += std::sqrt(static_cast<double>(i + y));
      sink[static_cast<size_t>(y)] = sum;
    });
  };
  AddJob("arithmetic rows (the machine's scaling)", [&] { arithmetic(*one); },
         [&] { arithmetic(*all); });
  // The same with the cores' arithmetic units kept full: twelve independent
  // chains of float lanes, as the render's wide kernels keep them. On a
  // virtual machine whose cores share their units with other work this scales
  // worse than one long chain of square roots, which leaves them mostly idle.
  std::vector<float> laneSink(kH);
  const auto fullUnits = [&](RowPool& pool) {
    ParallelRows(pool, kH, [&](int y) { laneSink[static_cast<size_t>(y)] = FullUnitsRow(y); });
  };
  AddJob("arithmetic rows, units kept full", [&] { fullUnits(*one); }, [&] { fullUnits(*all); });

  // ---- ours: the render rows, as the module runs them (pyramid built per frame)
  const auto ours = [&](RowPool& pool, FilterMode filter, int samples) {
    MapSettings s = BenchSettings();
    s.filter = filter;
    s.samplesPerSide = samples;
    TextureSource texture = scene.texture;
    MipPyramid pyramid;
    if (filter == FilterMode::Mipmap) {
      BuildPyramidOn(pool, pyramid, texture);
      texture.pyramid = &pyramid;
    } else {
      texture.pyramid = nullptr;
    }
    RowRenderContext ctx = scene.Context(s);
    ctx.texture = &texture;
    RunRows(pool, kH, &ctx, RenderRow);
  };
  const auto oursTimed = [&](const char* name, FilterMode f, int n) {
    AddJob(name, [&, f, n] { ours(*one, f, n); }, [&, f, n] { ours(*all, f, n); });
  };
  oursTimed("ours: 1 sample, Bilinear", FilterMode::Bilinear, 1);
  oursTimed("ours: 1 sample, Nearest", FilterMode::Nearest, 1);
  oursTimed("ours: 3x3, Bilinear (default)", FilterMode::Bilinear, 3);
  oursTimed("ours: 1 sample, Mipmap (pyramid included)", FilterMode::Mipmap, 1);
  oursTimed("ours: 3x3, Mipmap (pyramid included)", FilterMode::Mipmap, 3);
  // The Mipmap rows' first stage on its own: built level by level on the row
  // pool as the module builds it, and on the calling thread alone.
  const auto pyramidOn = [&](RowPool& pool) {
    MipPyramid pyramid;
    BuildPyramidOn(pool, pyramid, scene.texture);
  };
  AddJob("ours: the pyramid alone", [&] { pyramidOn(*one); }, [&] { pyramidOn(*all); });
  const auto pyramidOneThread = [&] {
    MipPyramid pyramid;
    BuildMipPyramid(pyramid, scene.texture);
  };
  AddJob("ours: the pyramid alone, one-thread build in both", pyramidOneThread, pyramidOneThread);
  // The same renders on the SSE2 lanes alone, beside the wide ones the machine picks.
  const auto oursSse2 = [&](const char* name, FilterMode f, int n) {
    const auto run = [&, f, n](RowPool& pool) {
      const bool before = ChooseWideLanes(false);
      ours(pool, f, n);
      ChooseWideLanes(before);
    };
    AddJob(name, [&, run] { run(*one); }, [&, run] { run(*all); });
  };
  oursSse2("ours: 1 sample, Bilinear, SSE2 lanes", FilterMode::Bilinear, 1);
  oursSse2("ours: 1 sample, Nearest, SSE2 lanes", FilterMode::Nearest, 1);
  oursSse2("ours: 3x3, Bilinear (default), SSE2 lanes", FilterMode::Bilinear, 3);

  const auto grain = [&](RowPool& pool, int radius) {
    PF_InData in = BenchPoolInData(pool);
    MapSettings s = BenchSettings();
    UvSource uv = scene.uv;
    GrainCleaner cleaner;
    RunGrainCleaner(cleaner, uv, s, radius, 0, 0, kW, kH, &in);
    TextureSource texture = scene.texture;
    texture.pyramid = nullptr;
    RowRenderContext ctx = scene.Context(s);
    ctx.uv = &uv;
    ctx.texture = &texture;
    RunRows(pool, kH, &ctx, RenderRow);
  };
  AddJob("ours: default + grain radius 2", [&] { grain(*one, 2); }, [&] { grain(*all, 2); });
  AddJob("ours: default + grain radius 8", [&] { grain(*one, 8); }, [&] { grain(*all, 8); });

  // ---- cv::remap, INTER_LINEAR, float32, 4 channels
  cv::Mat src(kTex, kTex, CV_32FC4, const_cast<float*>(texRgba.data()));
  PixelPageVector<float> mapXBytes(static_cast<size_t>(kW) * kH),
      mapYBytes(static_cast<size_t>(kW) * kH), dstBytes(static_cast<size_t>(kW) * kH * 4);
  cv::Mat mapX(kH, kW, CV_32FC1, mapXBytes.data()), mapY(kH, kW, CV_32FC1, mapYBytes.data());
  cv::Mat dst(kH, kW, CV_32FC4, dstBytes.data());  // remap keeps a destination of its size
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const size_t i = static_cast<size_t>(y) * kW + x;
      mapX.at<float>(y, x) = sCoord[i] * kTex - 0.5f;
      mapY.at<float>(y, x) = tCoord[i] * kTex - 0.5f;
    }
  const auto remap = [&](int threads) {
    cv::setNumThreads(threads);
    cv::remap(src, dst, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
  };
  AddJob("cv::remap INTER_LINEAR float32 x4", [&] { remap(1); }, [&] { remap(cores); });

  // ---- OpenImageIO: st_warp (triangle and default filter) and TextureSystem
  using namespace OIIO;
  ImageBuf oiioSrc(ImageSpec(kTex, kTex, 4, TypeDesc::FLOAT), const_cast<float*>(texRgba.data()));
  PixelPageVector<float> st(static_cast<size_t>(kW) * kH * 2);
  for (size_t i = 0; i < sCoord.size(); ++i) {
    st[2 * i] = sCoord[i] - std::floor(sCoord[i]);  // st_warp does not repeat by itself
    st[2 * i + 1] = tCoord[i] - std::floor(tCoord[i]);
  }
  ImageBuf stbuf(ImageSpec(kW, kH, 2, TypeDesc::FLOAT), st.data());
  PixelPageVector<float> oiioDstBytes(static_cast<size_t>(kW) * kH * 4);
  ImageBuf oiioDst(ImageSpec(kW, kH, 4, TypeDesc::FLOAT), oiioDstBytes.data());
  const auto warp = [&](const char* filter, int threads) {
    ImageBufAlgo::st_warp(oiioDst, oiioSrc, stbuf, filter, 0.0f, 0, 1, false, false, ROI(), threads);
  };
  AddJob("OIIO st_warp, triangle", [&] { warp("triangle", 1); }, [&] { warp("triangle", cores); });

  char path[] = "/tmp/velund_peer_XXXXXX.exr";
  const int fd = mkstemps(path, 4);
  if (fd >= 0) close(fd);
  ImageSpec config;
  config.tile_width = 64;
  config.tile_height = 64;
  config.attribute("maketx:filtername", "box");
  if (!ImageBufAlgo::make_texture(ImageBufAlgo::MakeTxTexture, oiioSrc, path, config)) {
    std::fprintf(stderr, "make_texture failed: %s\n", OIIO::geterror().c_str());
    return 1;
  }
  TextureSystem* ts = TextureSystem::create(false);
  ts->attribute("max_memory_MB", 2048.0f);
  const ustring name(path);
  TextureSystem::TextureHandle* handle = ts->get_texture_handle(name);
  const auto lookups = [&](RowPool& pool) {
    ParallelRows(pool, kH, [&](int y) {
      TextureSystem::Perthread* thread = ts->get_perthread_info();
      TextureOpt opt;
      opt.swrap = opt.twrap = TextureOpt::WrapPeriodic;
      opt.mipmode = TextureOpt::MipModeAniso;
      for (int x = 0; x < kW; ++x) {
        const size_t i = static_cast<size_t>(y) * kW + x;
        const size_t ix = x + 1 < kW ? i + 1 : i;
        const size_t iy = y + 1 < kH ? i + kW : i;
        ts->texture(handle, thread, opt, sCoord[i], tCoord[i], sCoord[ix] - sCoord[i],
                    tCoord[ix] - tCoord[i], sCoord[iy] - sCoord[i], tCoord[iy] - tCoord[i], 4,
                    &out[i * 4]);
      }
    });
  };
  AddJob("OIIO TextureSystem, anisotropic", [&] { lookups(*one); }, [&] { lookups(*all); });

  // ---- scaling at 4K (default settings), ours
  const BenchScene uhdScene(PixelDepth::Float32, 3840, 2160, 4096);
  TextureSource uhdTexture = uhdScene.texture;
  uhdTexture.pyramid = nullptr;
  const MapSettings uhdSettings = BenchSettings();
  RowRenderContext uhdCtx = uhdScene.Context(uhdSettings);
  uhdCtx.texture = &uhdTexture;
  AddJob("ours 4K: 3x3, Bilinear (default)", [&] { RunRows(*one, 2160, &uhdCtx, RenderRow); },
         [&] { RunRows(*all, 2160, &uhdCtx, RenderRow); }, std::min(gReps, 3));

  // ---- frames through the simulated host and the module as the tool runs a
  // sequence: the worlds of layers that did not change are kept from frame to
  // frame (here both layers stay, so the host's work is the output world and
  // the protocol). Timed in the same turns as ours, on a host for each
  // thread count.
  std::unique_ptr<SimHost> keptHosts[2];
  for (int i = 0; i < 2; ++i) {
    std::string error;
    keptHosts[i] = OpenFrameHost(VELUND_MODULE_PATH, kW, kH, kTex, error);
    if (!keptHosts[i]) {
      std::fprintf(stderr, "module: %s\n", error.c_str());
      return 1;
    }
    KeepLayerWorlds(*keptHosts[i]);
    ConfigureFrame(*keptHosts[i], 32, 1, 1, 0, i == 0 ? 1 : cores);
  }
  const auto keptFrame = [&](const char* name, int samples) {
    const auto run = [&, samples](SimHost& host) {
      SetNamed(host, "Samples per pixel", SamplesItem(samples));
      RenderFrame(host, SimFrameRequest{});
    };
    AddJob(name, [&, run] { run(*keptHosts[0]); }, [&, run] { run(*keptHosts[1]); });
  };
  keptFrame("module via simulated host, worlds kept: 1 sample, Bilinear", 1);
  keptFrame("module via simulated host, worlds kept: 3x3, Bilinear", 3);

  RunJobs();
  for (std::unique_ptr<SimHost>& h : keptHosts) h.reset();
  TextureSystem::destroy(ts);
  std::remove(path);

  // Seconds a run: one timed run after the warm-up, apart from the turns.
  {
    const int saved = gReps;
    gReps = 1;
    Report("OIIO st_warp, default filter", TimeMs([&] { warp("", 1); }),
           TimeMs([&] { warp("", cores); }));
    gReps = saved;
  }

  // ---- whole frames through the simulated host and the module
  double memRatio = 0.0;
  {
    std::string error;
    std::unique_ptr<SimHost> host = OpenFrameHost(VELUND_MODULE_PATH, kW, kH, kTex, error);
    if (!host) {
      std::fprintf(stderr, "module: %s\n", error.c_str());
      return 1;
    }
    const auto frame = [&](int filter, int samples, int threads) {
      ConfigureFrame(*host, 32, filter, samples, 0, threads);
      return TimeMs([&] { RenderFrame(*host, SimFrameRequest{}); });
    };
    Report("module via simulated host: 1 sample, Bilinear", frame(1, 1, 1), frame(1, 1, cores));
    Report("module via simulated host: 3x3, Bilinear", frame(1, 3, 1), frame(1, 3, cores));
    host.reset();

    // Peak heap of a 4K frame with a 4K texture and Mipmap, against what it must hold.
    std::unique_ptr<SimHost> uhd = OpenFrameHost(VELUND_MODULE_PATH, 3840, 2160, 4096, error);
    if (!uhd) return 1;
    ConfigureFrame(*uhd, 32, 2, 1, 0, cores);
    const int64_t before = HeapInUse() - SpareBlockBytes(uhd->blocks);
    ResetHeapPeak();
    RenderFrame(*uhd, SimFrameRequest{});
    const int64_t peak = HeapPeak() - before;
    int64_t pyramid = 0;
    for (int side = 4096; side > 1;) {
      side = (side + 1) / 2;
      pyramid += int64_t{side} * side * 16;
    }
    const int64_t needed = int64_t{3844} * 2164 * 16 + int64_t{4096} * 4096 * 16 +
                           int64_t{3840} * 2160 * 16 + pyramid;
    memRatio = static_cast<double>(peak) / static_cast<double>(needed);
    std::printf("4K frame, 4K texture, Mipmap: peak heap %.0f MB, inputs + output + pyramid %.0f MB\n",
                peak / 1e6, needed / 1e6);
  }

  // ---- the targets
  std::printf("\n%-62s %8s %8s   %-10s\n", "target (ratio)", "1 thread", "all", "limit");
  const Row& floorRow = Find("streaming pass (floor)");
  const Row& bil1 = Find("ours: 1 sample, Bilinear");
  const Row& def = Find("ours: 3x3, Bilinear (default)");
  const Row& mip1 = Find("ours: 1 sample, Mipmap (pyramid included)");
  const Row& g2 = Find("ours: default + grain radius 2");
  const Row& g8 = Find("ours: default + grain radius 8");
  const Row& cvr = Find("cv::remap INTER_LINEAR float32 x4");
  const Row& stw = Find("OIIO st_warp, triangle");
  const Row& tsa = Find("OIIO TextureSystem, anisotropic");
  const Row& uhd = Find("ours 4K: 3x3, Bilinear (default)");
  Target("1 sample Bilinear / cv::remap", bil1.t1 / cvr.t1, bil1.tn / cvr.tn, "<= 0.7",
         bil1.t1 <= 0.7 * cvr.t1 && bil1.tn <= 0.7 * cvr.tn);
  Target("default (3x3 Bilinear) / st_warp triangle", def.t1 / stw.t1, def.tn / stw.tn, "<= 0.25",
         def.t1 <= 0.25 * stw.t1 && def.tn <= 0.25 * stw.tn);
  Target("1 sample Mipmap / TextureSystem anisotropic", mip1.t1 / tsa.t1, mip1.tn / tsa.tn,
         "<= 0.2", mip1.t1 <= 0.2 * tsa.t1 && mip1.tn <= 0.2 * tsa.tn);
  const Row& mip3 = Find("ours: 3x3, Mipmap (pyramid included)");
  Target("3x3 Mipmap / 3x3 Bilinear", mip3.t1 / def.t1, mip3.tn / def.tn, "<= 2",
         mip3.t1 <= 2 * def.t1 && mip3.tn <= 2 * def.tn);
  Target("grain radius 2: added time / default render", (g2.t1 - def.t1) / def.t1,
         (g2.tn - def.tn) / def.tn, "<= 1", g2.t1 - def.t1 <= def.t1 && g2.tn - def.tn <= def.tn);
  Target("grain radius 8: added time / default render", (g8.t1 - def.t1) / def.t1,
         (g8.tn - def.tn) / def.tn, "<= 3",
         g8.t1 - def.t1 <= 3 * def.t1 && g8.tn - def.tn <= 3 * def.tn);
  // The 4K speed-up is held to what rows of pure arithmetic reach on the
  // machine in the same run, so other machines' load on shared hardware
  // falls on both sides.
  const double scaling = uhd.t1 / uhd.tn;
  const Row& arith = Find("arithmetic rows (the machine's scaling)");
  const double machine = arith.t1 / arith.tn;
  Target("4K all-core speed-up / arithmetic rows speed-up", scaling / machine, scaling / machine, ">= 1",
         scaling >= machine);
  Target("4K Mipmap peak heap / (inputs + output + pyramid)", memRatio, memRatio, "<= 1.2",
         memRatio <= 1.2);
  // The host's own work per frame on top of the render rows, as a sequence
  // with still layers runs it.
  const Row& kept = Find("module via simulated host, worlds kept: 1 sample, Bilinear");
  Target("frame via the host, worlds kept / ours: 1 sample Bilinear", kept.t1 / bil1.t1, kept.tn / bil1.tn,
         "<= 1.25", kept.t1 <= 1.25 * bil1.t1 && kept.tn <= 1.25 * bil1.tn);
  const Row& units = Find("arithmetic rows, units kept full");
  const double unitsScaling = units.t1 / units.tn;
  Target("(info) 4K all-core speed-up / full-units rows' speed-up", scaling / unitsScaling,
         scaling / unitsScaling, "-", true);
  Target("(info) full-units rows' speed-up / arithmetic rows'", unitsScaling / machine,
         unitsScaling / machine, "-", true);
  Target("(info) arithmetic rows all-core speed-up / core count", machine / cores,
         machine / cores, "-", true);
  Target("(info) 4K all-core speed-up / core count", scaling / cores, scaling / cores, "-", true);
  Target("(info) 1 sample Mipmap / ours 1 sample Bilinear", mip1.t1 / bil1.t1, mip1.tn / bil1.tn, "-", true);
  Target("(info) 1 sample Bilinear / streaming floor", bil1.t1 / floorRow.t1,
         bil1.tn / floorRow.tn, "-", true);
  return 0;
}
