// ravarirada --dry-run: the whole run but the writing, and what it would
// do on standard output (Linux; Windows takes no arguments).
#pragma once

// Returns the exit status: the outcome's, as an update's would be; a
// failure's message goes to standard error, as the run would show it.
int DryRunMain();
