// OpenEXR's ZIP and ZIPS chunks through libdeflate. The chunk layout (bytes
// split into two halves, then differences) is OpenEXR's own; only the
// deflate stream is made and read by libdeflate, which does the same
// zlib-format work several times faster than zlib, into files no larger than
// OpenEXR's default level gives. Files stay plain OpenEXR files: any
// reader reads what is written here, and this reads any writer's chunks.
#pragma once

#include <OpenEXR/openexr.h>

#include <cstddef>

// A decode pipeline's decompress step for ZIP and ZIPS parts: the packed
// chunk into its unpacked buffer. A stream that is damaged or inflates to any
// other size than the chunk's is EXR_ERR_CORRUPT_CHUNK.
exr_result_t InflateExrZipChunk(exr_decode_pipeline_t* pipeline);

// One chunk's samples (as stored: each line's channels in turn, little-endian)
// into `out`, which has room for `size` bytes (never more is written); `work`
// has room for 2 * `size`. Returns the bytes written: the compressed stream,
// or the samples as they are when that is no smaller, as OpenEXR stores such
// a chunk.
std::size_t DeflateExrZipChunk(const unsigned char* samples, std::size_t size, unsigned char* work,
                               unsigned char* out);
