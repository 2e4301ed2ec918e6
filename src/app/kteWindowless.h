#ifndef KTEWINDOWLESS_H
#define KTEWINDOWLESS_H

class kteApp;
struct kteOptions;

// Windowless mode ("-nw"): everything from the settings read at launch. Checks the settings,
// then runs the pipeline (the synchroniser and one stream per usable mountpoint entry) until
// every stream has given up or the process is asked to end.
//
// Returns the exit status: 0 after SIGINT or SIGTERM; 1 when every stream failed for good; 2
// when the settings cannot be used (no usable entry, a value refused by the check, an output
// that cannot be opened as asked). What ends the program also goes to standard error.
namespace kteWindowless {
enum Status { ended = 0, allStreamsFailed = 1, unusableSettings = 2 };
int run(kteApp& app, const kteOptions& options);
}  // namespace kteWindowless

#endif
