#ifndef KTEASCIIOUTPUT_H
#define KTEASCIIOUTPUT_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>

#include "kteEpochOutput.h"
#include "kteOptions.h"

// The synchronised ASCII file (outFile): each released epoch as "A", its record lines newest
// arrival first, and "C". Written unbuffered by the descriptor, so that readers following the
// file see whole epochs and a full disk leaves whole epochs only (see writeBlock).
class kteAsciiOutput : public kteEpochOutput {
 public:
  // Takes outFile (expanded) and rnxAppend; opens the file before it returns.
  explicit kteAsciiOutput(const kteOptions& options);
  ~kteAsciiOutput() override;

  bool isOn() const override { return file && file->isOpen(); }
  void formatRecord(const Observation& obs, Records& records) override;
  void reserve(Records& records, qsizetype bytes, size_t starts) const override;
  void writeEpoch(Records& records) override;
  void stop() override { file.reset(); }
  void addCounters(kteOutputCounters& counters) const override;

 private:
  void writeBlock(const QByteArray& block);

  QString path;
  std::unique_ptr<QFile> file;
  bool errorReported = false;
  qint64 linesWritten = 0;  // observation lines, in whole epochs written
  // One record's line on its way in front of the epoch's lines; keeps its capacity (resize never
  // shrinks it).
  QByteArray lineBuffer;
};

#endif
