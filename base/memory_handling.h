// Root of every model object: 1-based matrices of doubles in row blocks,
// zeroed byte buffers and the memory-failure message.
#pragma once

class DiagStream;

// Row blocks of a two-dimensional matrix. allocMatrix and freeMatrix both
// take them from planMatrixBlocks, so a matrix is freed block by block
// exactly as it was made.
struct MatrixBlockPlan {
    static constexpr int maxBlocks = 64;
    enum Status { ok, rowsTooLong, tooLarge };
    Status status = ok;
    int count = 0;
    int firstRow[maxBlocks] = {};
    int rows[maxBlocks] = {};
};

class memory_handling {
public:
    memory_handling() = default;
    // Owners call releaseAll and then delete the object; the destructor
    // frees nothing itself.
    virtual ~memory_handling() = default;

    virtual double*** alloc3DMatrix(int rowFrom, int rowTo, int colFrom, int colTo, int levels, int rowCap);
    virtual void free3DMatrix(double*** matrix, int rowFrom, int rowTo);
    virtual double** allocMatrix(int rowFrom, int rowTo, int colFrom, int cols, int rowCap);
    virtual void freeMatrix(double** matrix, int rowFrom, int rowTo, int colFrom, int cols, int rowCap);
    // Keeps rows keepFrom..keepTo (within rowFrom..rowTo) of a matrix made
    // for rows rowFrom..rowTo and frees the others. The kept rows move into
    // blocks as allocMatrix makes them for keepFrom..keepTo, so freeMatrix
    // with that range releases them; the row-pointer array stays where it
    // is, so every holder of the matrix keeps a valid pointer, and a dropped
    // row is null.
    virtual void narrowMatrixRows(double** matrix, int rowFrom, int rowTo, int keepFrom, int keepTo, int cols);
    // The same for a matrix of alloc3DMatrix: its rows are single blocks.
    virtual void narrow3DMatrixRows(double*** matrix, int rowFrom, int rowTo, int keepFrom, int keepTo);
    // Zeroed buffer; release it with std::free.
    virtual void* allocBytes(long long count, int errorId);
    [[noreturn]] virtual void raiseMemoryError(int errorId);
    virtual double log2Ceil(double x);

    // The block split of a matrix of rows rowFrom..rowTo and columns 0..cols;
    // computes only, allocates nothing.
    MatrixBlockPlan planMatrixBlocks(int rowFrom, int rowTo, int cols);

    int state = 0;
    DiagStream* diag = nullptr;
    char* moduleName = nullptr;
};
