#ifndef KTEDEMO_H
#define KTEDEMO_H

// Demo mode ("--demo", with the window or with -nw): shows every part of KTE working within
// seconds, without a caster account or a network. A caster inside the program (kteDemoCaster)
// replays the bundled recordings on 127.0.0.1 with their epochs moved to the present; KTE runs
// on a settings file of its own in a new temporary directory, which also receives every output
// (synchronised ASCII file, RINEX files, log), so the user's settings file is never touched. The
// directory is printed on standard output and in the log, and kept after the end for a look.
namespace kteDemo {
// Runs the demo to its end (window closed, SIGINT or SIGTERM without the window); the toolkit's
// application object and its names must exist. Returns the exit code.
int run(bool gui);
}  // namespace kteDemo

#endif
