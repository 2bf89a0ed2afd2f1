// One zone statistic of a 1000 x 1000 grid with 50 zones over row strips:
// time per step of adding the cells and of the reduction, against a plain
// record reduction of the same zone table. Pattern "border": every 97th
// column of the 10 rows on each side of a strip border belongs to the
// neighbour (river links across the border), so those rows travel as
// cells; pattern "everywhere": every row holds such cells (the worst case:
// every cell travels).
// Run: mpirun -np 4 build/bench/bench_zonalstatistic [steps]
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "statistics/zonalstatistic.h"
#include "base/DiagStream.h"
#include "base/MPIDistribution.h"
#include "base/modelobject.h"

namespace {

constexpr int N = 1000;
constexpr int ZONES = 50;

double maxOverInstances(double t) {
    MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    const int steps = argc > 1 ? std::atoi(argv[1]) : 20;
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    {
        DiagStream diag("bench_zonalstatistic.xml", 0);
        std::vector<ZoneRecord> zones(ZONES + 1);
        for (int k = 0; k <= ZONES; k++) zones[k].code = k;
        ZoneRecord* records = zones.data();
        std::vector<StatisticRegistryEntry> registry(STATISTIC_REGISTRY_CAPACITY + 1);
        char fileName[TEXT_BUFFER] = "bench_zonalstatistic.sta";
        int err = 0;
        zonalstatistic statistic(&err, &diag, registry.data(), STATISTIC_REGISTRY_CAPACITY, nullptr, N,
                                 N, &records, ZONES, 2001, 3, fileName, "", 0, nullptr, false);
        statistic.writeStatisticHeader("bench", "bench", registry.data(), STATISTIC_REGISTRY_CAPACITY);
      for (int everywhere = 0; everywhere <= 1; everywhere++) {
        auto owner = [&](int r, int c) {
            const int strip = (r - 1) * size / N;
            if (c % 97 != 0) return strip;
            const int below = (r - 11) * size / N, above = (r + 9) * size / N;
            if (everywhere) return (strip + 1) % size;
            if (r > 10 && below != strip) return below;
            if (r <= N - 10 && above != strip) return above;
            return strip;
        };
        double addTime = 0, reduceTime = 0, recordTime = 0;
        std::vector<ZoneRecord> copy(ZONES + 1);
        for (int step = 0; step < steps; step++) {
            double t0 = MPI_Wtime();
            statistic.resetZones();
            for (int r = 1; r <= N; r++)
                for (int c = 1; c <= N; c++)
                    if (owner(r, c) == rank)
                        statistic.addZoneValue(r, c, 1 + (c * ZONES) / (N + 1), 0.1 * (r + c), 1.0);
            double t1 = MPI_Wtime();
            statistic.reduceZoneStatistics(2001, 1, 1, step, 0, 1);
            double t2 = MPI_Wtime();
            std::copy(zones.begin(), zones.end(), copy.begin());
            MPIReduceRecords(copy.data(), ZONES, true);
            double t3 = MPI_Wtime();
            addTime += maxOverInstances(t1 - t0);
            reduceTime += maxOverInstances(t2 - t1);
            recordTime += maxOverInstances(t3 - t2);
        }
        if (rank == 0)
            std::printf("%s: %d instances, %d x %d cells, %d zones: add %.3f ms, reduce %.3f ms, "
                        "record reduction alone %.3f ms per step\n",
                        everywhere ? "everywhere" : "border", size, N, N, ZONES, 1e3 * addTime / steps,
                        1e3 * reduceTime / steps, 1e3 * recordTime / steps);
      }
        statistic.releaseStatistic();
    }
    MPI_Finalize();
    return 0;
}
