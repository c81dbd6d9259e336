// How OpenEXR lays out a scanline part: the lines one chunk holds for each
// compression, by its number in the file (and in Imf::Compression).
#pragma once

// 0 for a number not known here (a codec newer than these).
inline int ExrLinesPerChunk(int compression) {
  switch (compression) {
    case 0:  // none
    case 1:  // rle
    case 2:  // zips
      return 1;
    case 3:  // zip
    case 5:  // pxr24
      return 16;
    case 4:  // piz
    case 6:  // b44
    case 7:  // b44a
    case 8:  // dwaa
      return 32;
    case 9:  // dwab
      return 256;
    default:
      return 0;
  }
}
