// GIF decoding into palette indexes, bilinear resampling and the mapping of
// palette indexes to values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/gifinput.h"
#include "tests/base/gifbytes.h"

namespace {

// A matrix addressed from 1 in both directions, the way the decoder and the resampler index it:
// row 0 and column 0 are allocated but stay unused. Grid(2, 2) has 9 cells, and rows[1] points at
// cells[3]. The row pointers refer to this object's own cells, so a copy would still point into
// its source; pass it by reference.
struct Grid {
    Grid(int nrows, int ncols, double init = 0.0)
        : rows(nrows + 1), cells(static_cast<std::size_t>(nrows + 1) * (ncols + 1), init) {
        for (int r = 0; r <= nrows; ++r) rows[r] = &cells[static_cast<std::size_t>(r) * (ncols + 1)];
    }
    double** p() { return rows.data(); }
    double* operator[](int r) { return rows[r]; }
    std::vector<double*> rows;
    std::vector<double> cells;
};

// Runs the two steps in the order they need: readHeader reports width and height, and the grid for
// decode is sized from them. The fill value -1 occurs in no expected list, so a pixel that was not
// stored shows up as a difference.
std::vector<double> decodeFile(const std::string& name, int& w, int& h) {
    GifGridReader reader(name.c_str());
    EXPECT_TRUE(reader.readHeader(w, h));
    Grid g(h, w, -1.0);
    reader.decode(g.p());
    std::vector<double> out;
    for (int r = 1; r <= h; ++r)
        for (int c = 1; c <= w; ++c) out.push_back(g[r][c]);
    return out;
}

// The 64 x 64 grid is larger than the 3 x 2 images used here, so no header has to be read first.
// The decoder reports by throwing std::string. "no error" begins none of the expected messages, so
// a bad file that gets accepted fails its case.
std::string decodeError(const std::vector<uint8_t>& bytes) {
    gifbytes::writeFile("bad.gif", bytes);
    GifGridReader reader("bad.gif");
    Grid g(64, 64);
    try {
        reader.decode(g.p());
    } catch (const std::string& text) {
        return text;
    }
    return "no error";
}

std::vector<double> expected(const std::vector<uint8_t>& pixels) {
    std::vector<double> e;
    for (uint8_t p : pixels) e.push_back(p == 255 ? -9999.0 : p);
    return e;
}

}  // namespace

TEST(GifDecoder, PixelsInRowOrderWith255AsNodata) {
    // Index 251 must come out as 251 here: turning it into nodata belongs to mapGifValue, not to
    // the decoder.
    std::vector<uint8_t> px = {0, 1, 2, 255, 254, 7, 7, 7, 7, 7, 9, 128, 250, 251, 3};
    gifbytes::writeFile("a.gif", gifbytes::simpleGif(5, 3, px));
    int w = 0, h = 0;
    EXPECT_EQ(decodeFile("a.gif", w, h), expected(px));
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
}

TEST(GifDecoder, LongRunsAndFullCodeTable) {
    // A long run of one value exercises the code that is defined by its own
    // use; pseudo-random pixels fill the code table to 4096 entries, after
    // which decoding goes on with 12-bit codes.
    const int w = 300, h = 200;
    std::vector<uint8_t> px(w * h);
    uint32_t seed = 12345;
    // The first 2000 of the 60000 pixels are the run. The generator relies on uint32_t wrapping,
    // and % 200 keeps the indexes below 255, so no nodata appears.
    for (std::size_t i = 0; i < px.size(); ++i) {
        if (i < 2000) {
            px[i] = 42;
        } else {
            seed = seed * 1103515245u + 12345u;
            px[i] = static_cast<uint8_t>((seed >> 16) % 200);
        }
    }
    ASSERT_EQ(gifbytes::lzwEncode(px, 8).tableSize, 4096);
    gifbytes::writeFile("big.gif", gifbytes::simpleGif(w, h, px));
    int gw = 0, gh = 0;
    EXPECT_EQ(decodeFile("big.gif", gw, gh), expected(px));
}

TEST(GifDecoder, SmallCodeSizeAndInterlaceFlagKeepsDataOrder) {
    std::vector<uint8_t> px = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 0, 0};
    std::vector<uint8_t> b = gifbytes::header(4, 3);
    // Code size 2 allows the indexes 0 to 3. Flag 0x40 marks the image as interlaced, which for
    // three rows would mean the storage order 1, 3, 2. The expected list has the rows in file
    // order, so a decoder that rearranged them would fail.
    gifbytes::image(b, 4, 3, px, 2, 0x40);
    b.push_back(0x3B);
    gifbytes::writeFile("i.gif", b);
    int w = 0, h = 0;
    EXPECT_EQ(decodeFile("i.gif", w, h), expected(px));
}

TEST(GifDecoder, ExtensionsBeforeTheImageAreSkipped) {
    std::vector<uint8_t> px = {5, 6, 7, 8, 9, 10};
    std::vector<uint8_t> b = gifbytes::header(3, 2);
    // graphic control, comment, application and plain text extensions
    std::vector<uint8_t> ext = {0x21, 0xF9, 4, 0, 0, 0, 0, 0,
                                0x21, 0xFE, 3, 'a', 'b', 'c', 0,
                                0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                                3, 1, 0, 0, 0,
                                0x21, 0x01, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'h', 'i', 0};
    // An extension is a chain of length-prefixed blocks ended by a zero length. Two of these four
    // have a second block (11 then 3 bytes, 12 then 2), so skipping a single block would leave the
    // decoder in the middle of the extension.
    b.insert(b.end(), ext.begin(), ext.end());
    gifbytes::image(b, 3, 2, px);
    b.push_back(0x3B);
    gifbytes::writeFile("e.gif", b);
    int w = 0, h = 0;
    EXPECT_EQ(decodeFile("e.gif", w, h), expected(px));
}

TEST(GifDecoder, PixelsBeyondTheScreenAreDropped) {
    // An image larger than the logical screen: the extra pixels fall past
    // the last row and are not stored.
    std::vector<uint8_t> px(4 * 4, 3);
    std::vector<uint8_t> b = gifbytes::header(4, 2);
    gifbytes::image(b, 4, 4, px);
    b.push_back(0x3B);
    gifbytes::writeFile("d.gif", b);
    int w = 0, h = 0;
    // The header reports the screen, 4 x 2, so the grid has room for 8 of the 16 pixels; storing a
    // third row would write outside it.
    EXPECT_EQ(decodeFile("d.gif", w, h), std::vector<double>(8, 3.0));
}

TEST(GifDecoder, CorruptOrForeignDataIsRefusedWithText) {
    std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> good = gifbytes::simpleGif(3, 2, px);
    const std::size_t imageAt = 13 + 768;  // header, screen descriptor, colour table
    const std::size_t codeSizeAt = imageAt + 10;

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    std::vector<Case> cases;

    auto unknownLabel = gifbytes::header(3, 2);
    unknownLabel.insert(unknownLabel.end(), {0x21, 0x02, 0});
    cases.push_back({"unknown extension label", unknownLabel, "invalid extension type ID \"0x2\" found"});

    auto badIntroducer = gifbytes::header(3, 2);
    badIntroducer.push_back(0xAB);
    cases.push_back({"unknown block", badIntroducer, "invalid extension type ID \"0xAB\" found"});

    auto gce = gifbytes::header(3, 2);
    gce.insert(gce.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 7});
    cases.push_back({"graphic control without end", gce,
                     "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"});

    auto bigCodeSize = good;
    bigCodeSize[codeSizeAt] = 12;
    cases.push_back({"code size 12", bigCodeSize, "invalid LZW minimum code size"});
    auto smallCodeSize = good;
    smallCodeSize[codeSizeAt] = 1;
    cases.push_back({"code size 1", smallCodeSize, "invalid LZW minimum code size"});

    // Codes far beyond the table right after the clear code (9-bit codes:
    // clear 256, then 511, 511, ...).
    auto beyond = gifbytes::header(3, 2);
    // Codes are packed from the lowest bit: the 0x00 byte and the first bit of the next one form
    // 256, and the set bits that follow give 511.
    beyond.insert(beyond.end(), {0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0, 8, 4, 0x00, 0xFF, 0xFF, 0xFF, 0, 0x3B});
    cases.push_back({"code beyond the table", beyond, "invalid LZW code"});
    // clear, pixel 1, then code 300 while the table holds 258 entries
    std::vector<uint8_t> stream;
    {
        // Three 9-bit codes at bits 0, 9 and 18 take 27 bits, hence four bytes, lowest first. The
        // highest code valid at this point is 258, the entry about to be defined.
        uint32_t acc = 256 | (1u << 9) | (300u << 18);
        for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>((acc >> (8 * i)) & 0xFF));
    }
    auto ahead = gifbytes::header(3, 2);
    ahead.insert(ahead.end(), {0x2C, 0, 0, 0, 0, 3, 0, 2, 0, 0, 8, 4});
    ahead.insert(ahead.end(), stream.begin(), stream.end());
    ahead.insert(ahead.end(), {0, 0x3B});
    cases.push_back({"code ahead of the table", ahead, "invalid LZW code beyond the code table"});

    auto truncated = good;
    // Keeps the code size, the block length and two data bytes, so the block is shorter than its
    // length says.
    truncated.resize(codeSizeAt + 4);
    cases.push_back({"file ends inside the data", truncated, "unexpected end of file"});
    auto noTrailer = good;
    noTrailer.pop_back();
    cases.push_back({"no trailer", noTrailer, "unexpected end of file"});

    for (const Case& c : cases) {
        std::string text = decodeError(c.bytes);
        // rfind with start 0 tests for a prefix: a message may carry further detail after the text
        // given here.
        EXPECT_EQ(text.rfind(c.message, 0), 0u) << c.what << ": " << text;
    }
}

TEST(GifDecoder, AgreesWithAnOutsideEncoder) {
    if (std::system("command -v gdal_translate > /dev/null 2>&1") != 0) GTEST_SKIP() << "gdal_translate absent";
    {
        std::ofstream f("src.asc");
        f << "ncols 7\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 1\n";
        for (int r = 0; r < 5; ++r) {
            for (int c = 0; c < 7; ++c) f << (r * 37 + c * 11) % 250 << (c < 6 ? " " : "\n");
        }
    }
    ASSERT_EQ(std::system("gdal_translate -q -of GIF -ot Byte src.asc out.gif > /dev/null 2>&1"), 0);
    int w = 0, h = 0;
    std::vector<double> got = decodeFile("out.gif", w, h);
    ASSERT_EQ(w, 7);
    ASSERT_EQ(h, 5);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c) EXPECT_EQ(got[r * 7 + c], (r * 37 + c * 11) % 250) << r << "," << c;
}

// The branches are tested at their borders: 0 gives 0, 1 to 127 use fixed constants, 128 to 250
// use factor2 and exponent2 of the parameters, and 251 becomes nodata. The two negative inputs
// pass through unchanged, whether or not they equal the nodata value.
TEST(GifMapping, BranchesByPaletteIndex) {
    GifMappingParameters p;
    p.exponent2 = 0.05;
    p.factor2 = 2e-4;
    struct Case {
        double v, expect;
    } cases[] = {
        {0, 0},
        {1, 8.916787e-05 * std::exp(0.0767528404)},
        {127, 8.916787e-05 * std::exp(0.0767528404 * 127)},
        {128, 2e-4 * std::exp(0.05 * 128)},
        {250, 2e-4 * std::exp(0.05 * 250)},
        {251, -9999},
        {-9999, -9999},
        {-10000, -10000},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(mapGifValue(c.v, p), c.expect) << c.v;
}

TEST(Resampling, OwnGeometryGivesMeanAroundLowerLeftCorner) {
    // 3 x 3 source, cell size 10, corner (100, 200). Each target cell is
    // sampled at its lower-left corner, the meeting point of four source
    // cells; at the southern and western border clamping repeats the edge.
    Grid src(3, 3);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) src[r][c] = 10 * r + c;
    Grid dst(3, 3);
    resampleGridBilinear(src.p(), 3, 3, 100, 200, 10, dst.p(), 3, 3, 100, 200, 10, nullptr);
    // target (1, 2): corner (110, 220) between rows 1-2 and columns 1-2
    EXPECT_DOUBLE_EQ(dst[1][2], (11 + 12 + 21 + 22) / 4.0);
    // target (3, 1): corner (100, 200): only the south-west cell
    EXPECT_DOUBLE_EQ(dst[3][1], 31);
    // target (1, 1): corner (100, 220): between rows 1 and 2 of column 1
    EXPECT_DOUBLE_EQ(dst[1][1], (11 + 21) / 2.0);
}

TEST(Resampling, PartlyValidCornersWeighByDistance) {
    Grid src(2, 2);
    src[2][1] = 5;      // lower left
    src[2][2] = -9999;  // lower right
    src[1][1] = 7;      // upper left
    src[1][2] = -9999;  // upper right
    Grid dst(1, 1);
    // The source centres lie at 0.5 and 1.5 on both axes. The sample point (0.7, 0.6) is 0.2 and
    // 0.1 away from the lower left centre, and 0.2 and 0.9 from the upper left one; the two nodata
    // corners take no part.
    resampleGridBilinear(src.p(), 2, 2, 0, 0, 1, dst.p(), 1, 1, 0.7, 0.6, 1, nullptr);
    double d5 = std::hypot(0.2, 0.1), d7 = std::hypot(0.2, 0.9);
    EXPECT_DOUBLE_EQ(dst[1][1], (5 * d5 + 7 * d7) / (d5 + d7));
    EXPECT_GT(dst[1][1], 6.0);  // the farther corner weighs more

    // The point (0.5, 0.5) is the centre of the lower left cell, so its value is taken alone and
    // the 7 above does not enter.
    resampleGridBilinear(src.p(), 2, 2, 0, 0, 1, dst.p(), 1, 1, 0.5, 0.5, 1, nullptr);
    EXPECT_DOUBLE_EQ(dst[1][1], 5);  // a valid corner at distance 0

    src[2][1] = src[1][1] = -9999;
    resampleGridBilinear(src.p(), 2, 2, 0, 0, 1, dst.p(), 1, 1, 0.7, 0.6, 1, nullptr);
    EXPECT_EQ(dst[1][1], -9999);
}

TEST(Resampling, MaskNodataWins) {
    Grid src(2, 2, 4.0);
    Grid mask(2, 2, 1.0);
    mask[1][2] = -9999;
    Grid dst(2, 2);
    resampleGridBilinear(src.p(), 2, 2, 0, 0, 1, dst.p(), 2, 2, 0, 0, 1, mask.p());
    EXPECT_EQ(dst[1][2], -9999);
    EXPECT_DOUBLE_EQ(dst[1][1], 4);
    EXPECT_DOUBLE_EQ(dst[2][2], 4);
}
