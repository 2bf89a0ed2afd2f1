// What the cell solver hands the Richards iteration of a river cell: the
// exchange with the river before each flux pass, reading the link's record
// (discharge, velocity, what the cells above already took) inside the one
// unnamed critical section that also guards the booking.
#pragma once

#include "framework/ExchangeRecords.h"
#include "soil/SoilExchanges.h"
#include "soil/SoilWaterFlow.h"

class ColumnRiverHook : public RiverExchangeHook {
public:
    soilexchange::RiverCell river;
    const ColumnHydraulics* hydraulics = nullptr;
    const ReinfiltrationRecord* record = nullptr;  // null: no re-infiltration
    const int* groundwaterLayer = nullptr;         // the water step's level layer
    double step = 0.0;                             // s
    void exchange(SoilColumn& column, double& riverInTotal, double& riverOutTotal) override;
};
