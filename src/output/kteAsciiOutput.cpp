#include "kteAsciiOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kteSyncFormat.h"

kteAsciiOutput::kteAsciiOutput(const kteOptions& options)
    : path(kteOptions::expanded(options.outFile)), file(std::make_unique<QFile>(path)) {
  // Unbuffered: every record reaches the file as it is written (readers follow the file),
  // and a failing disk cannot make a buffer grow.
  const QIODevice::OpenMode mode =
      QIODevice::WriteOnly | QIODevice::Unbuffered | (options.rnxAppend ? QIODevice::Append : QIODevice::Truncate);
  if (!file->open(mode)) {
    errorReported = true;
    failedToOpen("kteSynchroniser: cannot open output file " + path.toLocal8Bit() + ": " +
                 file->errorString().toLocal8Bit());
  }
}

kteAsciiOutput::~kteAsciiOutput() = default;

void kteAsciiOutput::reserve(Records& records, qsizetype bytes, size_t starts) const {
  (void)starts;
  records.newestFirst.reserve(bytes);
}

void kteAsciiOutput::formatRecord(const Observation& obs, Records& records) {
  // Newest arrival first: each line goes in front of the epoch's lines so far.
  lineBuffer.resize(0);
  kteSyncFormat::appendAsciiLine(obs, lineBuffer);
  std::memcpy(records.newestFirst.prepend(lineBuffer.size()), lineBuffer.constData(), size_t(lineBuffer.size()));
  ++records.lineCount;
}

void kteAsciiOutput::writeEpoch(Records& records) {
  if (!isOn() || records.lineCount == 0) {
    return;
  }
  // The whole epoch in one piece.
  writeBlock(records.newestFirst.take("A\n", "C\n"));
  if (!errorReported) {
    linesWritten += records.lineCount;
  }
}

void kteAsciiOutput::addCounters(kteOutputCounters& counters) const {
  counters.asciiOn = isOn();
  counters.asciiPath = path;
  counters.asciiFailing = errorReported;
  counters.asciiLinesWritten += linesWritten;
}

void kteAsciiOutput::writeBlock(const QByteArray& block) {
  // Written by the descriptor, so that a write the disk takes only in part is known as such: a
  // full disk takes the head of a block and refuses the rest. Then the file is cut back to where
  // the block began, so that it holds whole seconds only and the next second does not continue
  // a cut line; the refusal names the reason.
  // Each block goes to the end of the file as it is now, also after a cut-back and when someone
  // emptied the file meanwhile, so that no run of NUL bytes opens before it.
  const int fd = file->handle();
  const off_t start = ::lseek(fd, 0, SEEK_END);
  qsizetype written = 0;
  int error = 0;
  while (written < block.size()) {
    const ssize_t n = ::write(fd, block.constData() + written, size_t(block.size() - written));
    if (n > 0) {
      written += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error = n < 0 ? errno : EIO;
      break;
    }
  }
  if (written == block.size()) {
    if (errorReported) {
      errorReported = false;
      say("kteSynchroniser: output file " + path.toLocal8Bit() + " written again");
    }
    return;
  }
  QByteArray lost = "this second is not in it";
  if (written > 0) {
    if (start >= 0 && ::ftruncate(fd, start) == 0 && ::lseek(fd, start, SEEK_SET) == start) {
      lost = "the part of this second written is taken back";
    } else {
      lost = "a cut line of this second stays in it";
    }
  }
  // Once until the file is written again: a full disk would otherwise fill the log as well.
  if (!errorReported) {
    errorReported = true;
    say("kteSynchroniser: cannot write output file " + path.toLocal8Bit() + ": " + QByteArray(std::strerror(error)) +
        "; " + lost + ", and seconds are left out until it can be written again");
  }
}
