// Arguments are ignored: the tool always works on the current folder.
#include "app/Program.h"

int main() { return ProgramMain(); }
