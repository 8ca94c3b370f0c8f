// The tool works on the current folder; the command line only asks for help
// or the version, where the platform passes it on at all.
#include "app/Program.h"
#include "framework/core/Process.h"

int main(int argc, char** argv) {
    SetUpProcess();
    return ProgramMain(ProgramArguments(argc, argv));
}
