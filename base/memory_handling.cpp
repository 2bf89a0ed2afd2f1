/*
 * Allocates, shrinks and releases zeroed matrices reached through row-pointer arrays, hands out
 * plain zeroed buffers, and ends failed requests in fatalError. A two-dimensional matrix is cut
 * into a few calloc blocks. Allocation, release and narrowing each recompute that split from the
 * row range and column count instead of storing it, so a caller has to hand back the numbers the
 * matrix was made with. A three-dimensional matrix needs no split, because each row owns one block
 * that its column pointers index into.
 */
#include "base/memory_handling.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>

#include "base/DiagStream.h"
#include "base/Errors.h"

namespace {

// No single block of a matrix reaches this many bytes.
constexpr long long BLOCK_LIMIT = 2147480000LL;
// Bookkeeping allowance of the allocator per block.
constexpr long long BLOCK_OVERHEAD = 24;

// Zeroed array of count elements, or null when the memory cannot be had.
// Memory comes from calloc, so every matrix part is released with free.
template <typename T>
T* zeroedArray(long long count) {
    if (count < 0) return nullptr;
    // calloc may return null for zero elements, so an empty request becomes one element and null
    // means failure alone.
    if (count == 0) count = 1;
    if (static_cast<unsigned long long>(count) > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
}

// The allocation and the release split a matrix alike, so both refuse the
// sizes that cannot be split.
void refuseUnsplittable(DiagStream* diag, const MatrixBlockPlan& plan, int rows, int cols, const char* moduleName) {
    // The sub-model that asks, since the callers are many.
    const std::string asker = moduleName && moduleName[0] ? std::string(" (in ") + moduleName + ")" : std::string();
    if (plan.status == MatrixBlockPlan::rowsTooLong)
        fatalError(diag, "FATAL: too long matrix rows" + asker, ErrorCode::MatrixMemory);
    if (plan.status == MatrixBlockPlan::tooLarge) {
        const std::string message = "FATAL: too large matrix: " + std::to_string(rows) + " rows of " +
                                    std::to_string(cols) + " columns exceed 2147483647 bytes" + asker;
        fatalError(diag, message, ErrorCode::MatrixMemory);
    }
}

// Rows are indexed directly by their number, so the array runs from 0: rowTo 10 with rowCap 0
// gives 11 pointers, and those below rowFrom stay null.
int rowArrayLength(int rowTo, int rowCap) {
    // A positive rowCap below rowTo would leave rows outside the array.
    return std::max(rowTo, rowCap) + 1;
}

}  // namespace

// Each pass takes as many rows as fit in the largest power of two below the remaining bytes, less
// the overhead, until a tenth or less is left for the last block. With rows 1 to 100 and cols 9, a
// row has 80 bytes and the total is 8080. 8104 rounds up to 8192, half is 4096, and 4072 / 80
// gives 50 rows. The following blocks get 25, 12, 12 and 1.
MatrixBlockPlan memory_handling::planMatrixBlocks(int rowFrom, int rowTo, int cols) {
    MatrixBlockPlan plan;
    const long long rowBytes64 = (static_cast<long long>(cols) + 1) * 8;
    if (rowBytes64 + BLOCK_OVERHEAD > BLOCK_LIMIT) {
        plan.status = MatrixBlockPlan::rowsTooLong;
        return plan;
    }
    const int rowCount = rowTo - rowFrom + 1;
    if (rowCount <= 0) return plan;  // no rows, no blocks
    // The split works in 32-bit sizes (one row more than the matrix holds);
    // larger matrices are beyond this design.
    const long long total64 = rowBytes64 * (static_cast<long long>(rowCount) + 1);
    // The extra row counts here too: at 8000 bytes a row, 268434 rows pass and 268435 are refused.
    if (total64 + BLOCK_OVERHEAD > INT_MAX) {
        plan.status = MatrixBlockPlan::tooLarge;
        return plan;
    }
    const int rowBytes = static_cast<int>(rowBytes64);
    const int total = static_cast<int>(total64);
    const int limit = static_cast<int>(total * 0.1);

    int r = rowFrom;
    int remaining = total;
    // One slot stays free for the remainder stored after the loop, so the arrays cannot overrun.
    while (plan.count < MatrixBlockPlan::maxBlocks - 1) {
        const double k = log2Ceil(static_cast<double>(remaining) + BLOCK_OVERHEAD);
        const double power = std::ldexp(1.0, static_cast<int>(k));
        if (remaining <= limit && power < static_cast<double>(BLOCK_LIMIT)) break;
        const double half = std::ldexp(1.0, static_cast<int>(k) - 1);
        // Half the power cannot hold even one row with its overhead, so all remaining rows go into
        // one block.
        if (half < static_cast<double>(rowBytes + BLOCK_OVERHEAD)) break;
        const double usable = std::min(half - BLOCK_OVERHEAD, static_cast<double>(BLOCK_LIMIT));
        int n = static_cast<int>(std::floor(usable / rowBytes));
        n = std::max(1, std::min(n, rowTo - r + 1));
        plan.firstRow[plan.count] = r;
        plan.rows[plan.count] = n;
        ++plan.count;
        r += n;
        // From here on only real rows count; the extra row was part of the first pass alone.
        remaining = (rowTo - r + 1) * rowBytes;
        if (remaining <= 0) return plan;
    }
    plan.firstRow[plan.count] = r;
    plan.rows[plan.count] = rowTo - r + 1;
    ++plan.count;
    return plan;
}

// The split is checked before anything is allocated, so a refused size leaves nothing to release.
double** memory_handling::allocMatrix(int rowFrom, int rowTo, int /*colFrom*/, int cols, int rowCap) {
    const MatrixBlockPlan plan = planMatrixBlocks(rowFrom, rowTo, cols);
    refuseUnsplittable(diag, plan, rowTo - rowFrom + 1, cols, moduleName);
    double** matrix = zeroedArray<double*>(rowArrayLength(rowTo, rowCap));
    if (!matrix) fatalError(diag, "FATAL: memory allocation error 1 in matrix()", ErrorCode::MatrixMemory);

    const long long rowLength = static_cast<long long>(cols) + 1;
    for (int b = 0; b < plan.count; ++b) {
        double* block = zeroedArray<double>(plan.rows[b] * rowLength);
        if (!block) {
            // The first row pointer of a block is the address calloc returned, so the finished
            // blocks can be released through the row array.
            for (int done = 0; done < b; ++done) std::free(matrix[plan.firstRow[done]]);
            std::free(matrix);
            fatalError(diag, "FATAL: memory allocation error 2 in matrix()", ErrorCode::MatrixMemory);
        }
        for (int i = 0; i < plan.rows[b]; ++i) matrix[plan.firstRow[b] + i] = block + i * rowLength;
    }
    return matrix;
}

// A different row range or column count would give other first rows, and free would get pointers
// from the middle of a block. After narrowMatrixRows the range to pass is the kept one.
void memory_handling::freeMatrix(double** matrix, int rowFrom, int rowTo, int /*colFrom*/, int cols,
                                 int /*rowCap*/) {
    if (!matrix) return;
    const MatrixBlockPlan plan = planMatrixBlocks(rowFrom, rowTo, cols);
    refuseUnsplittable(diag, plan, rowTo - rowFrom + 1, cols, moduleName);
    for (int b = 0; b < plan.count; ++b) {
        std::free(matrix[plan.firstRow[b]]);
        for (int i = 0; i < plan.rows[b]; ++i) matrix[plan.firstRow[b] + i] = nullptr;
    }
    std::free(matrix);
}

// Kept and dropped rows can share a block, so the kept rows are copied out before the old blocks
// go; both sets exist for a moment. A keep range outside the matrix becomes empty and leaves every
// row null.
void memory_handling::narrowMatrixRows(double** matrix, int rowFrom, int rowTo, int keepFrom, int keepTo,
                                       int cols) {
    if (!matrix || (keepFrom <= rowFrom && keepTo >= rowTo)) return;
    keepFrom = std::max(keepFrom, rowFrom);
    keepTo = std::min(keepTo, rowTo);
    // A matrix of the kept rows lends its blocks; only its row array goes.
    double** kept = allocMatrix(keepFrom, keepTo, 1, cols, keepTo);
    const long long rowLength = static_cast<long long>(cols) + 1;
    for (int r = keepFrom; r <= keepTo; ++r) std::copy(matrix[r], matrix[r] + rowLength, kept[r]);
    const MatrixBlockPlan old = planMatrixBlocks(rowFrom, rowTo, cols);
    // This has to run before the row pointers are replaced, since they are the only record of the
    // old block addresses.
    for (int b = 0; b < old.count; ++b) std::free(matrix[old.firstRow[b]]);
    for (int r = rowFrom; r <= rowTo; ++r) matrix[r] = r >= keepFrom && r <= keepTo ? kept[r] : nullptr;
    std::free(kept);
}

void memory_handling::narrow3DMatrixRows(double*** matrix, int rowFrom, int rowTo, int keepFrom, int keepTo) {
    if (!matrix) return;
    for (int r = rowFrom; r <= rowTo; ++r) {
        // Null rows are skipped, so a matrix can be narrowed repeatedly.
        if ((r >= keepFrom && r <= keepTo) || !matrix[r]) continue;
        std::free(matrix[r][0]);
        std::free(matrix[r]);
        matrix[r] = nullptr;
    }
}

// Element [r][j][l] lies at j * (levels + 1) + l in the block of row r; with levels 3, column 2
// starts at offset 8.
double*** memory_handling::alloc3DMatrix(int rowFrom, int rowTo, int colFrom, int colTo, int levels,
                                         int rowCap) {
    double*** matrix = zeroedArray<double**>(rowArrayLength(rowTo, rowCap));
    if (!matrix)
        fatalError(diag, "FATAL: memory allocation error (1) in 3_d_matrix()", ErrorCode::MatrixMemory);

    const long long cellLength = static_cast<long long>(levels) + 1;
    const long long columns = static_cast<long long>(colTo) + 1;
    // Product of two int-sized factors: checked before it is formed.
    const bool blockTooLarge =
        columns > 0 && cellLength > 0 && cellLength > LLONG_MAX / static_cast<long long>(sizeof(double)) / columns;
    for (int r = rowFrom; r <= rowTo; ++r) {
        double** row = zeroedArray<double*>(columns);
        if (!row) {
            free3DMatrix(matrix, rowFrom, r - 1);
            fatalError(diag, "FATAL: memory allocation error (2) in 3_d_matrix()", ErrorCode::MatrixMemory);
        }
        double* block = blockTooLarge ? nullptr : zeroedArray<double>(columns * cellLength);
        if (!block) {
            std::free(row);
            // Row r is not yet in matrix, so its pointer array is freed separately and only the
            // rows before it are released here.
            free3DMatrix(matrix, rowFrom, r - 1);
            fatalError(diag, "FATAL: memory allocation error (3) in 3_d_matrix()", ErrorCode::MatrixMemory);
        }
        // Set even when colFrom is above 0, because the release finds the block through column 0.
        row[0] = block;
        for (int j = std::max(colFrom, 0); j <= colTo; ++j) row[j] = block + j * cellLength;
        matrix[r] = row;
    }
    return matrix;
}

// Rows dropped by narrow3DMatrixRows are null and skipped, so the original row range still works.
void memory_handling::free3DMatrix(double*** matrix, int rowFrom, int rowTo) {
    if (!matrix) return;
    for (int r = rowFrom; r <= rowTo; ++r) {
        if (!matrix[r]) continue;
        std::free(matrix[r][0]);
        std::free(matrix[r]);
        matrix[r] = nullptr;
    }
    std::free(matrix);
}

void* memory_handling::allocBytes(long long count, int errorId) {
    void* buffer = zeroedArray<unsigned char>(count);
    if (!buffer) raiseMemoryError(errorId);
    return buffer;
}

void memory_handling::raiseMemoryError(int errorId) {
    // The text has no closing parenthesis.
    const std::string module = moduleName ? moduleName : "";
    const std::string message = "FATAL: memory allocation error in " + module + " (" + std::to_string(errorId);
    fatalError(diag, message.c_str(), ErrorCode::Memory);
}

// Counts halvings until x is at most 1: 8104 gives 13, exactly 1024 gives 10, and values up to 1
// give 0.
double memory_handling::log2Ceil(double x) {
    // Bounded: an infinite x would never reach 1.
    int k = 0;
    while (x > 1.0 && k < 2100) {
        x /= 2.0;
        ++k;
    }
    return k;
}
