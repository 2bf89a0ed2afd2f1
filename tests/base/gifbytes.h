// Builds GIF files byte by byte for the decoder tests: a plain LZW encoder
// (variable code size, no clear codes after the first, table capped at
// 4096 entries) and the block structure around it.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gifbytes {

// Turns pixel index lists into complete GIF byte streams. Each builder appends to one byte vector,
// so calls must follow file order: header, one or more images, then the 0x3B trailer, as simpleGif
// does. The image step encodes the pixels and cuts the code stream into length-prefixed blocks.
struct Encoded {
    std::vector<uint8_t> data;  // the LZW code stream, before sub-blocking
    int tableSize = 0;          // entries the decoder's table reaches
};

// Needs at least one pixel, each below 1 << m, because a pixel value serves as its own code. With
// m = 8, pixels 5, 5, 5 give the codes 256, 5, 258, 257 and a tableSize of 259.
inline Encoded lzwEncode(const std::vector<uint8_t>& pixels, int m) {
    Encoded out;
    const int clear = 1 << m, end = clear + 1;
    int codeSize = m + 1;
    uint32_t acc = 0;
    int bits = 0;
    // Packs codes lowest bit first. Fewer than 8 bits remain between calls, so a 12-bit code never
    // overflows acc.
    auto put = [&](int code) {
        acc |= static_cast<uint32_t>(code) << bits;
        bits += codeSize;
        while (bits >= 8) {
            out.data.push_back(static_cast<uint8_t>(acc & 0xFF));
            acc >>= 8;
            bits -= 8;
        }
    };
    // The code size follows the decoder's table, which runs one entry
    // behind the encoder's dictionary.
    int decoderSize = clear + 2;
    // The decoder adds no entry for the first code after a clear, having no previous string to
    // extend.
    bool first = true;
    auto emit = [&](int code) {
        put(code);
        if (first) {
            first = false;
            return;
        }
        if (decoderSize < 4096) {
            ++decoderSize;
            // With m = 8 the table starts at 258, so codes widen to 10 bits once it reaches 512.
            if (decoderSize == (1 << codeSize) && codeSize < 12) ++codeSize;
        }
    };
    std::map<std::pair<int, int>, int> dict;
    int next = end + 1;
    put(clear);
    int w = pixels[0];
    for (std::size_t i = 1; i < pixels.size(); ++i) {
        int c = pixels[i];
        auto it = dict.find({w, c});
        if (it != dict.end()) {
            w = it->second;
            continue;
        }
        emit(w);
        if (next < 4096) dict[{w, c}] = next++;
        w = c;
    }
    emit(w);
    put(end);
    // The last partial byte is padded with zero bits.
    if (bits > 0) out.data.push_back(static_cast<uint8_t>(acc & 0xFF));
    out.tableSize = decoderSize;
    return out;
}

inline void put16(std::vector<uint8_t>& b, int v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

inline std::vector<uint8_t> header(int width, int height) {
    std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
    put16(b, width);
    put16(b, height);
    b.push_back(0xF7);  // global colour table of 256 entries
    b.push_back(0);
    b.push_back(0);
    // A grey ramp: index i has the colour (i, i, i).
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) b.push_back(static_cast<uint8_t>(i));
    return b;
}

// 300 bytes become blocks of 255 and 45, then the zero terminator; empty data gives the terminator
// alone.
inline void subBlocks(std::vector<uint8_t>& b, const std::vector<uint8_t>& data) {
    for (std::size_t i = 0; i < data.size(); i += 255) {
        std::size_t n = data.size() - i < 255 ? data.size() - i : 255;
        b.push_back(static_cast<uint8_t>(n));
        b.insert(b.end(), data.begin() + static_cast<long>(i), data.begin() + static_cast<long>(i + n));
    }
    b.push_back(0);
}

inline void image(std::vector<uint8_t>& b, int width, int height, const std::vector<uint8_t>& pixels,
                  int m = 8, uint8_t packed = 0) {
    b.push_back(0x2C);
    put16(b, 0);
    put16(b, 0);
    put16(b, width);
    put16(b, height);
    // Written as given: no local colour table follows and the pixels are not reordered to match
    // its flags.
    b.push_back(packed);
    b.push_back(static_cast<uint8_t>(m));
    subBlocks(b, lzwEncode(pixels, m).data);
}

inline std::vector<uint8_t> simpleGif(int width, int height, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> b = header(width, height);
    image(b, width, height, pixels);
    b.push_back(0x3B);
    return b;
}

inline void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace gifbytes
