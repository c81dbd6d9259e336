/*
 * Decodes the chunks of an OpenEXR part that overlap a band of rows and writes the chosen channels
 * as interleaved floats. The constructor opens the file once, and ReadRows first lists the
 * scanline chunks or tiles it needs, then lets several threads take them from a shared counter.
 * Each thread has its own decoder and sample buffer, while the library context is shared. Library
 * messages are kept per thread under a lock, so that an exception carries the message of the
 * thread that failed.
 */
#include "cli/formats/ExrChunks.h"

#include <Imath/half.h>
#include <OpenEXR/openexr.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/ParallelRows.h"
#include "cli/Text.h"
#include "cli/formats/ExrZip.h"

// Owned by the reader through a pointer, so its address stays fixed; the library holds that
// address as user data for KeepError. The destructor skips a context that was never opened.
struct ExrChunkFile {
  exr_context_t context = nullptr;
  // Guards firstError, which the decoding threads fill, read and clear at the same time.
  std::mutex lock;
  // Each thread's first message of the library since its current step
  // began, for that step's one line.
  std::map<std::thread::id, std::string> firstError;

  ~ExrChunkFile() {
    if (context != nullptr) exr_finish(&context);
  }
};

namespace {

// Called by the library on the thread where the error arises, which is why the thread's id can
// serve as the key. Later messages of the same step are ignored.
void KeepError(exr_const_context_t context, exr_result_t, const char* message) {
  void* user = nullptr;
  if (exr_get_user_data(context, &user) != EXR_ERR_SUCCESS || user == nullptr || message == nullptr) return;
  ExrChunkFile& file = *static_cast<ExrChunkFile*>(user);
  const std::lock_guard<std::mutex> hold(file.lock);
  std::string& first = file.firstError[std::this_thread::get_id()];
  if (first.empty()) first = message;
}

// Clears this thread's entry only. Without it, a message from an earlier chunk could be reported
// as the reason for a later failure.
void ForgetErrors(ExrChunkFile& file) {
  const std::lock_guard<std::mutex> hold(file.lock);
  file.firstError.erase(std::this_thread::get_id());
}

// Uses the message kept for this thread, or the library's general text for the code if there is
// none. The result reads like "tile 3, 1 is damaged (reason)".
[[noreturn]] void Fail(ExrChunkFile& file, exr_result_t code, const std::string& what) {
  std::string detail;
  {
    const std::lock_guard<std::mutex> hold(file.lock);
    const auto found = file.firstError.find(std::this_thread::get_id());
    if (found != file.firstError.end()) detail = found->second;
  }
  if (detail.empty()) detail = exr_get_default_error_message(code);
  throw std::runtime_error(Concat(what, " (", detail, ")"));
}

// One chunk's place in the part's data window.
struct ChunkPlace {
  // Position in the file's own pixel coordinates, not relative to the data window's corner. Width
  // and height are already cut at the window's edge.
  int x = 0, y = 0, width = 0, height = 0;
  int tileX = -1, tileY = -1;  // -1: a scanline chunk
};

// Half samples take 2 bytes; float and unsigned integer samples both take 4.
int BytesOf(exr_pixel_type_t type) { return type == EXR_PIXEL_HALF ? 2 : 4; }

// One thread's decoder and the chunk's samples as stored, channel after channel.
struct ChunkDecoder {
  // Must be destroyed through the library once started is set, which the Finish guard in ReadRows
  // does.
  exr_decode_pipeline_t pipeline{};
  bool started = false;
  // Grows to the largest chunk seen and is reused, so that not every chunk allocates.
  std::vector<unsigned char> samples;
};

}  // namespace

ExrChunkReader::ExrChunkReader(const std::string& path) : file_(std::make_unique<ExrChunkFile>()) {
  exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  init.error_handler_fn = &KeepError;
  init.user_data = file_.get();
  const exr_result_t result = exr_start_read(&file_->context, path.c_str(), &init);
  if (result != EXR_ERR_SUCCESS) Fail(*file_, result, "cannot read the file's headers");
}

// Defined here because destroying the unique_ptr needs the complete ExrChunkFile.
ExrChunkReader::~ExrChunkReader() = default;

// Expects [top, bottom) to lie inside the data window and out to hold (bottom - top) * width *
// (end - first) floats. Channels first up to but not including end are read; one that the file's
// chunks do not have leaves its floats untouched.
void ExrChunkReader::ReadRows(int part, const SourcePart& info, int top, int bottom, int first, int end, float* out) {
  ExrChunkFile& file = *file_;
  const exr_context_t context = file.context;
  const PixelArea& data = info.dataWindow;
  const std::size_t width = static_cast<std::size_t>(data.width);
  const std::size_t n = static_cast<std::size_t>(end - first);

  // The chunks that hold rows [top, bottom).
  std::vector<ChunkPlace> chunks;
  if (info.tiled) {
    uint32_t tileWidth = 0, tileHeight = 0;
    exr_tile_level_mode_t levels{};
    exr_tile_round_mode_t round{};
    const exr_result_t r = exr_get_tile_descriptor(context, part, &tileWidth, &tileHeight, &levels, &round);
    if (r != EXR_ERR_SUCCESS || tileWidth == 0 || tileHeight == 0) Fail(file, r, "cannot read the part's tile size");
    const std::int64_t tw = tileWidth, th = tileHeight;
    // Rounds up, so a window 100 wide with tiles of 64 has 2 across, the second cut to 36 pixels
    // below.
    const std::int64_t across = (std::int64_t{data.width} + tw - 1) / tw;
    for (std::int64_t ty = (top - std::int64_t{data.y}) / th; ty * th + data.y < bottom; ++ty) {
      for (std::int64_t tx = 0; tx < across; ++tx) {
        ChunkPlace c;
        c.tileX = static_cast<int>(tx);
        c.tileY = static_cast<int>(ty);
        c.x = static_cast<int>(data.x + tx * tw);
        c.y = static_cast<int>(data.y + ty * th);
        c.width = static_cast<int>(std::min<std::int64_t>(tw, std::int64_t{data.x} + data.width - c.x));
        c.height = static_cast<int>(std::min<std::int64_t>(th, std::int64_t{data.y} + data.height - c.y));
        chunks.push_back(c);
      }
    }
  } else {
    int32_t lines = 0;
    const exr_result_t r = exr_get_scanlines_per_chunk(context, part, &lines);
    if (r != EXR_ERR_SUCCESS || lines <= 0) Fail(file, r, "cannot read the part's chunk size");
    // With the window starting at row 10, 16 lines per chunk and a band of 30 to 50, k starts at
    // 20 / 16 = 1. That gives chunks at rows 26 and 42, and the next, at 58, ends the loop. The
    // first chunk starts above the band; its extra rows are decoded but not copied.
    for (std::int64_t k = (top - std::int64_t{data.y}) / lines; k * lines + data.y < bottom; ++k) {
      ChunkPlace c;
      c.x = data.x;
      c.y = static_cast<int>(data.y + k * lines);
      c.width = data.width;
      c.height = static_cast<int>(std::min<std::int64_t>(lines, std::int64_t{data.y} + data.height - c.y));
      chunks.push_back(c);
    }
  }

  exr_compression_t compression = EXR_COMPRESSION_NONE;
  const exr_result_t got = exr_get_compression(context, part, &compression);
  if (got != EXR_ERR_SUCCESS) Fail(file, got, "cannot read the part's compression");
  const bool zip = compression == EXR_COMPRESSION_ZIP || compression == EXR_COMPRESSION_ZIPS;

  std::atomic<std::size_t> next{0};
  // The range arguments are ignored: each call takes chunks from next until none are left, so a
  // slow chunk does not hold up the others.
  const auto decodeChunks = [&](std::int64_t, std::int64_t) {
    ChunkDecoder decoder;
    // Declared after decoder and so destroyed before it, while the pipeline still exists; it also
    // runs when an exception leaves the loop.
    struct Finish {
      exr_context_t context;
      ChunkDecoder& d;
      ~Finish() {
        if (d.started) exr_decoding_destroy(context, &d.pipeline);
      }
    } finish{context, decoder};
    for (std::size_t i = next++; i < chunks.size(); i = next++) try {
      ForgetErrors(file);
      const ChunkPlace& place = chunks[i];
      const std::string where = place.tileX < 0
                                    ? Concat("the chunk of rows from ", std::to_string(place.y), " is damaged")
                                    : Concat("tile ", std::to_string(place.tileX), ", ", std::to_string(place.tileY),
                                             " is damaged");
      exr_chunk_info_t chunk{};
      // The two zeros select level 0 in both directions, the full-resolution image.
      exr_result_t r = place.tileX < 0 ? exr_read_scanline_chunk_info(context, part, place.y, &chunk)
                                       : exr_read_tile_chunk_info(context, part, place.tileX, place.tileY, 0, 0, &chunk);
      if (r != EXR_ERR_SUCCESS) Fail(file, r, where);
      // The buffer sizes and the copy below rely on the computed place, so a chunk that reports
      // another size is refused.
      if (chunk.width != place.width || chunk.height != place.height) {
        Fail(file, EXR_ERR_CORRUPT_CHUNK, where);
      }
      // The first chunk sets the pipeline up and later ones reuse it. started is set only after
      // success, so a failed first setup is not destroyed.
      r = decoder.started ? exr_decoding_update(context, part, &chunk, &decoder.pipeline)
                          : exr_decoding_initialize(context, part, &chunk, &decoder.pipeline);
      if (r != EXR_ERR_SUCCESS) Fail(file, r, where);
      decoder.started = true;
      exr_decode_pipeline_t& pipeline = decoder.pipeline;
      const std::size_t pixels = static_cast<std::size_t>(place.width) * static_cast<std::size_t>(place.height);
      // Where each wanted channel's samples go in the chunk's buffer.
      std::vector<std::size_t> offsets(static_cast<std::size_t>(pipeline.channel_count), SIZE_MAX);
      // Maps each channel of the file to its index in info.channels; -1 marks one that was not
      // asked for.
      std::vector<int> targets(offsets.size(), -1);
      std::size_t bytes = 0;
      for (int c = 0; c < pipeline.channel_count; ++c) {
        const exr_coding_channel_info_t& channel = pipeline.channels[c];
        for (int k = first; k < end; ++k) {
          if (info.channels[static_cast<std::size_t>(k)].name == channel.channel_name) targets[static_cast<std::size_t>(c)] = k;
        }
        if (targets[static_cast<std::size_t>(c)] < 0) continue;
        // Refuses subsampled channels, whose planes would be smaller than the place assumed here.
        if (channel.width != place.width || channel.height != place.height) Fail(file, EXR_ERR_CORRUPT_CHUNK, where);
        offsets[static_cast<std::size_t>(c)] = bytes;
        bytes += pixels * static_cast<std::size_t>(BytesOf(static_cast<exr_pixel_type_t>(channel.data_type)));
      }
      // Has to come before the pointers are set below, since growing the vector can move its
      // storage.
      if (decoder.samples.size() < bytes) decoder.samples.resize(bytes);
      for (int c = 0; c < pipeline.channel_count; ++c) {
        exr_coding_channel_info_t& channel = pipeline.channels[c];
        const std::size_t offset = offsets[static_cast<std::size_t>(c)];
        // A channel not asked for is skipped by the library.
        channel.decode_to_ptr = offset == SIZE_MAX ? nullptr : decoder.samples.data() + offset;
        // Asking for the stored type leaves the conversion to float to the copy loop below.
        channel.user_data_type = channel.data_type;
        channel.user_bytes_per_element = static_cast<int16_t>(BytesOf(static_cast<exr_pixel_type_t>(channel.data_type)));
        channel.user_pixel_stride = channel.user_bytes_per_element;
        channel.user_line_stride = channel.user_bytes_per_element * place.width;
      }
      // The library picks its routines from the channel settings above, so they must be complete
      // by now. It also sets decompress_fn, so the ZIP replacement has to follow.
      r = exr_decoding_choose_default_routines(context, part, &pipeline);
      if (r == EXR_ERR_SUCCESS && zip) pipeline.decompress_fn = &InflateExrZipChunk;
      if (r == EXR_ERR_SUCCESS) r = exr_decoding_run(context, part, &pipeline);
      if (r != EXR_ERR_SUCCESS) Fail(file, r, where);

      // The chunk's rows inside the band, into the interleaved floats.
      const int y0 = std::max(place.y, top), y1 = std::min(place.y + place.height, bottom);
      for (int c = 0; c < pipeline.channel_count; ++c) {
        const int k = targets[static_cast<std::size_t>(c)];
        if (k < 0) continue;
        const exr_pixel_type_t type = static_cast<exr_pixel_type_t>(pipeline.channels[c].data_type);
        const unsigned char* plane = decoder.samples.data() + offsets[static_cast<std::size_t>(c)];
        const std::size_t stride = static_cast<std::size_t>(BytesOf(type));
        for (int y = y0; y < y1; ++y) {
          const unsigned char* from =
              plane + static_cast<std::size_t>(y - place.y) * static_cast<std::size_t>(place.width) * stride;
          // Row, then pixel, then channel: for a width of 100 and 3 channels, the third row of the
          // band, 64 pixels in, second channel, is (2 * 100 + 64) * 3 + 1 = 793.
          float* to = out + ((static_cast<std::size_t>(y - top) * width + static_cast<std::size_t>(place.x - data.x)) * n) +
                      static_cast<std::size_t>(k - first);
          for (int x = 0; x < place.width; ++x, from += stride, to += n) {
            if (type == EXR_PIXEL_HALF) {
              std::uint16_t bits;
              std::memcpy(&bits, from, 2);
              Imath::half h;
              h.setBits(bits);
              *to = static_cast<float>(h);
            } else if (type == EXR_PIXEL_FLOAT) {
              // Copied bytewise because a float plane that follows an odd number of half samples
              // does not start on a multiple of 4.
              std::memcpy(to, from, 4);
            } else {
              // Unsigned integers are scaled to the range 0 to 1, so 2147483648 becomes 0.5.
              std::uint32_t v;
              std::memcpy(&v, from, 4);
              *to = static_cast<float>(v) * (1.0f / 4294967295.0f);
            }
          }
        }
      }
    } catch (...) {
      next = chunks.size();  // the other threads stop at their next chunk
      throw;
    }
  };
  // No more workers than chunks, since a further one would find nothing to take.
  const std::int64_t workers = std::min<std::int64_t>(static_cast<std::int64_t>(chunks.size()), ToolThreads());
  ForEachChunk(workers, 1, decodeChunks);
}
