// GIF images as grid input (radar composites and the like): the decoder
// gives the palette index of every pixel; resampleGridBilinear brings a grid
// of any extent onto the model raster; the palette indexes are turned into
// values by the exponential mapping of the model object.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/types.h"

// One GIF read: constructed with the file name, one decode, then deleted.
// Decoding errors are thrown as std::string texts.
class GifGridReader {
public:
    explicit GifGridReader(const char* fileName);
    ~GifGridReader();
    GifGridReader(const GifGridReader&) = delete;
    GifGridReader& operator=(const GifGridReader&) = delete;

    // Width and height of the logical screen; false when the file cannot be
    // read.
    bool readHeader(int& width, int& height);
    // Decodes the file into grid rows 1..height, columns 1..width of the
    // logical screen, row by row in data order. 255 becomes -9999.
    void decode(double** grid);

private:
    struct CodeEntry {
        int prefix;            // -1 for a root
        unsigned char byte;    // last byte of the chain
        unsigned char first;   // first byte of the chain
        uint16_t length;       // bytes in the chain
    };

    unsigned char readByte();
    void readBytes(unsigned char* target, std::size_t count);
    void skipSubBlocks();
    void readColourTable(unsigned char packed);
    void resetCodeTable();
    void addCode(int prefix, unsigned char byte);
    void emit(int code);
    void decodeSubBlock(const unsigned char* data, int count);

    unsigned char* workBuffer = nullptr;  // 3000 bytes
    std::ifstream input;
    std::string fileName;
    std::vector<CodeEntry> codeTable;
    std::vector<unsigned char> chain;  // bytes of the code being emitted
    std::vector<unsigned char> colourTable;
    unsigned char signature[6] = {0, 0, 0, 0, 0, 0};
    unsigned char screenDescriptor[7] = {0, 0, 0, 0, 0, 0, 0};
    unsigned char imageDescriptor[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char extensionLabel = 0;
    int rootBits = 0;      // minimum code size + 1
    int codeSize = 0;
    uint32_t mask = 0;
    int threshold = 0;
    uint32_t accumulator = 0;
    int bitCount = 0;
    int currentCode = -1;
    int previousCode = -1;
    int clearCode = 0;
    int endCode = 0;
    bool firstCode = true;
    int width = 0;
    int height = 0;
    double** output = nullptr;
    int outputRow = 1;
    int outputColumn = 1;
};

// Fills target rows 1..targetNrows, columns 1..targetNcols from the source
// (rows 1..sourceNrows from the north), sampling each target cell at its
// lower-left corner between the four source cell centres around it. A mask
// cell at -9999 or below is copied instead. Only values above -9999 count.
void resampleGridBilinear(double** source, int sourceNcols, int sourceNrows, double sourceXll,
                          double sourceYll, double sourceCellsize, double** target, int targetNcols,
                          int targetNrows, double targetXll, double targetYll,
                          double targetCellsize, double** mask);

// The same raster mapping for grids of codes: each target cell takes the
// value of the source cell that holds its centre, never a blend; a centre
// outside the source gets -9999. A mask cell at -9999 or below is copied.
void resampleGridNearest(double** source, int sourceNcols, int sourceNrows, double sourceXll,
                         double sourceYll, double sourceCellsize, double** target, int targetNcols,
                         int targetNrows, double targetXll, double targetYll,
                         double targetCellsize, double** mask);

// Whether a grid of this identifier holds codes (land use and its layers,
// soil types, irrigation, lake, region and response-unit codes, river
// links): such grids are resampled by resampleGridNearest.
bool isClassGridIdentifier(const char* identifier);

// Palette index v to value: 0 stays 0, up to the threshold f1 exp(x1 v), up
// to 250 f2 exp(x2 v), above -9999. Values at -9999 or below are kept.
double mapGifValue(double v, const GifMappingParameters& p);
