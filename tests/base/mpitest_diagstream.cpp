#include "base/DiagStream.h"

#include <gtest/gtest.h>
#include <mpi.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

namespace {
bool exists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}
}  // namespace

// All instances share the working directory: only instance 0 may leave a
// file there or write to its console.
TEST(DiagStreamMpi, OnlyInstanceZeroWrites) {
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    std::ostringstream console;
    {
        DiagStream d("parallel.xml", 4, console);
        EXPECT_EQ(d.getRank(), rank);
        EXPECT_EQ(d.getSize(), size);
        EXPECT_EQ(d.getFileName(), "parallel_" + std::to_string(rank) + ".xml");
        d << "INFO: instance " << rank << " of " << size << "[end-entry]";
        d << "entry left open";
    }
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0) {
        EXPECT_EQ(console.str(), "instance 0 of " + std::to_string(size) + "\n(mpi-rank  0) entry left open");
        EXPECT_TRUE(exists("parallel_0.xml"));
        for (int r = 1; r < 3; ++r) EXPECT_FALSE(exists("parallel_" + std::to_string(r) + ".xml")) << r;
    } else {
        EXPECT_EQ(console.str(), "");
    }
    MPI_Barrier(MPI_COMM_WORLD);
}

// An unopenable name makes instance 0 fall back to the default name; the
// other instances open nothing, so they neither warn nor fail.
TEST(DiagStreamMpi, FallbackOnlyOnInstanceZero) {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    std::ostringstream console;
    {
        DiagStream d("missing_dir/diag.xml", 4, console);
        EXPECT_EQ(d.getFileName(), rank == 0 ? std::string("Quorv_Diag.xml")
                                             : "missing_dir/diag_" + std::to_string(rank) + ".xml");
    }
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank == 0) {
        EXPECT_NE(console.str().find("error opening diagnostics output file missing_dir/diag_0.xml"),
                  std::string::npos);
        EXPECT_TRUE(exists("Quorv_Diag.xml"));
    } else {
        EXPECT_EQ(console.str(), "");
    }
    MPI_Barrier(MPI_COMM_WORLD);
}
