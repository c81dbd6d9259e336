/*
 * Reads one part's header and turns its attributes into HeaderAttribute records with OpenImageIO's
 * names and type codes. ReadExrHeader walks the header in order: OiioName renames an attribute or
 * drops it, and Convert picks the type codes and copies the value. Values travel as raw bytes in
 * the machine's own layout, except strings, which go into a list of their own. After the walk a
 * horizontal density, if there was one, is completed with a vertical density and a unit.
 */
#include "cli/formats/ExrAttributes.h"

#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFloatVectorAttribute.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfKeyCodeAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfRationalAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfTimeCodeAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>

#include <cstring>
#include <map>
#include <stdexcept>

#include "cli/formats/FormatReader.h"

namespace {

// OpenImageIO's type codes (its TypeDesc's base types, aggregates, semantics).
enum : int { kUInt32 = 6, kInt32 = 7, kFloat = 11, kDouble = 12, kString = 13 };
enum : int { kScalar = 1, kVec2 = 2, kVec3 = 3, kMatrix33 = 9, kMatrix44 = 16 };
// Semantics say how the numbers are to be read; Convert passes 0 where a value has none, as for
// plain scalars, two-component vectors and matrices.
enum : int { kVector = 3, kTimeCode = 5, kKeyCode = 6, kRational = 7 };

// OpenImageIO's names for OpenEXR's standard attributes; the empty ones it
// keeps to itself (they describe the file's storage).
std::string OiioName(const std::string& name) {
  // Built once, on the first call, and only read after that. An empty value means "drop this
  // attribute", which differs from a name that is not listed at all.
  static const std::map<std::string, std::string> names{
      {"capDate", "DateTime"},       {"comments", "ImageDescription"}, {"owner", "Copyright"},
      {"expTime", "ExposureTime"},   {"aperture", "FNumber"},          {"timeCode", "smpte:TimeCode"},
      {"keyCode", "smpte:KeyCode"},  {"xDensity", "XResolution"},      {"pixelAspectRatio", "PixelAspectRatio"},
      {"channels", ""},              {"compression", ""},              {"dataWindow", ""},
      {"displayWindow", ""},         {"envmap", ""},                   {"tiles", ""},
      {"lineOrder", ""},             {"type", ""},                     {"name", ""},
      {"version", ""},               {"chunkCount", ""},               {"maxSamplesPerPixel", ""},
      {"dwaCompressionLevel", ""},   {"chromaticities", ""}};
  // A name not in the table passes through unchanged, so custom attributes keep the name they have
  // in the file.
  const auto it = names.find(name);
  return it == names.end() ? name : it->second;
}

// The count is in elements, not bytes: three floats make 12 bytes. T must match the base type
// given to Typed, since the bytes carry no type of their own.
template <typename T>
void Put(HeaderAttribute& a, const T* values, std::size_t count) {
  a.bytes.resize(sizeof(T) * count);
  std::memcpy(a.bytes.data(), values, a.bytes.size());
}

// Fills in the description only; the caller adds the value with Put or through strings. An
// arrayLength of 0 means a single value, not an empty array.
HeaderAttribute Typed(const std::string& name, int base, int aggregate, int semantics, int arrayLength) {
  HeaderAttribute a;
  a.name = name;
  a.baseType = base;
  a.aggregate = aggregate;
  a.semantics = semantics;
  a.arrayLength = arrayLength;
  return a;
}

// False for a type OpenImageIO does not carry over.
bool Convert(const std::string& name, const Imf::Attribute& attribute, HeaderAttribute& a) {
  // The type name decides which class the attribute is cast to. The static_casts below check
  // nothing themselves, so each must stay under the name that belongs to its class.
  const std::string type = attribute.typeName();
  if (type == "string") {
    a = Typed(name, kString, kScalar, 0, 0);
    // Text is kept in strings and leaves bytes empty, unlike the other types here.
    a.strings.push_back(static_cast<const Imf::StringAttribute&>(attribute).value());
  } else if (type == "float") {
    a = Typed(name, kFloat, kScalar, 0, 0);
    const float v = static_cast<const Imf::FloatAttribute&>(attribute).value();
    Put(a, &v, 1);
  } else if (type == "double") {
    a = Typed(name, kDouble, kScalar, 0, 0);
    const double v = static_cast<const Imf::DoubleAttribute&>(attribute).value();
    Put(a, &v, 1);
  } else if (type == "int") {
    a = Typed(name, kInt32, kScalar, 0, 0);
    const int v = static_cast<const Imf::IntAttribute&>(attribute).value();
    Put(a, &v, 1);
  } else if (type == "v2i") {
    a = Typed(name, kInt32, kVec2, 0, 0);
    const Imath::V2i& v = static_cast<const Imf::V2iAttribute&>(attribute).value();
    const int values[2] = {v.x, v.y};
    Put(a, values, 2);
  } else if (type == "v2f") {
    a = Typed(name, kFloat, kVec2, 0, 0);
    const Imath::V2f& v = static_cast<const Imf::V2fAttribute&>(attribute).value();
    const float values[2] = {v.x, v.y};
    Put(a, values, 2);
  } else if (type == "v2d") {
    a = Typed(name, kDouble, kVec2, 0, 0);
    const Imath::V2d& v = static_cast<const Imf::V2dAttribute&>(attribute).value();
    const double values[2] = {v.x, v.y};
    Put(a, values, 2);
  } else if (type == "v3i") {
    // Three-component values are marked as vectors, while the two-component ones above carry no
    // semantics.
    a = Typed(name, kInt32, kVec3, kVector, 0);
    const Imath::V3i& v = static_cast<const Imf::V3iAttribute&>(attribute).value();
    const int values[3] = {v.x, v.y, v.z};
    Put(a, values, 3);
  } else if (type == "v3f") {
    a = Typed(name, kFloat, kVec3, kVector, 0);
    const Imath::V3f& v = static_cast<const Imf::V3fAttribute&>(attribute).value();
    const float values[3] = {v.x, v.y, v.z};
    Put(a, values, 3);
  } else if (type == "v3d") {
    a = Typed(name, kDouble, kVec3, kVector, 0);
    const Imath::V3d& v = static_cast<const Imf::V3dAttribute&>(attribute).value();
    const double values[3] = {v.x, v.y, v.z};
    Put(a, values, 3);
  } else if (type == "m33f" || type == "m44f" || type == "m33d" || type == "m44d") {
    // The name is read by position: in "m44d" the character at index 1 gives the size, 4, and the
    // one at index 3 the precision, double.
    const bool wide = type[3] == 'd';
    const int n = type[1] == '3' ? 3 : 4;
    a = Typed(name, wide ? kDouble : kFloat, n == 3 ? kMatrix33 : kMatrix44, 0, 0);
    std::vector<double> d;
    std::vector<float> f;
    // Elements are gathered row by row, so a 3x3 matrix gives 9 values and a 4x4 one gives 16, in
    // the vector that matches its precision.
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        if (type == "m33f") f.push_back(static_cast<const Imf::M33fAttribute&>(attribute).value()[r][c]);
        if (type == "m44f") f.push_back(static_cast<const Imf::M44fAttribute&>(attribute).value()[r][c]);
        if (type == "m33d") d.push_back(static_cast<const Imf::M33dAttribute&>(attribute).value()[r][c]);
        if (type == "m44d") d.push_back(static_cast<const Imf::M44dAttribute&>(attribute).value()[r][c]);
      }
    }
    if (wide) {
      Put(a, d.data(), d.size());
    } else {
      Put(a, f.data(), f.size());
    }
  } else if (type == "box2i") {
    // A box becomes an array of two points, the minimum corner first and then the maximum.
    a = Typed(name, kInt32, kVec2, 0, 2);
    const Imath::Box2i& b = static_cast<const Imf::Box2iAttribute&>(attribute).value();
    const int values[4] = {b.min.x, b.min.y, b.max.x, b.max.y};
    Put(a, values, 4);
  } else if (type == "box2f") {
    a = Typed(name, kFloat, kVec2, 0, 2);
    const Imath::Box2f& b = static_cast<const Imf::Box2fAttribute&>(attribute).value();
    const float values[4] = {b.min.x, b.min.y, b.max.x, b.max.y};
    Put(a, values, 4);
  } else if (type == "timecode") {
    // Two unsigned words: the time with its flags in the TV60 packing, then the user data.
    a = Typed(name, kUInt32, kScalar, kTimeCode, 2);
    const Imf::TimeCode& t = static_cast<const Imf::TimeCodeAttribute&>(attribute).value();
    const unsigned values[2] = {t.timeAndFlags(Imf::TimeCode::TV60_PACKING), t.userData()};
    Put(a, values, 2);
  } else if (type == "keycode") {
    // Seven integers whose meaning lies in their position alone, so the order below must not
    // change.
    a = Typed(name, kInt32, kScalar, kKeyCode, 7);
    const Imf::KeyCode& k = static_cast<const Imf::KeyCodeAttribute&>(attribute).value();
    const int values[7] = {k.filmMfcCode(), k.filmType(),      k.prefix(),       k.count(),
                           k.perfOffset(),  k.perfsPerFrame(), k.perfsPerCount()};
    Put(a, values, 7);
  } else if (type == "rational") {
    const Imf::Rational& r = static_cast<const Imf::RationalAttribute&>(attribute).value();
    // The denominator is unsigned in OpenEXR but is stored here as a signed int. From 2147483648
    // up it would not fit, so such an attribute is left out.
    if (r.d >= (1u << 31)) return false;
    a = Typed(name, kInt32, kVec2, kRational, 0);
    const int values[2] = {r.n, static_cast<int>(r.d)};
    Put(a, values, 2);
  } else if (type == "floatvector") {
    const std::vector<float>& v = static_cast<const Imf::FloatVectorAttribute&>(attribute).value();
    // An array length of 0 would describe a single float, so an empty vector is left out instead.
    if (v.empty()) return false;
    a = Typed(name, kFloat, kScalar, 0, static_cast<int>(v.size()));
    Put(a, v.data(), v.size());
  } else {
    return false;
  }
  return true;
}

}  // namespace

ExrHeader ReadExrHeader(const std::string& path, int part) {
  Imf::MultiPartInputFile file(path.c_str(), UseExrThreads());
  // Parts are counted from 0, so a file with two parts accepts 0 and 1.
  if (part < 0 || part >= file.parts()) throw std::runtime_error("no such part");
  const Imf::Header& header = file.header(part);
  ExrHeader result;
  result.pixelAspect = header.pixelAspectRatio();
  float xDensity = 0.0f;
  for (Imf::Header::ConstIterator it = header.begin(); it != header.end(); ++it) {
    const std::string name = OiioName(it.name());
    if (name.empty()) continue;
    HeaderAttribute a;
    if (!Convert(name, it.attribute(), a)) continue;
    // The test uses the name after renaming, so the file's xDensity arrives here as XResolution.
    // The size check keeps the copy within the four bytes of a float.
    if (name == "XResolution" && a.bytes.size() == 4) std::memcpy(&xDensity, a.bytes.data(), 4);
    result.attributes.push_back(std::move(a));
  }
  // Zero stands for no density found, and then neither of the two extra attributes is added.
  if (xDensity != 0.0f) {
    // As OpenImageIO's reader completes a density: the other axis and the unit.
    HeaderAttribute y = Typed("YResolution", kFloat, kScalar, 0, 0);
    // A pixel aspect of 0 counts as 1, which makes both densities equal. Otherwise a density of 72
    // with an aspect of 2 gives a YResolution of 144.
    const float aspect = result.pixelAspect != 0.0f ? result.pixelAspect : 1.0f;
    const float v = xDensity * aspect;
    Put(y, &v, 1);
    result.attributes.push_back(std::move(y));
    HeaderAttribute unit = Typed("ResolutionUnit", kString, kScalar, 0, 0);
    unit.strings.push_back("in");
    result.attributes.push_back(std::move(unit));
  }
  return result;
}
