#ifndef KTECOLLECT_H
#define KTECOLLECT_H

class kteApp;
struct kteOptions;

// "kte --collect": windowless, the synchronised outputs and RINEX files from what ingest
// instances publish to NATS JetStream (kteCollector), until SIGINT or SIGTERM.
//
// Returns the exit status: 0 after SIGINT or SIGTERM; 2 when the settings cannot be used (no
// natsUrl, an output that cannot be opened as asked, a status port that cannot be opened).
namespace kteCollect {
int run(kteApp& app, const kteOptions& options);
}

#endif
