#include "cli/formats/ExrZip.h"

#include <libdeflate.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// libdeflate's level 6: its files are no larger than those of OpenEXR's
// default (zlib's level 4), which its lower levels are not on smooth passes
// (up to 14 % larger on a UV pass), for about a tenth more time than them on
// a rendered frame.
constexpr int kZipLevel = 6;

struct FreeCompressor {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Each thread keeps its own (they hold tables of their own and are not shared).
libdeflate_compressor& Compressor() {
  thread_local std::unique_ptr<libdeflate_compressor, FreeCompressor> c(libdeflate_alloc_compressor(kZipLevel));
  if (!c) throw std::bad_alloc();
  return *c;
}
libdeflate_decompressor& Decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, FreeDecompressor> d(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  return *d;
}

// Bytes added lane by lane in a 64-bit word, with no carry from one to the next.
std::uint64_t AddBytes(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, high = 0x8080808080808080ull;
  return ((a & low7) + (b & low7)) ^ ((a ^ b) & high);
}

// t[i] = t[i - 1] + t[i] - 128 (mod 256) for every i from 1: a running sum,
// made eight bytes at a time (each byte less 128 is the byte with its top bit
// flipped; the word's running sums in three shifted additions, then the sum
// of the bytes before it added to every lane).
void UndoDifferences(unsigned char* t, std::size_t size) {
  static_assert(std::endian::native == std::endian::little, "byte j of a word is the j-th byte in memory");
  if (size < 2) return;
  std::size_t i = 1;
  unsigned char before = t[0];
  for (; i + 8 <= size; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, t + i, 8);
    x ^= 0x8080808080808080ull;
    x = AddBytes(x, x << 8);
    x = AddBytes(x, x << 16);
    x = AddBytes(x, x << 32);
    x = AddBytes(x, 0x0101010101010101ull * before);
    std::memcpy(t + i, &x, 8);
    before = static_cast<unsigned char>(x >> 56);
  }
  for (; i < size; ++i) t[i] = static_cast<unsigned char>(t[i - 1] + t[i] - 128);
}

}  // namespace

exr_result_t InflateExrZipChunk(exr_decode_pipeline_t* pipeline) {
  const std::size_t packed = pipeline->chunk.packed_size, size = pipeline->chunk.unpacked_size;
  // The library points the unpacked buffer at the packed one for a chunk
  // stored as it is.
  if (packed == size) return EXR_ERR_SUCCESS;
  if (packed == 0 || pipeline->packed_buffer == nullptr || pipeline->unpacked_buffer == nullptr) {
    return EXR_ERR_CORRUPT_CHUNK;
  }
  thread_local std::vector<unsigned char> inflated;
  try {
    if (inflated.size() < size) inflated.resize(size);
    if (libdeflate_zlib_decompress(&Decompressor(), pipeline->packed_buffer, packed, inflated.data(), size,
                                   nullptr) != LIBDEFLATE_SUCCESS) {
      return EXR_ERR_CORRUPT_CHUNK;
    }
  } catch (const std::bad_alloc&) {
    return EXR_ERR_OUT_OF_MEMORY;
  }
  // Undo the differences, then put the two halves' bytes back in turn.
  unsigned char* t = inflated.data();
  UndoDifferences(t, size);
  unsigned char* out = static_cast<unsigned char*>(pipeline->unpacked_buffer);
  const unsigned char* first = t;
  const unsigned char* second = t + (size + 1) / 2;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    out[i] = *first++;
    out[i + 1] = *second++;
  }
  if (size % 2 != 0) out[size - 1] = *first;
  return EXR_ERR_SUCCESS;
}

std::size_t DeflateExrZipChunk(const unsigned char* samples, std::size_t size, unsigned char* work,
                               unsigned char* out) {
  if (size == 0) return 0;
  // Even bytes to the first half, odd ones to the second, then each byte as
  // its difference from the one before.
  const std::size_t half = (size + 1) / 2;
  unsigned char* split = work;
  unsigned char* diff = work + size;
  for (std::size_t k = 0; k < half; ++k) split[k] = samples[2 * k];
  for (std::size_t k = 0; k < size / 2; ++k) split[half + k] = samples[2 * k + 1];
  diff[0] = split[0];
  for (std::size_t i = 1; i < size; ++i) diff[i] = static_cast<unsigned char>(split[i] - split[i - 1] + 128);
  // Room for one byte less than the samples: a stream that does not fit is
  // no smaller, and the samples are stored instead.
  const std::size_t packed = size > 1 ? libdeflate_zlib_compress(&Compressor(), diff, size, out, size - 1) : 0;
  if (packed != 0) return packed;
  std::copy(samples, samples + size, out);
  return size;
}
