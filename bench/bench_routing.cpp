// Channel routing of a synthetic network of 10,000 one-channel routing
// descriptions: 100 river stems of 100 links each (a description per link,
// its one tributary channel bringing the stem's flow from upstream), 1 km²
// subbasins, hourly routing steps in two sub-intervals. Reports the set-up of
// the water-level/discharge tables, the links routed per second and the
// time of the 24 routing sub-steps of a daily model step, which is the
// routing's cost within that step (instance 0 does it alone), and the time
// to write and read the warm-start section of the whole tree.
// Run: build/bench/bench_routing [days]
#include <mpi.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/DiagStream.h"
#include "routing/Abfluss.h"
#include "routing/routingclass.h"

namespace {

constexpr int STEMS = 100;
constexpr int LINKS = 100;
constexpr int D = 2;
constexpr double DT = 60;

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    const int days = argc > 1 ? std::atoi(argv[1]) : 5;
    {
        DiagStream diag("bench_routing.xml", 0);
        const int nSub = STEMS * (LINKS + 1);
        std::vector<int> zoneIndex(nSub + 1);
        std::vector<ZoneRecord> zones(nSub + 1);
        for (int i = 1; i <= nSub; i++) {
            zoneIndex[i] = i;
            zones[i].code = i;
            zones[i].areaFraction = 1.0 / nSub;
        }
        zones[0].areaFraction = nSub;  // km²
        std::vector<double> shares(nSub + 1), factors(nSub + 1, 1.0);
        for (int i = 0; i <= nSub; i++) shares[i] = zones[i].areaFraction;
        AreaFactorTable areaFactors{shares.data(), factors.data()};

        RoutingSettings settings;
        settings.diag = &diag;
        settings.subbasinCount = nSub;
        settings.dt = DT;
        settings.subIntervals = D;
        settings.qmin = 1;
        settings.qmax = 2000;
        settings.intervals = 20;
        settings.zoneIndex = zoneIndex.data();
        settings.zoneTable = zones.data();
        settings.areaFactors = &areaFactors;

        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::unique_ptr<routingclass>> descriptions;
        for (int s = 0; s < STEMS; s++) {
            for (int k = 1; k <= LINKS; k++) {
                const int upstream = s * (LINKS + 1) + k, own = upstream + 1;
                ParsedDescription d;
                d.code = own;
                d.area = k + 1;
                d.factor = 1;
                ChannelEntry c;
                c.code = upstream;
                // Channels widen, deepen and flatten downstream.
                c.parameters = ChannelParameters{1, 3, 2.0 + 0.2 * k, 20.0 + 2 * k, 0.5 + 0.02 * k,
                                                 30, 15, 0.005 / std::sqrt(k), 2000 + 20.0 * k, double(k)};
                d.channels.push_back(c);
                descriptions.emplace_back(new routingclass(d, settings));
            }
        }
        for (auto& d : descriptions) d->checkBasinArea();

        // The shared arrays, as the routing sub-model lays them out.
        std::vector<double> routed(nSub + 1, 0.0);
        std::vector<double*> routedRows{routed.data()};
        std::vector<double> sub((D + 1) * (nSub + 1), 0.0);
        std::vector<double*> subRows(D + 1);
        for (int s = 0; s <= D; s++) subRows[s] = &sub[s * (nSub + 1)];
        std::vector<double**> subTracers{subRows.data()};
        std::vector<int> lengths(nSub + 1, 0);
        for (auto& d : descriptions) d->getMaxStorageElements(lengths);
        std::vector<std::vector<double>> series(nSub + 1);
        std::vector<double*> seriesRows(nSub + 1, nullptr);
        for (int p = 1; p <= nSub; p++)
            if (lengths[p] > 0) {
                series[p].assign(lengths[p] + 1, 0.0);
                seriesRows[p] = series[p].data();
            }
        std::vector<double**> seriesTracers{seriesRows.data()};
        RoutingFlowArrays arrays;
        arrays.routedFlow = routedRows.data();
        arrays.subIntervalFlow = subTracers.data();
        arrays.channelSeries = seriesTracers.data();
        for (int i = 1; i <= nSub; i++) routed[i] = 0.05;
        for (auto& d : descriptions) d->buildFlowArrays(arrays);
        for (auto& d : descriptions) d->fillInitialStorages();
        const auto t1 = std::chrono::steady_clock::now();

        double routingTime = 0, outlet = 0;
        for (int day = 0; day < days; day++) {
            for (int h = 1; h <= 24; h++) {
                // A storm over the first six hours of every other day.
                const double runoff = (day % 2 == 0 && h <= 6) ? 1.5 : 0.05;
                const auto a = std::chrono::steady_clock::now();
                for (int i = 1; i <= nSub; i++) routed[i] = runoff;
                for (int s = 1; s <= D; s++)
                    for (int i = 1; i <= nSub; i++) subRows[s][i] = routed[i];
                for (auto& d : descriptions) d->routeChannels(2001, 1, day + 1, h, 0, h - 1, 24);
                routingTime += seconds(a, std::chrono::steady_clock::now());
                outlet += routed[LINKS + 1];
            }
        }
        const double links = double(STEMS) * LINKS * days * 24;
        std::printf("network: %d descriptions of one channel (%d stems x %d links), %d subbasins\n",
                    STEMS * LINKS, STEMS, LINKS, nSub);
        std::printf("set-up (tables, series, initial states): %.3f s\n", seconds(t0, t1));
        std::printf("routed %d days of 24 hourly routing steps: %.3f s, %.3g links per second\n",
                    days, routingTime, links / routingTime);
        std::printf("routing of one daily model step (24 routing sub-steps): %.2f ms\n",
                    1000 * routingTime / days);
        std::printf("(check: mean outlet flow of stem 1 %.4f mm per step)\n", outlet / (days * 24));
        // The warm-start section of the whole tree: written, then read back.
        std::FILE* state = std::tmpfile();
        const auto w0 = std::chrono::steady_clock::now();
        std::fprintf(state, "[routing_model_v2]\n%.3lf (timestep in minutes)\n", DT);
        for (auto& d : descriptions) d->writeStateBlock(state);
        std::fprintf(state, "\n");
        std::fflush(state);
        const auto w1 = std::chrono::steady_clock::now();
        const long bytes = std::ftell(state);
        std::rewind(state);
        char head[256];
        if (!std::fgets(head, sizeof head, state) || !std::fgets(head, sizeof head, state)) return 1;
        for (auto& d : descriptions) d->readStateBlock(state, "bench", DT, 2);
        const auto w2 = std::chrono::steady_clock::now();
        std::fclose(state);
        std::printf("state section of %d descriptions (%.1f MB): written in %.3f s, read in %.3f s\n",
                    STEMS * LINKS, bytes / 1e6, seconds(w0, w1), seconds(w1, w2));
        // (No releaseAll: its message per description would flood the console.)
    }
    MPI_Finalize();
    return 0;
}
