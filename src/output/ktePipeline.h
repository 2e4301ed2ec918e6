#ifndef KTEPIPELINE_H
#define KTEPIPELINE_H

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "kteOptions.h"

class kteCaster;
class kteGetThread;

// The program's running part, the same in the window and without it: the synchroniser with its
// outputs, and one stream thread (with its RINEX writer) per usable entry of the settings.
//
// Streams start one spacing apart from a timer of the event loop, so starting never blocks it,
// however many streams there are. Destroying the pipeline stops the streams not yet started and
// then the synchroniser, which stops every stream thread at once and takes the records they
// handed over last.
//
// Lives in the main thread.
class ktePipeline : public QObject {
  Q_OBJECT

 public:
  explicit ktePipeline(const kteOptions& options, QObject* parent = nullptr);
  ~ktePipeline() override;

  // Starts the first stream now and the others one spacing apart; returns at once.
  void start();

  // Entries with all five fields and an address that can be read, each of which becomes a
  // stream.
  int streamCount() const { return int(usableEntries.size()); }
  int streamsStarted() const { return started; }
  bool isStarting() const { return started < streamCount(); }
  const kteCaster* caster() const { return synchroniser.get(); }

  // Tests: the spacing of the streams' starts (defaultSpacingMs in the program).
  void setSpacingMs(int ms) { starter.setInterval(ms); }
  static constexpr int defaultSpacingMs = 100;

 signals:
  // Every log message of the synchroniser and the streams, in the main thread.
  void newMessage(QByteArray msg);
  // A stream of entry entryIndex (its position in the settings' list) has been started; the
  // window connects its counters to it.
  void streamStarted(int entryIndex, kteGetThread* thread);
  // Every stream has given up for good (at the first connection); sent once all were started.
  void allStreamsEnded();

 private:
  struct Entry {
    int index;
    QStringList fields;
    QUrl url;  // of fields[0], read by kteMountPoint::streamUrl
  };

  void startNext();
  void onLastStreamEnded();

  const kteOptions options;
  QList<Entry> usableEntries;
  // Lines for the log about entries that cannot be started, said at start().
  QList<QByteArray> unusable;
  std::unique_ptr<kteCaster> synchroniser;
  QTimer starter;
  int started = 0;
};

#endif
