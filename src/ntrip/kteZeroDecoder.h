#ifndef KTEZERODECODER_H
#define KTEZERODECODER_H

#include <QDate>
#include <QFile>
#include <QString>
#include <memory>

#include "kteDecoder.h"

// Keeps a stream exactly as received (formats ZERO and SP3): every byte goes to the stream's file
// of the local day; no records. A file of the day that already exists (a restart on the same day)
// is appended to, so the day's earlier bytes are kept.
//
// A file that cannot be opened or written (directory missing or unwritable, disk full) is
// reported once, with the reason, and tried again with every chunk; so is a file that was
// removed or replaced while open: its bytes would otherwise go into a deleted file until
// midnight. Once the file takes the stream again, that is said once too.
class kteZeroDecoder : public kteDecoder {
 public:
  // Files go to directory (the RINEX directory setting, may name ${VAR}; empty: the working
  // directory).
  kteZeroDecoder(const QString& staID, const QString& directory);
  ~kteZeroDecoder() override;
  int Decode(char* bytes, int count) override;

  // Makes the file of the current local day the open one.
  void reopen();
  // The file now written, for tests and the log.
  QString fileName() const;

 private:
  // False when the open file no longer is the one at its name.
  bool stillInPlace() const;
  void failed(const QByteArray& reason);

  QString baseName;
  QString currentName;
  std::unique_ptr<QFile> outStream;
  QDate fileDate;
  bool failureReported = false;
};

#endif
