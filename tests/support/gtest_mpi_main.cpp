// Test entry for every GoogleTest binary: the code under test asks MPI for
// its instance number, so MPI is always up. Instance 0 prints the usual
// report; the others print only their failures, tagged with the instance.
// The exit code is the worst over all instances.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cstdio>

namespace {
class FailureOnlyPrinter : public ::testing::EmptyTestEventListener {
public:
    explicit FailureOnlyPrinter(int rank) : rank_(rank) {}
    void OnTestPartResult(const ::testing::TestPartResult& r) override {
        if (!r.failed()) return;
        std::fprintf(stderr, "[instance %d] %s:%d: Failure\n%s\n", rank_,
                     r.file_name() ? r.file_name() : "?", r.line_number(), r.summary());
    }
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (info.result()->Failed())
            std::fprintf(stderr, "[instance %d] FAILED %s.%s\n", rank_, info.test_suite_name(),
                         info.name());
    }

private:
    int rank_;
};
}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    ::testing::InitGoogleTest(&argc, argv);
    if (rank != 0) {
        auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(new FailureOnlyPrinter(rank));
    }
    int local = RUN_ALL_TESTS();
    int worst = local;
    MPI_Allreduce(&local, &worst, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    MPI_Finalize();
    return worst;
}
