// Tracer mixing of one aquifer cell over a groundwater sub-step:
//
//     M  = V + sum_i F_i
//     cn = (V c + sum_i F_i c_i) / M      (0 when M <= 0)
//
// V the water stored in the cell at the start of the sub-step (m^3), c its
// concentration, F_i the volumes exchanged with the neighbours, the layers
// above and below and the prescribed inflow (m^3, positive into the cell),
// c_i the concentration each carries: the upstream side's, that is the
// source's for water flowing in and the cell's own for water flowing out.
// Concentrations in any unit; the mixing is linear in them.
//
// Pure functions: no model object, no MPI, no diagnostics.
#pragma once

namespace gwtk {

// One exchanged volume and the concentration it carries.
struct TracerExchange {
    double volume = 0.0;         // m^3, positive into the cell
    double concentration = 0.0;  // of the upstream side
};

// The concentration it carries: the source's when the water flows into the
// cell, the cell's own when it leaves.
inline double upstream(bool intoCell, double source, double own) { return intoCell ? source : own; }

// cn of the cell; total receives M (m^3).
double mixConcentration(double storedVolume, double storedConcentration, const TracerExchange* exchanges,
                        int count, double& total);

// Water stored in a layer cell at the start of the sub-step (m^3): the
// saturated thickness (the whole thickness when the start head is at or
// above the top, else start head - top + thickness, never below 0) times
// the storage coefficient times the cell area.
double storedVolume(double startHead, double top, double thickness, double storage, double area);

}  // namespace gwtk
