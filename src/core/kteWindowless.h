#ifndef KTEWINDOWLESS_H
#define KTEWINDOWLESS_H

class kteApp;

// Windowless mode ("-nw"): everything from the settings file. Starts the synchroniser and one
// stream thread per usable mountpoint entry, then runs the event loop until every stream has
// given up or the process is asked to end. With no usable entry it returns 0 at once.
namespace kteWindowless {
int run(kteApp& app);
}

#endif
