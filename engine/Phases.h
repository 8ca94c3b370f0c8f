// Where a run's phases end, for the benchmark to time them: nothing is
// called by default.
#pragma once

enum class Phase {
    Read,    // both files read; kqz.dat looked through (or held)
    Cut,     // the update lines cut into key, value and description
    Index,   // the update keys indexed (and the backup, where it comes first)
    Match,   // the data lines matched, their values taken
    Backup,  // the unchanged check, and the backup where it comes now
    Write,   // the new kqz.dat written and swapped in
};
using PhaseHook = void (*)(Phase);
void SetPhaseHook(PhaseHook hook) noexcept;
void PhaseEnds(Phase phase) noexcept;
