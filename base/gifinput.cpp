/*
 * Decodes GIF images into grids of palette indexes and fits grids to another raster. decode walks
 * the file block by block; the compressed bytes of an image go through decodeSubBlock, which cuts
 * them into codes, while addCode rebuilds the code table and emit writes the bytes of a code as
 * pixels. Table, bit accumulator and pixel position are members because a code or a row may run on
 * into the next sub-block. readHeader uses a stream of its own, so the grid can be sized before
 * decode. The resampling and value functions at the end need no decoder and take rows and columns
 * from 1.
 */
#include "base/gifinput.h"

#include <cmath>
#include <string>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {
// Codes of 12 bits reach entries 0 to 4095, so the two constants must change together.
constexpr int MAX_CODES = 4096;
constexpr int MAX_CODE_BITS = 12;
}  // namespace

GifGridReader::GifGridReader(const char* name) : fileName(name) {
    workBuffer = new unsigned char[3000]();
    // Reserving the full table keeps it from reallocating while codes are added, and the chain has
    // room for the longest string 4096 entries can form.
    codeTable.reserve(MAX_CODES);
    chain.resize(MAX_CODES + 1);
}

GifGridReader::~GifGridReader() {
    delete[] workBuffer;
    if (input.is_open()) input.close();
}

bool GifGridReader::readHeader(int& w, int& h) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    in.read(reinterpret_cast<char*>(signature), 6);
    in.read(reinterpret_cast<char*>(screenDescriptor), 7);
    if (!in) return false;
    // The low byte comes first: 0x2C 0x01 gives 44 + 256 = 300. The results are set only once both
    // reads have succeeded.
    w = screenDescriptor[0] | (screenDescriptor[1] << 8);
    h = screenDescriptor[2] | (screenDescriptor[3] << 8);
    return true;
}

unsigned char GifGridReader::readByte() {
    // The int keeps a byte of 255 distinct from the end of the file.
    int c = input.get();
    if (c == std::char_traits<char>::eof()) throw std::string("unexpected end of file");
    return static_cast<unsigned char>(c);
}

void GifGridReader::readBytes(unsigned char* target, std::size_t count) {
    input.read(reinterpret_cast<char*>(target), static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(input.gcount()) != count) throw std::string("unexpected end of file");
}

void GifGridReader::skipSubBlocks() {
    for (;;) {
        // A sub-block is a length byte and that many bytes, at most 255, so it fits in workBuffer;
        // length 0 ends the sequence.
        unsigned char size = readByte();
        if (size == 0) return;
        readBytes(workBuffer, size);
    }
}

void GifGridReader::readColourTable(unsigned char packed) {
    // The low three bits n stand for 2^(n+1) entries of three bytes: n = 7 gives 3 << 8 = 768
    // bytes. The table is read to bring the stream to the next block; the grid receives indexes,
    // not colours.
    colourTable.resize(3u << (1 + (packed & 7)));
    readBytes(colourTable.data(), colourTable.size());
}

// Returns the table to its roots, one for each byte value below clearCode, and the code width to
// rootBits; both must be set before. With clearCode 256 the table then has 258 entries and codes
// are 9 bits wide.
void GifGridReader::resetCodeTable() {
    codeTable.clear();
    for (int i = 0; i < clearCode; ++i) {
        unsigned char b = static_cast<unsigned char>(i);
        codeTable.push_back({-1, b, b, 1});
    }
    // These two entries hold the places of the clear and end codes, so that the next entry added
    // gets the index clearCode + 2. Their length of 0 makes emit write nothing for them.
    codeTable.push_back({-1, 0, 0, 0});  // clear
    codeTable.push_back({-1, 0, 0, 0});  // end
    codeSize = rootBits;
    mask = (1u << codeSize) - 1;
    threshold = (1 << codeSize) - 1;
}

void GifGridReader::addCode(int prefix, unsigned char byte) {
    // 12-bit codes cannot address entries beyond 4095: stop adding there.
    if (static_cast<int>(codeTable.size()) >= MAX_CODES) return;
    // The new string is that of the prefix plus one byte. Keeping its first byte and length in the
    // entry saves a walk down the chain when either is needed.
    const CodeEntry& p = codeTable[prefix];
    codeTable.push_back({prefix, byte, p.first, static_cast<uint16_t>(p.length + 1)});
    // The width grows as soon as the next free index needs one more bit: with 9-bit codes the
    // threshold is 511, and the entry that brings the table to 512 makes the following code 10
    // bits wide. At 12 bits it stays until a clear code.
    if (static_cast<int>(codeTable.size()) == threshold + 1 && codeSize < MAX_CODE_BITS) {
        ++codeSize;
        mask = (mask << 1) | 1u;
        threshold = threshold * 2 + 1;
    }
}

void GifGridReader::emit(int code) {
    // The chain is walked from its last byte to its root, so its bytes are
    // placed from the back.
    int length = codeTable[code].length;
    int i = length;
    for (int c = code; c >= 0 && i > 0; c = codeTable[c].prefix) chain[--i] = codeTable[c].byte;
    for (int k = 0; k < length; ++k) {
        // Pixels beyond the last row are counted but not written, so surplus image data cannot run
        // past the grid.
        if (outputRow <= height) {
            unsigned char b = chain[k];
            output[outputRow][outputColumn] = b == 255 ? -9999.0 : static_cast<double>(b);
        }
        // Rows wrap at the width of the logical screen, and the position carries over to the next
        // code.
        if (++outputColumn > width) {
            outputColumn = 1;
            ++outputRow;
        }
    }
}

void GifGridReader::decodeSubBlock(const unsigned char* data, int count) {
    for (int k = 0; k < count; ++k) {
        // Codes are packed from the lowest bit up. Fewer than 12 bits are left over before a byte
        // is added, so 32 bits are ample. With 9-bit codes the first code is byte 0 plus the
        // lowest bit of byte 1 as its bit 8; the other 7 bits wait for the next byte.
        accumulator |= static_cast<uint32_t>(data[k]) << bitCount;
        bitCount += 8;
        while (bitCount >= codeSize) {
            previousCode = currentCode;
            currentCode = static_cast<int>(accumulator & mask);
            // The code's bits must be dropped before the code is handled, because addCode and
            // resetCodeTable may change codeSize.
            accumulator >>= codeSize;
            bitCount -= codeSize;
            int tableSize = static_cast<int>(codeTable.size());
            if (currentCode == clearCode) {
                resetCodeTable();
                firstCode = true;
            } else if (firstCode && currentCode < endCode) {
                // The first code after a reset has no predecessor, so it is written without adding
                // an entry; it must be a root.
                emit(currentCode);
                firstCode = false;
            } else if (currentCode == endCode) {
                // The padding bits after the end code are discarded with the rest of this
                // sub-block; decode still reads on to the zero-length one.
                bitCount = 0;
                accumulator = 0;
                return;
            } else if (firstCode || previousCode < 0 || previousCode == clearCode ||
                       previousCode == endCode) {
                throw std::string("invalid LZW code sequence");
            } else if (currentCode < tableSize) {
                emit(currentCode);
                // The entry added is the previous string plus the first byte of the current one,
                // which is known only now.
                addCode(previousCode, codeTable[currentCode].first);
            } else if (currentCode == tableSize && tableSize < MAX_CODES) {
                // The code names the entry about to be made, whose string is the previous one plus
                // its own first byte. So it has to be added before it is written: with clearCode
                // 4, the codes 1 and 6 after a reset write 1, then add entry 6 as "1 1" and write
                // that. A full table is excluded above, since addCode would then add nothing for
                // emit to read.
                addCode(previousCode, codeTable[previousCode].first);
                emit(currentCode);
            } else {
                throw std::string("invalid LZW code beyond the code table");
            }
        }
    }
}

// Needs a grid with rows 1..height and columns 1..width already allocated. When it throws, the
// grid may be partly filled and the stream stays open until the destructor closes it.
void GifGridReader::decode(double** grid) {
    output = grid;
    input.open(fileName, std::ios::binary);
    if (!input) throw std::string("cannot open file");
    readBytes(signature, 6);
    readBytes(screenDescriptor, 7);
    width = screenDescriptor[0] | (screenDescriptor[1] << 8);
    height = screenDescriptor[2] | (screenDescriptor[3] << 8);
    if (screenDescriptor[4] & 0x80) readColourTable(screenDescriptor[4]);

    for (;;) {
        unsigned char introducer = readByte();
        if (introducer == 0x3B) break;
        if (introducer == 0x21) {
            extensionLabel = readByte();
            if (extensionLabel == 0x01) {
                unsigned char n = readByte();
                readBytes(workBuffer, n);
                skipSubBlocks();
            } else if (extensionLabel == 0xF9) {
                unsigned char n = readByte();
                readBytes(workBuffer, n);
                // This extension is one block of n bytes, so the zero terminator has to follow at
                // once.
                if (readByte() != 0) {
                    std::ostringstream s;
                    s << "Graphics COntrol extension found, but block end not found as 0x00 after "
                      << static_cast<int>(n) << " bytes" << "\n";
                    throw s.str();
                }
            } else if (extensionLabel == 0xFE || extensionLabel == 0xFF) {
                skipSubBlocks();
            } else {
                std::ostringstream s;
                s << "invalid extension type ID \"0x" << std::uppercase << std::hex
                  << static_cast<int>(extensionLabel) << "\" found";
                throw s.str();
            }
        } else if (introducer == 0x2C) {
            // An image starts again at the first cell, so a later image in the same file
            // overwrites an earlier one.
            outputRow = 1;
            outputColumn = 1;
            readBytes(imageDescriptor, 9);
            if (imageDescriptor[8] & 0x80) readColourTable(imageDescriptor[8]);
            int m = readByte();
            // The upper limit of 11 keeps the first code width, one bit more, within 12 bits.
            if (m < 2 || m > 11) throw std::string("invalid LZW minimum code size");
            rootBits = m + 1;
            clearCode = 1 << m;
            endCode = clearCode + 1;
            // The table is ready before the first code, so a stream that does not open with a
            // clear code decodes as well.
            resetCodeTable();
            firstCode = true;
            accumulator = 0;
            bitCount = 0;
            currentCode = -1;
            previousCode = -1;
            for (;;) {
                unsigned char size = readByte();
                if (size == 0) break;
                readBytes(workBuffer, size);
                decodeSubBlock(workBuffer, size);
            }
        } else {
            std::ostringstream s;
            s << "invalid extension type ID \"0x" << std::uppercase << std::hex
              << static_cast<int>(introducer) << "\" found";
            throw s.str();
        }
    }
    input.close();
}

void resampleGridBilinear(double** source, int sourceNcols, int sourceNrows, double sourceXll,
                          double sourceYll, double cs, double** target, int targetNcols,
                          int targetNrows, double targetXll, double targetYll,
                          double targetCellsize, double** mask) {
    // Clamping repeats the edge row or column outside the source: both corners then hold the same
    // value and their weights add up to 1, so the edge value continues outwards instead of
    // becoming nodata.
    auto clamp = [](int v, int hi) { return v < 1 ? 1 : (v > hi ? hi : v); };
    for (int r = targetNrows; r >= 1; --r) {
        double y = targetYll + (targetNrows - r) * targetCellsize;
        // fy counts, from the south, the last row of cell centres at or below y. With sourceYll 0,
        // cs 10, 3 rows and y = 17 it is floor(12 / 10) = 1, so rLow is 2 with its centre at 15,
        // rHigh is 1, and ty becomes 0.2.
        int fy = static_cast<int>(std::floor((y - (sourceYll + cs / 2)) / cs));
        int rLow = clamp(sourceNrows - fy, sourceNrows);
        int rHigh = clamp(sourceNrows - fy - 1, sourceNrows);
        double yB = sourceYll + (sourceNrows - rLow + 0.5) * cs;
        double yT = yB + cs;
        for (int c = 1; c <= targetNcols; ++c) {
            // Excluded cells take the mask's own value, so its nodata codes survive in the target.
            if (mask && mask[r][c] <= -9999.0) {
                target[r][c] = mask[r][c];
                continue;
            }
            double x = targetXll + (c - 1) * targetCellsize;
            int fx = static_cast<int>(std::floor((x - (sourceXll + cs / 2)) / cs));
            int c0 = clamp(fx + 1, sourceNcols);
            int c1 = clamp(fx + 2, sourceNcols);
            double xA = sourceXll + (c0 - 0.5) * cs;
            double xB = xA + cs;
            double v[4] = {source[rLow][c0], source[rLow][c1], source[rHigh][c0], source[rHigh][c1]};
            double px[4] = {xA, xB, xA, xB};
            double py[4] = {yB, yB, yT, yT};
            int valid = 0;
            for (double value : v)
                if (value > -9999.0) ++valid;
            if (valid == 4) {
                double tx = (x - xA) / cs;
                double ty = (y - yB) / cs;
                target[r][c] = (1 - tx) * (1 - ty) * v[0] + tx * (1 - ty) * v[1] +
                               (1 - tx) * ty * v[2] + tx * ty * v[3];
            } else if (valid == 0) {
                target[r][c] = -9999.0;
            } else {
                // The weight is the distance itself: a farther valid corner
                // weighs more.
                double sum = 0.0, weights = 0.0;
                bool exact = false;
                for (int k = 0; k < 4; ++k) {
                    // Written as a negation, like the count above, so that NaN is left out in both
                    // places.
                    if (!(v[k] > -9999.0)) continue;
                    double d = std::sqrt((x - px[k]) * (x - px[k]) + (y - py[k]) * (y - py[k]));
                    // A sample lying on a valid corner takes its value outright; the weight of 0
                    // would drop that corner, or give 0 / 0 if it were the only valid one.
                    if (d == 0.0) {
                        target[r][c] = v[k];
                        exact = true;
                        break;
                    }
                    sum += v[k] * d;
                    weights += d;
                }
                if (!exact) target[r][c] = sum / weights;
            }
        }
    }
}

void resampleGridNearest(double** source, int sourceNcols, int sourceNrows, double sourceXll,
                         double sourceYll, double cs, double** target, int targetNcols,
                         int targetNrows, double targetXll, double targetYll,
                         double targetCellsize, double** mask) {
    for (int r = 1; r <= targetNrows; ++r) {
        const double y = targetYll + (targetNrows - r + 0.5) * targetCellsize;
        // Counted in cells from the southern edge, while rows are numbered from the north: with 3
        // rows of size 10 and y = 17 it is 1, hence row 2. A centre exactly on the northern or
        // eastern edge counts as outside.
        const double fromBottom = std::floor((y - sourceYll) / cs);
        const int sr = sourceNrows - static_cast<int>(fromBottom);
        const bool rowInside = fromBottom >= 0 && fromBottom < sourceNrows;
        for (int c = 1; c <= targetNcols; ++c) {
            if (mask && mask[r][c] <= -9999.0) {
                target[r][c] = mask[r][c];
                continue;
            }
            const double x = targetXll + (c - 0.5) * targetCellsize;
            const double fromLeft = std::floor((x - sourceXll) / cs);
            const bool inside = rowInside && fromLeft >= 0 && fromLeft < sourceNcols;
            // The column is converted to an integer only when it is inside, and a row outside the
            // source is not touched.
            target[r][c] = inside ? source[sr][static_cast<int>(fromLeft) + 1] : -9999.0;
        }
    }
}

bool isClassGridIdentifier(const char* identifier) {
    if (!identifier) return false;
    // The comparison is exact and minds case. "landuse" alone passes since nothing follows
    // position 7, "landuse12" passes, and "landuse1a" does not.
    const std::string id = identifier;
    // "landuse" and its layers "landuse1", "landuse2", ...
    if (id.compare(0, 7, "landuse") == 0 && id.find_first_not_of("0123456789", 7) == std::string::npos) return true;
    static const char* const classes[] = {"soil_types",         "irrigation_codes",
                                          "lake_codes",         "regression_regions",
                                          "regions",            "HydrologicResponseUnits",
                                          "MasterHydrologicResponseUnits", "river_links"};
    for (const char* c : classes)
        if (id == c) return true;
    return false;
}

double mapGifValue(double v, const GifMappingParameters& p) {
    // The negated test passes NaN through unchanged, along with nodata.
    if (!(v > -9999.0)) return v;
    // Zero needs its own case, because the exponential would turn it into factor1.
    if (v == 0.0) return 0.0;
    // The threshold is tested first, so one above 250 would also carry the first curve beyond 250.
    if (v <= p.threshold) return p.factor1 * std::exp(p.exponent1 * v);
    if (v <= 250.0) return p.factor2 * std::exp(p.exponent2 * v);
    return -9999.0;
}
