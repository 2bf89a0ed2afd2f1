// The routing's side of the exchanges with irrigation and with the soil
// model's river re-infiltration, per subbasin index 1..nSub.
//
// Irrigation demand: irrigation's surface-water records hold per subbasin the
// area-weighted sum of its amounts (value sum, mm times area) and the area
// (area-weighted sum); the demand on the river is their quotient less what
// the reservoirs give, not below 0. It is formed once per model step and kept
// for every routing sub-step of that step (forming it again would divide the
// already divided value).
//
// River water down the network: the water a subbasin leaves in its river
// (mm over its area f_o) reaches every subbasin d downstream as
// a * f_o / f_d mm over d.
//
// Re-infiltration records: per channel subbasin the routed flow per tracer,
// discharge Q = 16.667/dt * q * A (m³/s), the flow velocity of its discharge
// class, the channel's area, and the description and channel numbers as two
// 32-bit integers in the last value.
#pragma once

#include <cstdint>

#include "base/types.h"
#include "framework/ExchangeRecords.h"

// Demand of every subbasin into the records' value sums; maxirrig[k][j] of
// every tracer k 0..tracerCount cleared. Call once per model step.
void prepareIrrigationDemand(ZoneRecord* records, int subbasinCount, double** maxIrrigation, int tracerCount,
                             const double* reservoirTake);

// Adds the river water of every listed tributary to maxirrig[0] of every
// subbasin downstream of it, as mm in the model step of K routing steps.
// routedIsTarget[o] tells whether o is routed by a description (its prepared
// demand, the model step's, is the amount); otherwise the amount is
// max(0, -routedFlow0[o] * K * areaShare[o] / f_o), the routing step's flow
// taken for each of the K.
void passRiverWaterDownstream(const RoutingTargetTable& targets, int subbasinCount, const ZoneRecord* records,
                              const double* routedFlow0, const double* areaShare, const bool* routedIsTarget,
                              int stepsPerModelStep, double* maxIrrigation0);

// The record of one channel subbasin at set-up: flows (values 0..tracerCount)
// = routedFlow[t], value 10 the discharge, value 11 the velocity, value 12 the
// area, values 13 and 14 cleared, the description and channel numbers.
void fillReinfiltrationRecord(ReinfiltrationRecord& record, const double* routedFlow, int tracerCount, double area,
                              double dt, double velocity, int descriptionNumber, int channelNumber);

// The refresh after the last routing sub-step of a model step: the water
// times the sub-step count K (the tracer concentrations as they are),
// discharge and velocity anew, values 13 and 14 cleared; area and numbers
// kept.
void refreshReinfiltrationRecord(ReinfiltrationRecord& record, const double* routedFlow, int tracerCount,
                                 double dt, double velocity, int subStepCount);
