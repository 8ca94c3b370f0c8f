"""The reliability figures as modules: fixtures, runners, the trace of a
run, the table, the checks of one run, and one module per section.
tests/reliability/figures.py is the command."""
