// Sections read by position: a value line lost or written twice moves every
// later value into the wrong key. These stop such a section where it shows.
#pragma once

#include <cstdio>

#include "base/modelobject.h"

// Stops (code 17, naming file, line and what) when the next word of file is
// a section header: the section ends before the value what. The file is
// left where it was.
void stopAtSectionEnd(modelobject& mo, FILE* file, const char* what);

// Stops (code 17, naming file and line) when a line other than a blank one
// follows before the next header or the end of the file: for a section read
// wholly by position, once its values are read. The file is left where it
// was. When the file stands inside a line (after a value read as a word),
// the rest of that line is the value's comment.
void requireSectionEnd(modelobject& mo, FILE* file, const char* section);
// Whether only blank lines follow before the next header or the end of the
// file (the same reading as requireSectionEnd); the file is left where it was.
bool sectionEndsHere(FILE* file);
