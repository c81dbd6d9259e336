// Reading a fuzzer's bytes as the values a harness needs. Every read is
// defined past the end of the input (zeros), so any byte string is a valid
// input; the value tables put the awkward numbers (NaN, infinities, extremes)
// a single byte away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// Stops the run loudly: the fuzzer (or the replay test) reports the input.
#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

struct FuzzInput {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;

  FuzzInput(const uint8_t* d, size_t n) : data(d), size(n) {}

  size_t Remaining() const { return size - at; }

  uint8_t Byte() { return at < size ? data[at++] : 0; }

  // Copies n bytes; zeros once the input is used up.
  void Bytes(void* out, size_t n) {
    unsigned char* o = static_cast<unsigned char*>(out);
    const size_t k = n < Remaining() ? n : Remaining();
    if (k > 0) std::memcpy(o, data + at, k);
    if (n > k) std::memset(o + k, 0, n - k);
    at += k;
  }

  bool Bool() { return (Byte() & 1) != 0; }

  uint32_t U32() {
    uint32_t v = 0;
    Bytes(&v, sizeof v);
    return v;
  }
  int32_t I32() {
    int32_t v = 0;
    Bytes(&v, sizeof v);
    return v;
  }
  int64_t I64() {
    int64_t v = 0;
    Bytes(&v, sizeof v);
    return v;
  }

  // lo .. hi inclusive (hi - lo below 256).
  int IntIn(int lo, int hi) { return lo + static_cast<int>(Byte() % static_cast<unsigned>(hi - lo + 1)); }

  // A coordinate: mostly small, sometimes at or near the ends of the int range.
  int Coord() {
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    switch (Byte() % 8) {
      case 0: return kMin;
      case 1: return kMax;
      case 2: return kMin + 1;
      case 3: return kMax - 1;
      case 4: return I32();
      default: return static_cast<int8_t>(Byte());
    }
  }

  // Byte 0 keeps the default; the next codes are the awkward values; the
  // rest are small multiples of 1/16 around zero, or raw bits.
  double Double(double dflt) {
    const uint8_t b = Byte();
    switch (b) {
      case 0: return dflt;
      case 1: return std::numeric_limits<double>::quiet_NaN();
      case 2: return std::numeric_limits<double>::infinity();
      case 3: return -std::numeric_limits<double>::infinity();
      case 4: return 0.0;
      case 5: return -0.0;
      case 6: return std::numeric_limits<double>::denorm_min();
      case 7: return 1e300;
      case 8: return -1e300;
      case 9: return std::numeric_limits<double>::max();
      case 10: return 1e-12;
      case 11: return 2147483648.0;
      case 12: return -2147483649.0;
      case 13: {
        double v = 0.0;
        Bytes(&v, sizeof v);
        return v;
      }
      case 14: return 1e-7;
      case 15: return 1e9;
      default: return (static_cast<int>(b) - 136) / 16.0;
    }
  }

  float Float(float dflt) {
    const uint8_t b = Byte();
    switch (b) {
      case 0: return dflt;
      case 1: return std::numeric_limits<float>::quiet_NaN();
      case 2: return std::numeric_limits<float>::infinity();
      case 3: return -std::numeric_limits<float>::infinity();
      case 4: return 0.0f;
      case 5: return -0.0f;
      case 6: return std::numeric_limits<float>::denorm_min();
      case 7: return 1e30f;
      case 8: return -1e30f;
      case 9: return std::numeric_limits<float>::max();
      case 10: return 1e-7f;
      case 11: return 1e-4f;
      case 12: return 0.999f;
      case 13: {
        float v = 0.0f;
        Bytes(&v, sizeof v);
        return v;
      }
      default: return static_cast<float>(static_cast<int>(b) - 136) / 16.0f;
    }
  }

  // An enumeration's code: mostly one of its n values or the first one past
  // them, sometimes any 32-bit value.
  int32_t EnumCode(int n) {
    const uint8_t b = Byte();
    if (b < 240) return static_cast<int32_t>(b % static_cast<unsigned>(n + 1));
    return I32();
  }
};
