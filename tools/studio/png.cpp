#include "png.h"

uint32_t crc32Of(const unsigned char *bytes, size_t length, uint32_t crc)
{
    static uint32_t table[256];
    static bool filled = false;
    if (!filled) {
        for (uint32_t n = 0; n < 256; n++) {
            uint32_t c = n;
            for (int k = 0; k < 8; k++) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            table[n] = c;
        }
        filled = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < length; i++) {
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

uint32_t adler32Of(const unsigned char *bytes, size_t length)
{
    uint32_t a = 1, b = 0;
    for (size_t i = 0; i < length; i++) {
        a = (a + bytes[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

static void putBigEndian(std::vector<unsigned char> *out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<unsigned char>(value >> shift));
    }
}

static void putChunk(std::vector<unsigned char> *out, const char *type,
                     const std::vector<unsigned char> &data)
{
    putBigEndian(out, static_cast<uint32_t>(data.size()));
    size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    putBigEndian(out, crc32Of(out->data() + start, out->size() - start));
}

std::vector<unsigned char> encodePng(int width, int height, const unsigned char *rgbaBottomUp)
{
    // Each row starts with its filter type, 0 (none).
    size_t rowBytes = 1 + static_cast<size_t>(width) * 3;
    std::vector<unsigned char> raw;
    raw.reserve(rowBytes * static_cast<size_t>(height));
    for (int y = height - 1; y >= 0; y--) {
        raw.push_back(0);
        const unsigned char *pixel = rgbaBottomUp + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; x++, pixel += 4) {
            raw.insert(raw.end(), pixel, pixel + 3);
        }
    }

    // A zlib stream (deflate, 32 KiB window, no dictionary) of stored blocks
    // of at most 65535 bytes each.
    std::vector<unsigned char> zlib = {0x78, 0x01};
    size_t done = 0;
    do {
        size_t length = raw.size() - done < 65535 ? raw.size() - done : 65535;
        bool last = done + length == raw.size();
        zlib.push_back(last ? 1 : 0);
        zlib.push_back(static_cast<unsigned char>(length));
        zlib.push_back(static_cast<unsigned char>(length >> 8));
        zlib.push_back(static_cast<unsigned char>(~length));
        zlib.push_back(static_cast<unsigned char>(~length >> 8));
        zlib.insert(zlib.end(), raw.begin() + done, raw.begin() + done + length);
        done += length;
    } while (done < raw.size());
    putBigEndian(&zlib, adler32Of(raw.data(), raw.size()));

    std::vector<unsigned char> header;
    putBigEndian(&header, static_cast<uint32_t>(width));
    putBigEndian(&header, static_cast<uint32_t>(height));
    // 8 bits a channel, colour type 2 (RGB), deflate, filter set 0, no
    // interlace.
    header.insert(header.end(), {8, 2, 0, 0, 0});

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    putChunk(&png, "IHDR", header);
    putChunk(&png, "IDAT", zlib);
    putChunk(&png, "IEND", {});
    return png;
}
