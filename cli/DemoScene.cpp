/*
 * Ray traces a fixed floor, sphere and torus into UV, coverage and ground-only planes, paints a
 * texture to go with them, and packs both as images. MakeDemoScene checks the options, sends n x n
 * rays per pixel through Trace and averages what they hit. Trace tries the floor, then the sphere,
 * then the torus, the later two replacing the hit only where they are nearer. GroundUvAt rebuilds
 * the camera from the stored size, so it follows the same rays as the render. The other public
 * functions only read a finished DemoScene.
 */
#include "cli/DemoScene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "cli/Text.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

struct Vec {
  double x = 0, y = 0, z = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Camera: eye 1.6 above the floor looking down the +z axis, pitched 6 degrees
// down, 50 degrees of vertical field of view whatever the image size.
constexpr double EyeHeight = 1.6;
constexpr double PitchDegrees = 6.0;
constexpr double VerticalFovDegrees = 50.0;

// Floor: y = 0 over x in -24..24 and z in 2..98 (it starts just below the
// image's bottom edge), carrying one tile of the texture.
constexpr double FloorHalfWidth = 24.0;
constexpr double FloorNear = 2.0;
constexpr double FloorFar = 98.0;

// A unit sphere resting on the floor, a tilted ring in front of its right side.
const Vec SphereCentre{-0.9, 1.0, 7.5};
constexpr double SphereRadius = 1.0;
const Vec TorusCentre{0.5, 0.9, 6.0};
constexpr double TorusMajor = 0.7;
constexpr double TorusMinor = 0.25;
constexpr double TorusTiltDegrees = 60.0;  // ring axis tilted from vertical towards the camera

struct Camera {
  Vec eye{0.0, EyeHeight, 0.0};
  Vec right{1.0, 0.0, 0.0};
  Vec up;
  Vec forward;
  double focal = 1.0;  // pixels
  double cx = 0.0;
  double cy = 0.0;
};

Camera MakeCamera(int width, int height) {
  Camera c;
  const double pitch = PitchDegrees * Pi / 180.0;
  c.forward = {0.0, -std::sin(pitch), std::cos(pitch)};
  c.up = {0.0, std::cos(pitch), std::sin(pitch)};
  // The focal length follows from the height alone, so a wider image shows more at the sides
  // without zooming. A height of 540 gives 270 / tan(25 degrees), about 579 pixels.
  c.focal = 0.5 * height / std::tan(0.5 * VerticalFovDegrees * Pi / 180.0);
  c.cx = 0.5 * width;
  c.cy = 0.5 * height;
  return c;
}

Vec RayDirection(const Camera& c, double px, double py) {
  // The direction is not normalised: its forward part is 1, so t counts depth along the view axis.
  // Hits from different surfaces compare directly because they share this d. Image y grows
  // downwards, hence cy - py.
  return c.forward + c.right * ((px - c.cx) / c.focal) + c.up * ((c.cy - py) / c.focal);
}

struct Hit {
  double t = std::numeric_limits<double>::infinity();
  double u = 0.0;
  double v = 0.0;
  int surface = 0;  // 0 none, 1 ground, 2 sphere, 3 torus
};

std::optional<std::array<double, 3>> FloorHit(const Camera& c, Vec d) {
  // Horizontal and rising rays never reach the floor; leaving here also keeps the division below
  // away from zero.
  if (!(d.y < 0.0)) return std::nullopt;
  const double t = -c.eye.y / d.y;
  const Vec p = c.eye + d * t;
  if (p.x < -FloorHalfWidth || p.x > FloorHalfWidth || p.z < FloorNear || p.z > FloorFar) return std::nullopt;
  // Maps the floor rectangle linearly to 0..1. The point x = 0, z = 50 gives u = 24 / 48 = 0.5 and
  // v = 48 / 96 = 0.5.
  const double u = (p.x + FloorHalfWidth) / (2.0 * FloorHalfWidth);
  const double v = (p.z - FloorNear) / (FloorFar - FloorNear);
  return std::array<double, 3>{t, u, v};
}

// Nearest t > 0 where the ray meets the sphere, or nothing.
std::optional<std::array<double, 2>> SphereSpan(Vec o, Vec d, Vec centre, double radius) {
  const Vec oc = o - centre;
  const double a = Dot(d, d);
  const double b = Dot(oc, d);
  const double cc = Dot(oc, oc) - radius * radius;
  // Quadratic with b halved, so the usual factors 4 and 2 drop out. The term a must stay because d
  // is not a unit vector.
  const double disc = b * b - a * cc;
  if (disc < 0.0) return std::nullopt;
  const double root = std::sqrt(disc);
  // Both crossings are returned, nearer first, and either may be negative when it lies behind the
  // origin. Callers do their own sign test.
  return std::array<double, 2>{(-b - root) / a, (-b + root) / a};
}

// Torus frame: local y is the ring's axis.
struct TorusFrame {
  Vec ex{1.0, 0.0, 0.0};
  Vec ey;
  Vec ez;
};

TorusFrame MakeTorusFrame() {
  const double tilt = TorusTiltDegrees * Pi / 180.0;
  TorusFrame f;
  // The three axes are orthonormal, so ToTorus only rotates and distances measured in the ring's
  // frame equal those in the scene.
  f.ey = {0.0, std::cos(tilt), -std::sin(tilt)};
  f.ez = {0.0, std::sin(tilt), std::cos(tilt)};
  return f;
}

Vec ToTorus(const TorusFrame& f, Vec p) { return {Dot(p, f.ex), Dot(p, f.ey), Dot(p, f.ez)}; }

double TorusDistance(Vec q) {
  // Reduces the problem to a cross-section: first the signed distance from the ring's centre
  // circle within its plane, then the distance from the tube around that circle. The result is
  // negative inside the tube.
  const double ring = std::hypot(q.x, q.z) - TorusMajor;
  return std::hypot(ring, q.y) - TorusMinor;
}

void TraceTorus(const Camera& c, const TorusFrame& f, Vec d, Hit& best) {
  // A sphere of radius 0.7 + 0.25 = 0.95 encloses the whole ring, so rays that miss it, or have it
  // entirely behind the eye, skip the marching.
  const auto span = SphereSpan(c.eye, d, TorusCentre, TorusMajor + TorusMinor);
  if (!span || (*span)[1] <= 0.0) return;
  // Sphere tracing in the ring's frame; the distance is exact, so steps never
  // overshoot the surface.
  const double length = std::sqrt(Dot(d, d));
  const Vec o = ToTorus(f, c.eye - TorusCentre);
  const Vec dl = ToTorus(f, d);
  double t = std::max((*span)[0], 0.0);
  // Stopping at the best hit so far means that the torus is recorded only where it is in front of
  // the floor and sphere.
  const double tEnd = std::min((*span)[1], best.t);
  // A ray that grazes the tube takes ever smaller steps; the cap ends it as a miss and leaves best
  // as it was.
  for (int step = 0; step < 256 && t < tEnd; ++step) {
    const Vec q = o + dl * t;
    const double dist = TorusDistance(q);
    if (dist < 1e-7) {
      // Angles start where the seams are least seen: U's at the ring's
      // bottom, V's on the tube's side facing away from the camera.
      const double around = std::atan2(q.z, q.x) + 0.5 * Pi;
      const double tube = std::atan2(q.y, std::hypot(q.x, q.z) - TorusMajor) + 0.5 * Pi;
      best.t = t;
      // After the quarter-turn shift the angle lies in -pi/2..3pi/2, so negative values are
      // wrapped by a full turn to keep u in 0..1. An angle of -pi/2 becomes 3pi/2, which is u =
      // 0.75.
      best.u = (around < 0.0 ? around + 2.0 * Pi : around) / (2.0 * Pi);
      best.v = (tube < 0.0 ? tube + 2.0 * Pi : tube) / (2.0 * Pi);
      best.surface = 3;
      return;
    }
    // The distance is in scene units while t counts multiples of d, so it is divided by the length
    // of d.
    t += dist / length;
  }
}

Hit Trace(const Camera& c, const TorusFrame& frame, double px, double py) {
  const Vec d = RayDirection(c, px, py);
  Hit best;
  if (const auto floor = FloorHit(c, d)) {
    // The floor must come first: it overwrites best without comparing t, unlike the sphere and
    // torus.
    best = Hit{(*floor)[0], (*floor)[1], (*floor)[2], 1};
  }
  if (const auto span = SphereSpan(c.eye, d, SphereCentre, SphereRadius)) {
    const double t = (*span)[0];
    if (t > 0.0 && t < best.t) {
      const Vec p = (c.eye + d * t - SphereCentre) * (1.0 / SphereRadius);
      best.t = t;
      // The point facing the camera has p.x = 0 and p.z = -1, giving u = 0.5; the right side, p.x
      // = 1, gives 0.75.
      best.u = 0.5 + std::atan2(p.x, -p.z) / (2.0 * Pi);  // seam at the back
      // Rounding can leave p.y slightly beyond 1 at the poles, where asin would return NaN; the
      // clamp prevents that.
      best.v = 0.5 + std::asin(std::clamp(p.y, -1.0, 1.0)) / Pi;
      best.surface = 2;
    }
  }
  TraceTorus(c, frame, d, best);
  return best;
}

void CheckSize(int value, int low, int high, const char* what) {
  if (value < low || value > high) {
    throw std::invalid_argument(
        Concat("demo scene: ", what, " must be in ", std::to_string(low), "..", std::to_string(high)));
  }
}

// Texture: gradient (red grows to the right, green upwards), an 8 x 8 checker,
// dark one-texel lines every 1/32 and a band of a one-texel checker near the
// top, so that minification has something to alias.
std::array<float, 3> TextureColour(int i, int j, int size) {
  const double u = (i + 0.5) / size;
  // Row 0 is the top of the texture while V grows upwards, hence the 1 - ...; the added half
  // samples texel centres.
  const double v = 1.0 - (j + 0.5) / size;
  const int cell = static_cast<int>(u * 8.0) + static_cast<int>(v * 8.0);
  const double shade = cell % 2 == 0 ? 1.0 : 0.55;
  double r = (0.15 + 0.8 * u) * shade;
  double g = (0.15 + 0.8 * v) * shade;
  double b = (0.35 + 0.3 * (1.0 - u)) * shade;
  // Below 32 texels the division gives 0, and the remainders on the next line would divide by zero
  // without the lower bound of 1.
  const int lineStep = std::max(size / 32, 1);
  if (i % lineStep == 0 || j % lineStep == 0) r = g = b = 0.05;
  // Applied last, so the band also covers the dark lines. At size 1024 it spans rows 64 to 127.
  if (v > 0.875 && v < 0.9375 && (i + j) % 2 == 0) r = g = b = 0.95;
  return {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
}

// Fills in what both demo images share. The caller still has to add channels and planes, and to
// change kind and alphaAssociated where its data differs.
ImageData FloatImage(int width, int height, const std::string& name) {
  ImageData image;
  image.path = name;
  image.kind = FileKind::Other;
  image.formatName = "demo";
  image.width = width;
  image.height = height;
  image.rgbaFormat = {SampleFormat::Float, SampleFormat::Float, SampleFormat::Float, SampleFormat::Float};
  image.alphaAssociated = false;
  return image;
}

}  // namespace

DemoScene MakeDemoScene(const DemoSceneOptions& options) {
  // The checks come before any allocation, and they keep the divisions by n and by the texture
  // size away from zero.
  CheckSize(options.width, 1, 16384, "width");
  CheckSize(options.height, 1, 16384, "height");
  CheckSize(options.samplesPerSide, 1, 16, "samples per side");
  CheckSize(options.textureSize, 1, 16384, "texture size");

  DemoScene scene;
  scene.width = options.width;
  scene.height = options.height;
  scene.samplesPerSide = options.samplesPerSide;
  const std::size_t count = static_cast<std::size_t>(scene.width) * static_cast<std::size_t>(scene.height);
  scene.uPremultiplied.assign(count, 0.0f);
  scene.vPremultiplied.assign(count, 0.0f);
  scene.coverage.assign(count, 0.0f);
  scene.groundOnly.assign(count, 0);

  const Camera camera = MakeCamera(scene.width, scene.height);
  const TorusFrame frame = MakeTorusFrame();
  const int n = options.samplesPerSide;
  const double rays = static_cast<double>(n) * n;
  for (int y = 0; y < scene.height; ++y) {
    for (int x = 0; x < scene.width; ++x) {
      double uSum = 0.0;
      double vSum = 0.0;
      int covered = 0;
      int ground = 0;
      for (int sy = 0; sy < n; ++sy) {
        for (int sx = 0; sx < n; ++sx) {
          // Rays pass through the centres of an n x n grid within the pixel: with n = 4 the
          // offsets are 0.125, 0.375, 0.625 and 0.875.
          const Hit hit = Trace(camera, frame, x + (sx + 0.5) / n, y + (sy + 0.5) / n);
          // A miss adds nothing but still counts in the divisor, which is what premultiplies the
          // averages. If 8 of 16 rays hit at u = 0.5, the stored value is 4 / 16 = 0.25 with
          // coverage 0.5.
          if (hit.surface == 0) continue;
          ++covered;
          if (hit.surface == 1) ++ground;
          uSum += hit.u;
          vSum += hit.v;
        }
      }
      const std::size_t i =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(scene.width) + static_cast<std::size_t>(x);
      scene.uPremultiplied[i] = static_cast<float>(uSum / rays);
      scene.vPremultiplied[i] = static_cast<float>(vSum / rays);
      scene.coverage[i] = static_cast<float>(covered / rays);
      scene.groundOnly[i] = ground == n * n ? 1 : 0;
    }
  }

  scene.textureSize = options.textureSize;
  const int size = options.textureSize;
  const std::size_t texels = static_cast<std::size_t>(size) * static_cast<std::size_t>(size);
  for (auto& plane : scene.texture) plane.assign(texels, 0.0f);
  for (int j = 0; j < size; ++j) {
    for (int i = 0; i < size; ++i) {
      const std::size_t k = static_cast<std::size_t>(j) * static_cast<std::size_t>(size) + static_cast<std::size_t>(i);
      const std::array<float, 3> colour = TextureColour(i, j, size);
      scene.texture[0][k] = colour[0];
      scene.texture[1][k] = colour[1];
      scene.texture[2][k] = colour[2];
      scene.texture[3][k] = 1.0f;
    }
  }
  return scene;
}

std::optional<std::array<double, 2>> GroundUvAt(const DemoScene& scene, double px, double py) {
  // Positions are continuous, as in the render, so the centre of pixel (x, y) is (x + 0.5, y +
  // 0.5).
  const Camera camera = MakeCamera(scene.width, scene.height);
  const auto floor = FloorHit(camera, RayDirection(camera, px, py));
  if (!floor) return std::nullopt;
  return std::array<double, 2>{(*floor)[1], (*floor)[2]};
}

bool IsWellInsideGround(const DemoScene& scene, int x, int y) {
  // Border pixels lack a full set of neighbours, and the index below would leave the plane. An
  // image under 3 pixels wide or high therefore has no such pixel.
  if (x < 1 || y < 1 || x >= scene.width - 1 || y >= scene.height - 1) return false;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const std::size_t i =
          static_cast<std::size_t>(y + dy) * static_cast<std::size_t>(scene.width) + static_cast<std::size_t>(x + dx);
      if (!scene.groundOnly[i]) return false;
    }
  }
  return true;
}

ImageData DemoUvImage(const DemoScene& scene) {
  ImageData image = FloatImage(scene.width, scene.height, "demo UV pass");
  image.kind = FileKind::Exr;
  image.alphaAssociated = true;
  static const char* const names[7] = {"R", "G", "B", "A", "uv.R", "uv.G", "uv.B"};
  // Seven channels are built from three planes, in the same order as names. Coverage stands in for
  // both blue and alpha.
  const std::vector<float>* planes[7] = {&scene.uPremultiplied, &scene.vPremultiplied, &scene.coverage, &scene.coverage,
                                         &scene.uPremultiplied, &scene.vPremultiplied, &scene.coverage};
  for (std::size_t k = 0; k < 7; ++k) {
    image.channels.push_back(ChannelInfo{names[k], SampleFormat::Float, "float"});
    image.aux.push_back(ImagePlane{names[k], SampleFormat::Float, *planes[k]});
  }
  // The first four entries are R, G, B and A, so k is at once the display plane and its position
  // in channels. Reordering names would break this.
  for (std::size_t k = 0; k < 4; ++k) {
    image.rgba[k] = *planes[k];
    image.rgbaSource[k] = static_cast<int>(k);
  }
  return image;
}

// Alpha stays marked as unassociated, as FloatImage sets it, because the texture planes are
// straight.
ImageData DemoTextureImage(const DemoScene& scene) {
  ImageData image = FloatImage(scene.textureSize, scene.textureSize, "demo texture");
  static const char* const names[4] = {"R", "G", "B", "A"};
  for (std::size_t k = 0; k < 4; ++k) {
    image.channels.push_back(ChannelInfo{names[k], SampleFormat::Float, "float"});
    image.rgba[k] = scene.texture[k];
    image.rgbaSource[k] = static_cast<int>(k);
  }
  return image;
}
