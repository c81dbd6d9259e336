/*
 * Gives an output the position, pixel aspect and header attributes of its UV pass. CarryFileLayout
 * opens the file's header again, through the EXR reader or OpenImageIO according to the file's
 * kind, and both paths deliver an aspect and a list of HeaderAttribute. The windows come from the
 * image already read and are scaled by ScaledArea, while CarriedAttribute filters the list by
 * name.
 */
#include "cli/OutputLayout.h"

#include <OpenImageIO/imageio.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "cli/Text.h"
#include "cli/formats/ExrAttributes.h"
#include "sim/SimWorld.h"

namespace {

// Integer division in C++ truncates toward zero, so a negative value with a remainder needs one
// less: -5 / 2 gives -2, and the result is -3. This holds for a positive `by`.
int FloorDivide(int value, int by) {
  const int q = value / by;
  return (value % by != 0 && value < 0) ? q - 1 : q;
}

bool StartsWith(const std::string& text, const char* head) { return text.rfind(head, 0) == 0; }

}  // namespace

// The first list matches the start of a name and the second the whole name, so "compression" is
// dropped while a longer name beginning with it is kept. The comparison is case-sensitive.
bool CarriedAttribute(const std::string& name) {
  for (const char* prefix : {"oiio:", "openexr:", "tiff:", "png:", "jpeg:", "ICCProfile"}) {
    if (StartsWith(name, prefix)) return false;
  }
  for (const char* storage : {"compression", "planarconfig", "PixelAspectRatio", "chromaticities", "textureformat",
                              "wrapmodes", "tilesize", "fovcot", "XPosition", "YPosition", "Software",
                              "HostComputer", "Exif:ImageHistory"}) {
    if (name == storage) return false;
  }
  return true;
}

PixelArea ScaledArea(const PixelArea& area, int by) {
  // A factor of 1 or less returns the area as it is, which also keeps zero and negative values
  // away from the division and the unsigned cast below.
  if (by <= 1) return area;
  const PF_RationalScale scale{1, static_cast<A_u_long>(by)};
  return PixelArea{FloorDivide(area.x, by), FloorDivide(area.y, by), static_cast<int>(ScaledSide(area.width, scale)),
                   static_cast<int>(ScaledSide(area.height, scale))};
}

namespace {

[[noreturn]] void HeaderUnreadable(const ImageData& uv) {
  throw std::runtime_error(Concat("cannot read '", uv.path, "': cannot open its header again"));
}

// Through OpenImageIO, for UV passes in other formats than OpenEXR.
void ReadHeaderThroughOpenImageIO(const ImageData& uv, float& aspect, std::vector<HeaderAttribute>& attributes) {
  // The reader of the format the file was read as, never a guess among all.
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::create(uv.formatName);
  OIIO::ImageSpec opened;
  // The order matters: create can return null, and the spec is fetched after the seek so that it
  // describes the part that was read, not the first one in the file.
  if (!in || !in->open(uv.path, opened) || !in->seek_subimage(uv.part, 0)) HeaderUnreadable(uv);
  const OIIO::ImageSpec& spec = in->spec();
  aspect = spec.get_float_attribute("PixelAspectRatio", 1.0f);
  for (const OIIO::ParamValue& p : spec.extra_attribs) {
    // c_str(), not string(): the tool loads the library only when it needs
    // it, and string() reads a variable of the library's (see LazyOiio.cpp).
    const char* chars = p.name().c_str();
    const std::string name = chars ? chars : "";
    if (p.nvalues() != 1) continue;
    const OIIO::TypeDesc type = p.type();
    HeaderAttribute a;
    a.name = name;
    a.baseType = type.basetype;
    a.aggregate = type.aggregate;
    a.semantics = type.vecsemantics;
    a.arrayLength = type.arraylen;
    // This compares the whole type, so it matches a single plain string. A string array has the
    // same base type but an array length, and falls to the next branch.
    if (type == OIIO::TypeDesc::STRING) {
      a.strings.push_back(p.get_string());
    } else if (type.basetype == OIIO::TypeDesc::STRING || type.basetype == OIIO::TypeDesc::PTR ||
               type.basetype == OIIO::TypeDesc::UNKNOWN || type.basetype == OIIO::TypeDesc::NONE) {
      continue;  // string arrays and pointers: nothing an output needs
    } else {
      // With one value, type.size() covers the whole datum, including its aggregate and array
      // elements: a 4x4 float matrix gives 64 bytes.
      const auto* bytes = static_cast<const unsigned char*>(p.data());
      a.bytes.assign(bytes, bytes + type.size());
    }
    attributes.push_back(std::move(a));
  }
}

}  // namespace

void CarryFileLayout(const ImageData& uv, int downsample, OutputSettings& settings) {
  float aspect = 1.0f;
  std::vector<HeaderAttribute> attributes;
  if (uv.kind == FileKind::Exr) {
    // OpenEXR's own reader, as OpenImageIO's would name and type them.
    try {
      ExrHeader header = ReadExrHeader(uv.path, uv.part);
      aspect = header.pixelAspect;
      attributes = std::move(header.attributes);
    } catch (const std::exception&) {
      // The reader's own error is replaced, so that both paths fail with the same message naming
      // the file.
      HeaderUnreadable(uv);
    }
  } else {
    ReadHeaderThroughOpenImageIO(uv, aspect, attributes);
  }
  const int by = downsample > 0 ? downsample : 1;
  const PixelArea data = ScaledArea(uv.area, by);
  settings.layout.set = true;
  settings.layout.x = data.x;
  settings.layout.y = data.y;
  settings.layout.display = ScaledArea(uv.displayWindow, by);
  // Zero, negative, infinite and NaN ratios fail one of the comparisons and become square pixels,
  // as do values of a million or more.
  settings.layout.pixelAspect = aspect > 0.0f && aspect < 1e6f ? aspect : 1.0f;
  settings.attributes.clear();
  for (HeaderAttribute& a : attributes) {
    if (CarriedAttribute(a.name)) settings.attributes.push_back(std::move(a));
  }
}
