// The step's own copy of the input grids that modules change in place.
//
// Some modules change an input grid for the modules after them in the same
// step: the precipitation correction multiplies the precipitation, the snow
// model adds the deposition raise to it, irrigation adds its water and
// silting-up lowers it by what runs off; the evapotranspiration model lays
// its daily cycle onto the temperature grids and the exposure onto the
// radiation. Such a change belongs to its step. A grid the meteorology or a
// coupling writes anew every step is written over before anyone reads it,
// but a grid nobody rewrites (a fixed grid of the configuration, a periodic
// grid between its readings, a grid written every few steps) would carry
// every step's change into the next and compound it: 0.3 mm an hour
// corrected by 1.1 each hour is 29 mm after two days.
//
// So every changed input goes through this one record, and no module keeps
// its own undo: the driver copies the grids as the step's writers left them
// and puts the copies back at the top of the next step, before anything
// writes them. The step calls, in order:
//   restore()             at the top, before any writer of the step;
//   keep()                once the writers before the first change are done
//                         (interpolation, superposition, coupling);
//   changedInPlace(name)  after each module that changes a grid before the
//                         late writers, so that they can be told apart;
//   keepRewritten()       once the late writers are done (periodic grids,
//                         data assimilation, exposure): a cell one of them
//                         wrote since keep() is taken as the step's input.
// A module that comes to change an input grid has its grid named in the
// list the driver tracks (and, when it changes the grid before the late
// writers, calls changedInPlace); nothing else is needed.
//
// One module takes water out of an input for those after it: silting-up
// lowers the water input by the runoff it forms, so that the soil model
// infiltrates only the rest. That water fell all the same, and it leaves
// through the soil model's runoff: the tables of the step show the input as
// it was before. The driver calls
//   holdForOutputs(name)  before that module runs;
//   showHeld()            once the modules that use the lowered grid are
//                         done, before the step's outputs.
#pragma once

#include <string>
#include <vector>

#include "base/modelobject.h"

class StepInputCopies {
public:
    // The grids of the table (by name) whose changes stay in their step; a
    // name the run lacks is left out. owner finds the grids.
    void track(modelobject* owner, const std::vector<std::string>& names);

    void restore();
    void keep();
    void changedInPlace(const std::string& name);
    void keepRewritten();
    void holdForOutputs(const std::string& name);
    void showHeld();

private:
    struct Copy {
        std::string name;
        std::vector<int> rows;         // held rows, ascending
        std::vector<double> asRead;    // per held row, columns 0..ncols
        std::vector<double> changed;   // as left by changedInPlace; empty: none since keep()
    };
    double** dataOf(const Copy& c) const;
    void keepOne(Copy& c, std::size_t width) const;
    // The held rows of the grid now, in ascending order.
    void heldRows(const Copy& c, std::vector<int>& rows) const;

    modelobject* owner = nullptr;
    std::vector<Copy> copies;
    Copy held;  // name empty: nothing held
};
