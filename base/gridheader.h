// The header of a grid file alone, for checks made before the run reads
// the grid itself.
#pragma once

class modelobject;

// Instance 0: opens the file at path (the input directory already in
// front) and reads its form and header into m.headerBuffer as the grid
// reader does before it reads the values, with the same failures (21 for a
// file that cannot be opened, 22 for a header that cannot be read or whose
// values cannot fit in the file). Returns the form (GRID_FORM_*).
int readGridFileHeader(modelobject& m, const char* path);
