// The program's run: initialise, create the form (which updates), loop, and
// report any error that escaped. Always returns 0.
#pragma once

int ProgramMain();
