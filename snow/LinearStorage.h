// Linear reservoir of glacier melt over one time step of h hours: with the
// recession constant k (hours) and a constant inflow m / G (the subbasin's
// mean melt m per step over its glacierized share G), the outflow follows
//   Q(t + h) = (1 - c) m / G + c Q(t),   c = exp(-h / k).
// A subbasin without glacierized share has no glacier outflow.
#pragma once

namespace linearstorage {

double outflow(double Q, double meanMelt, double glacierShare, double k, double hours);

}  // namespace linearstorage
