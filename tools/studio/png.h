#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An 8-bit RGB PNG of width x height pixels from rows of RGBA pixels given
// bottom row first, as glReadPixels returns them. The image data is kept in
// stored (uncompressed) deflate blocks: a still is written once, and
// needs no compression library.
std::vector<unsigned char> encodePng(int width, int height, const unsigned char *rgbaBottomUp);

// The checksums PNG and zlib use: CRC-32 (ISO 3309) and Adler-32.
uint32_t crc32Of(const unsigned char *bytes, size_t length, uint32_t crc = 0);
uint32_t adler32Of(const unsigned char *bytes, size_t length);
