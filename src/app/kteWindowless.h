#ifndef KTEWINDOWLESS_H
#define KTEWINDOWLESS_H

class kteApp;
struct kteOptions;

// Windowless mode ("-nw"): everything from the settings read at launch. Runs the pipeline (the
// synchroniser and one stream per usable mountpoint entry) until every stream has given up or
// the process is asked to end. With no usable entry it returns 0 at once.
namespace kteWindowless {
int run(kteApp& app, const kteOptions& options);
}

#endif
