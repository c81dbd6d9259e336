// Images read through the formats' own readers (FormatReader), with the
// meaning LoadImageFile and ReadImageRows give them (ImageFile.h): the same
// checks, planes, channel mapping, windows and messages whatever the reader.
// Errors are std::runtime_error with the reason only; the caller names the file.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "cli/ImageFile.h"
#include "cli/formats/FormatReader.h"

ImageData LoadNativeImage(FormatReader& reader, const std::string& path, const std::string& part, ReadArea read,
                          bool withPixels);

void ReadNativeRows(FormatReader& reader, const ImageData& image,
                    const std::function<void(int, int, const float*, const float*)>& band, std::int64_t bandPixels);

std::vector<ImagePart> NativeParts(const FormatReader& reader);

// Which channels become R, G, B and A (-1: missing): for OpenEXR the channels
// of exactly those names; otherwise by position (one channel grey, two grey
// and alpha, three or more R, G, B and the alpha channel or the fourth).
std::array<int, 4> RgbaSources(FileKind kind, const std::vector<ChannelInfo>& channels, int alphaChannel);

// Empty when a file's windows fit in int coordinates and the area a read
// covers (`target`) has pixels within the limit, else the reason.
std::string WindowsFault(const PixelArea& dataWindow, const PixelArea& displayWindow, const PixelArea& target);

// An image described over its data window, no pixels read yet.
ImageData DescribedImage(const std::string& path, std::string formatName, FileKind kind,
                         std::vector<ChannelInfo> channels, std::vector<ImagePart> parts, int part,
                         const PixelArea& dataWindow, const PixelArea& displayWindow);

// A described image (pixelsRead set) and its planes, one a channel (empty
// without pixels), made into its R, G, B and A and, for OpenEXR, auxiliary
// planes, and placed on `target`: one rule whichever library read the file.
ImageData AssembleImage(ImageData image, std::vector<std::vector<float>> planes, int alphaChannel,
                        bool unassociatedAlpha, const std::string& colourTag, const PixelArea& target);
