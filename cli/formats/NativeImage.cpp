/*
 * Turns what a FormatReader gives into an ImageData, whole or in bands of rows. The whole read
 * picks a part, checks windows and sizes before a pixel buffer is made, splits the interleaved
 * samples into one plane a channel, then maps planes to R, G, B and A and places them on the area
 * asked for. Describing and assembling take no reader, so they depend only on their arguments. The
 * banded read needs an ImageData described earlier: it takes part, area and channel mapping from
 * it and fails when the reader's part no longer agrees.
 */
#include "cli/formats/NativeImage.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <future>
#include <stdexcept>
#include <system_error>

#include "cli/ParallelRows.h"
#include "cli/Text.h"

namespace {

[[noreturn]] void Fail(const std::string& reason) { throw std::runtime_error(reason); }

// The limits on what a read may make us hold; `target` is the area the
// image will cover.
void CheckReadSize(const SourcePart& part, const PixelArea& target) {
  const PixelArea& d = part.dataWindow;
  // Widened before multiplying, as two int sides can overflow an int product.
  const std::int64_t dataPixels = std::int64_t{d.width} * d.height;
  if (d.width <= 0 || d.height <= 0 || dataPixels > MaxImagePixels) {
    Fail(Concat("bad data window ", std::to_string(d.width), " x ", std::to_string(d.height),
                dataPixels > MaxImagePixels ? Concat(": over the limit of ", std::to_string(MaxImagePixels), " pixels")
                                            : std::string()));
  }
  const std::int64_t channels = static_cast<std::int64_t>(part.channels.size());
  const std::int64_t targetPixels = std::int64_t{target.width} * target.height;
  // The limit is divided instead of the pixels multiplied, so the test itself cannot overflow:
  // with 4 channels either area may cover a quarter of MaxImageSamples. The inner max keeps a part
  // without channels from dividing by zero.
  if (std::max(dataPixels, targetPixels) > MaxImageSamples / std::max<std::int64_t>(channels, 1)) {
    // The message names the larger area, the data window on a tie.
    const bool data = dataPixels >= targetPixels;
    Fail(Concat(data ? "data window " : "", std::to_string(data ? d.width : target.width), " x ",
                std::to_string(data ? d.height : target.height), " with ", std::to_string(channels),
                " channels is over the limit of ", std::to_string(MaxImageSamples), " samples"));
  }
}

int FindPart(const std::vector<ImagePart>& parts, const std::string& selector) {
  const int part = SelectPart(parts, selector);
  if (part < 0) Fail(NoSuchPart(parts, selector));
  return part;
}

}  // namespace

std::array<int, 4> RgbaSources(FileKind kind, const std::vector<ChannelInfo>& channels, int alphaChannel) {
  std::array<int, 4> source{-1, -1, -1, -1};
  const int n = static_cast<int>(channels.size());
  if (kind == FileKind::Exr) {
    static const char* const names[4] = {"R", "G", "B", "A"};
    for (int k = 0; k < 4; ++k) {
      for (int c = 0; c < n; ++c) {
        if (channels[static_cast<std::size_t>(c)].name == names[k]) {
          source[static_cast<std::size_t>(k)] = c;
          // Of several channels with the same name, the first is taken.
          break;
        }
      }
    }
  } else if (n <= 2) {
    // One channel gives {0, 0, 0, -1}, two give {0, 0, 0, 1}. No channels would give index 0 as
    // well, so callers must rule that out first.
    source = {0, 0, 0, n == 2 ? 1 : -1};
  } else {
    // The reader's alpha index counts only past the three colours and inside the list. Five
    // channels with alphaChannel 4 give {0, 1, 2, 4}; with -1 they give {0, 1, 2, 3}; three
    // channels have no alpha.
    const int alpha = alphaChannel >= 3 && alphaChannel < n ? alphaChannel : (n >= 4 ? 3 : -1);
    source = {0, 1, 2, alpha};
  }
  return source;
}

std::vector<ImagePart> NativeParts(const FormatReader& reader) {
  std::vector<ImagePart> parts;
  for (const SourcePart& p : reader.Parts()) {
    ImagePart part;
    part.name = p.name;
    // Each side falls back to the data window by itself when the display window has none.
    part.width = p.displayWindow.width > 0 ? p.displayWindow.width : p.dataWindow.width;
    part.height = p.displayWindow.height > 0 ? p.displayWindow.height : p.dataWindow.height;
    part.channels = p.channels;
    parts.push_back(std::move(part));
  }
  return parts;
}

// Without pixels it runs the same checks and fills the same description, but the planes stay empty
// and ReadRows is not called.
ImageData LoadNativeImage(FormatReader& reader, const std::string& path, const std::string& partSelector, ReadArea read,
                          bool withPixels) {
  std::vector<ImagePart> parts = NativeParts(reader);
  if (parts.empty()) Fail("no image in the file");
  const int part = FindPart(parts, partSelector);
  const SourcePart& source = reader.Parts()[static_cast<std::size_t>(part)];
  if (source.deep) Fail("deep images are not supported");
  const PixelArea dataWindow = source.dataWindow;
  const PixelArea displayWindow =
      source.displayWindow.width > 0 && source.displayWindow.height > 0 ? source.displayWindow : dataWindow;
  const PixelArea target = read == ReadArea::DataWindow ? dataWindow : displayWindow;
  // Comes before the read below, whose end row is computed in int and relies on this check to fit.
  const std::string fault = WindowsFault(dataWindow, displayWindow, target);
  if (!fault.empty()) Fail(fault);
  if (source.channels.empty()) Fail("image has no channels");
  CheckReadSize(source, target);

  ImageData image = DescribedImage(path, reader.FormatName(), reader.Kind(), source.channels, std::move(parts), part,
                                   dataWindow, displayWindow);

  const int n = static_cast<int>(source.channels.size());
  // Counts the data window, not the target: the file's samples are read where they lie and moved
  // onto the target only in AssembleImage.
  const std::size_t pixels = static_cast<std::size_t>(dataWindow.width) * static_cast<std::size_t>(dataWindow.height);
  std::vector<std::vector<float>> planes(static_cast<std::size_t>(n));
  if (withPixels) {
    std::vector<float> interleaved(pixels * static_cast<std::size_t>(n));
    reader.ReadRows(part, dataWindow.y, dataWindow.y + dataWindow.height, 0, n, interleaved.data());
    // Sized before the parallel loop, so the chunks write to separate elements and no vector grows
    // under them.
    for (std::vector<float>& plane : planes) plane.resize(pixels);
    ForEachChunk(static_cast<std::int64_t>(pixels), kPixelsPerChunk, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i) {
        for (int c = 0; c < n; ++c) {
          // Samples lie pixel by pixel: with 3 channels, channel 2 of pixel 5 is at 5 * 3 + 2 =
          // 17.
          planes[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
              interleaved[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(c)];
        }
      }
    });
  }
  // Must be set before AssembleImage, which fills missing channels only when pixels were read.
  image.pixelsRead = withPixels;

  return AssembleImage(std::move(image), std::move(planes), source.alphaChannel, source.unassociatedAlpha,
                       source.colourTag, target);
}

std::string WindowsFault(const PixelArea& dataWindow, const PixelArea& displayWindow, const PixelArea& target) {
  for (const PixelArea& window : {dataWindow, displayWindow}) {
    // Past here a window's right and bottom edges are ints too.
    if (std::int64_t{window.x} + window.width > INT_MAX || std::int64_t{window.y} + window.height > INT_MAX) {
      return Concat(window == dataWindow ? "data" : "display", " window reaches past the largest coordinate");
    }
  }
  if (target.width <= 0 || target.height <= 0) return "image has no pixels";
  if (std::int64_t{target.width} * target.height > MaxImagePixels) {
    return Concat(std::to_string(target.width), " x ", std::to_string(target.height), " is over the limit of ",
                  std::to_string(MaxImagePixels), " pixels");
  }
  return {};
}

ImageData DescribedImage(const std::string& path, std::string formatName, FileKind kind,
                         std::vector<ChannelInfo> channels, std::vector<ImagePart> parts, int part,
                         const PixelArea& dataWindow, const PixelArea& displayWindow) {
  ImageData image;
  image.path = path;
  image.formatName = std::move(formatName);
  image.kind = kind;
  image.channels = std::move(channels);
  image.parts = std::move(parts);
  image.part = part;
  image.displayWindow = displayWindow;
  image.dataWindow = dataWindow;
  // Read over the data window, then moved onto the area asked for.
  image.area = dataWindow;
  image.width = dataWindow.width;
  image.height = dataWindow.height;
  // The window's offset is not added: a window at x 100 and 50 wide gives 50 here.
  image.coverRight = dataWindow.width;
  image.coverBottom = dataWindow.height;
  return image;
}

// `planes` needs an entry for each channel even without pixels, since it is indexed by channel
// either way; the entries may be empty. `image` must have at least one channel.
ImageData AssembleImage(ImageData image, std::vector<std::vector<float>> planes, int alphaChannel,
                        bool unassociatedAlpha, const std::string& colourTag, const PixelArea& target) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  const std::array<int, 4> rgbaSource = RgbaSources(image.kind, image.channels, alphaChannel);
  image.rgbaSource = rgbaSource;
  for (std::size_t k = 0; k < 4; ++k) {
    const int c = rgbaSource[k];
    if (c >= 0) {
      // Copied, not moved: grey feeds one plane to three colours, and OpenEXR's auxiliary planes
      // below need it again.
      image.rgba[k] = planes[static_cast<std::size_t>(c)];
      image.rgbaFormat[k] = image.channels[static_cast<std::size_t>(c)].format;
    } else {
      // A missing colour reads as 0 and a missing alpha as 1, which is opaque. Its format is
      // borrowed from the first channel.
      if (image.pixelsRead) image.rgba[k] = std::vector<float>(pixels, k == 3 ? 1.0f : 0.0f);
      image.rgbaFormat[k] = image.channels[0].format;
    }
  }
  // Alpha not marked straight is associated (always so for OpenEXR).
  image.alphaAssociated = rgbaSource[3] >= 0 && !unassociatedAlpha;
  image.colourTag = colourTag;
  if (image.kind == FileKind::Exr) {
    for (std::size_t c = 0; c < image.channels.size(); ++c) {
      const ChannelInfo& info = image.channels[c];
      // Every channel goes in, those already used as R, G, B or A too. This is the plane's last
      // use, so it can be moved.
      image.aux.push_back(ImagePlane{info.name, info.format, std::move(planes[c]), static_cast<int>(c)});
    }
  }
  const PixelArea dataWindow = image.dataWindow;
  if (target != dataWindow) return PlaceImage(std::move(image), target);
  return image;
}

// Calls `band` from the calling thread, top to bottom, with rows [y0, y1) counted from the top of
// image.area. Both buffers are reused for the next band, so a handler must copy what it wants to
// keep.
void ReadNativeRows(FormatReader& reader, const ImageData& image,
                    const std::function<void(int, int, const float*, const float*)>& band, std::int64_t bandPixels) {
  if (image.part < 0 || image.part >= static_cast<int>(reader.Parts().size())) Fail("the file changed while it was read");
  const SourcePart& source = reader.Parts()[static_cast<std::size_t>(image.part)];
  const int channelCount = static_cast<int>(source.channels.size());
  if (source.dataWindow != image.dataWindow || channelCount != static_cast<int>(image.channels.size()) || source.deep) {
    Fail("the file changed while it was read");
  }
  CheckReadSize(source, image.area);
  // Starts as an empty range that the first channel found will replace. One contiguous span is
  // read: channels 0, 1, 2 and 5 make it 0 to 5, with 3 and 4 read but not used.
  int first = channelCount, last = -1;
  std::vector<int> taken(image.rgbaSource.begin(), image.rgbaSource.end());
  for (const ImagePlane& plane : image.aux) {
    if (plane.channel < 0) throw std::invalid_argument("an auxiliary plane that is no channel of the file");
    taken.push_back(plane.channel);
  }
  for (const int c : taken) {
    if (c >= channelCount) Fail("the file changed while it was read");
    if (c >= 0) {
      first = std::min(first, c);
      last = std::max(last, c);
    }
  }
  // Nothing mapped still reads channel 0, so the count and buffer sizes stay valid.
  if (last < 0) first = last = 0;
  const int count = last - first + 1;
  // At least one row and at most the image: 1000000 pixels at width 1920 give 520 rows.
  const std::int64_t bandRows = std::clamp<std::int64_t>(bandPixels / std::max(image.width, 1), 1, image.height);
  const PixelArea& data = source.dataWindow;
  const std::int64_t dataTop = data.y, dataBottom = std::int64_t{data.y} + data.height;
  const std::size_t bandSize = static_cast<std::size_t>(bandRows) * static_cast<std::size_t>(image.width);
  // File rows are read in blocks of whole bands, at least the reader's
  // preferred rows each (within about 2 M pixels), and the next block is
  // decoded while the bands of this one are handed over.
  const std::int64_t wantedRows =
      std::min<std::int64_t>(reader.PreferredRows(image.part), (std::int64_t{1} << 21) / std::max(image.width, 1));
  // Rounded up to whole bands so that no band straddles two blocks: 1092 wanted rows with bands of
  // 520 give 3 bands, 1560 rows.
  const std::int64_t blockImageRows = std::max<std::int64_t>(1, (wantedRows + bandRows - 1) / bandRows) * bandRows;
  struct Block {
    std::int64_t top = 0, bottom = 0;  // file rows held
    std::vector<float> values;
  };
  const auto readBlock = [&](std::int64_t index, Block& block) {
    const std::int64_t y0 = index * blockImageRows;
    const std::int64_t y1 = std::min<std::int64_t>(y0 + blockImageRows, image.height);
    // Image rows become file rows, cut to those the data window has.
    block.top = std::max(image.area.y + y0, dataTop);
    block.bottom = std::min(image.area.y + y1, dataBottom);
    // A block wholly outside the data keeps its old values; they are not looked at, because
    // rowInData is false for all its rows.
    if (block.top >= block.bottom) return;
    block.values.resize(static_cast<std::size_t>(block.bottom - block.top) * static_cast<std::size_t>(data.width) *
                        static_cast<std::size_t>(count));
    reader.ReadRows(image.part, static_cast<int>(block.top), static_cast<int>(block.bottom), first, last + 1,
                    block.values.data());
  };
  const std::int64_t blocks = (image.height + blockImageRows - 1) / blockImageRows;
  Block current, next;
  readBlock(0, current);
  std::vector<float> rgba(bandSize * 4);
  std::vector<float> aux(bandSize * image.aux.size());
  const std::size_t auxCount = image.aux.size();
  const std::int64_t width = image.width;
  for (std::int64_t b = 0; b < blocks; ++b) {
    // Joined before `next` goes, also when a band's handler throws.
    std::future<void> ahead;
    if (b + 1 < blocks) {
      // Writes only `next` while the bands below read only `current`. One read ends before another
      // is started, so ReadRows is not called twice at once from here.
      const auto readNext = [&, b] { readBlock(b + 1, next); };
      try {
        ahead = std::async(std::launch::async, readNext);
      } catch (const std::system_error&) {
        ahead = std::async(std::launch::deferred, readNext);  // no thread to be had: read after the bands
      }
    }
    const std::int64_t blockTop = current.top;
    const std::vector<float>& stored = current.values;
    const std::int64_t blockEnd = std::min<std::int64_t>((b + 1) * blockImageRows, image.height);
    for (std::int64_t y0 = b * blockImageRows; y0 < blockEnd; y0 += bandRows) {
    const std::int64_t y1 = std::min<std::int64_t>(y0 + bandRows, image.height);
    // The chunk size is turned from pixels into rows, at least one, as chunks are split between
    // rows.
    ForEachChunk(y1 - y0, std::max<std::int64_t>(kPixelsPerChunk / std::max<std::int64_t>(width, 1), 1),
                 [&](std::int64_t begin, std::int64_t end) {
                   for (std::int64_t r = begin; r < end; ++r) {
                     const std::int64_t fileY = image.area.y + y0 + r;
                     const bool rowInData = fileY >= dataTop && fileY < dataBottom;
                     // The position follows from the row alone, so chunks running side by side
                     // write separate parts of the band.
                     float* out = rgba.data() + r * width * 4;
                     float* auxOut = aux.data() + static_cast<std::size_t>(r * width) * auxCount;
                     for (std::int64_t x = 0; x < width; ++x, out += 4) {
                       const std::int64_t fileX = image.area.x + x;
                       const bool inData = rowInData && fileX >= data.x && fileX < std::int64_t{data.x} + data.width;
                       // Stored rows are as wide as the data window and start at blockTop. With
                       // data.x 10, width 100 and count 4, column 15 two rows down is at (2 * 100
                       // + 5) * 4 = 820.
                       const float* px = inData ? stored.data() + ((fileY - blockTop) * data.width + (fileX - data.x)) * count
                                                : nullptr;
                       for (std::size_t k = 0; k < 4; ++k) {
                         const int c = image.rgbaSource[k];
                         // Outside the data window alpha is 0 too; the 1 for a missing alpha holds
                         // only inside it. Subtracting `first` turns a file channel into its place
                         // in the span read.
                         out[k] = !inData ? 0.0f : c >= 0 ? px[c - first] : k == 3 ? 1.0f : 0.0f;
                       }
                       for (std::size_t j = 0; j < auxCount; ++j)
                         *auxOut++ = inData ? px[image.aux[j].channel - first] : 0.0f;
                     }
                   }
                 });
    band(static_cast<int>(y0), static_cast<int>(y1), rgba.data(), auxCount == 0 ? nullptr : aux.data());
    }
    // Waits for the next block, or reads it now if deferred, and rethrows a failed read, by which
    // time this block's bands have been handed over. The last block has nothing to wait for.
    if (ahead.valid()) ahead.get();
    // The used block becomes the next one to fill, so its storage is reused.
    std::swap(current, next);
  }
}
