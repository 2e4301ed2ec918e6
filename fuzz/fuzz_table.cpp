// A caster's source-table of any bytes, read into records as the mountpoint dialog, the stream
// threads and the RINEX writer look it up: no crash, no undefined behaviour, and look-ups that
// agree with the records (a stream found is an STR record of that mountpoint; a network found is
// the stream's).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdlib>

#include "RTCM3Decoder.h"
#include "kteTableRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    line += QLatin1Char('\n');  // the table's lines carry their line ends
  }
  const kteTableRecords table(lines);
  for (const QString& type : {QStringLiteral("STR"), QStringLiteral("NET"), QStringLiteral("CAS")}) {
    for (const QStringList& record : table.records(type)) {
      if (!record.value(0).startsWith(type)) {
        std::abort();
      }
    }
  }
  int looked = 0;
  for (const QStringList& record : table.records(QStringLiteral("STR"))) {
    if (++looked > 16) {
      break;
    }
    const QString mountPoint = record.value(1);
    const QStringList stream = table.stream(mountPoint);
    if (!stream.isEmpty() && (!stream.value(0).startsWith(QLatin1String("STR")) || stream.value(1) != mountPoint)) {
      std::abort();
    }
    const QString network = table.networkOf(mountPoint);
    if (!network.isEmpty() && stream.isEmpty()) {
      std::abort();
    }
    // The field "format-details" decides whether the dialog offers the stream as decodable.
    RTCM3Decoder::canDecode(record.value(4));
    table.registrationPage(mountPoint);
    table.skeletonDirectory(mountPoint);
    for (const QString& field : kteTableRecords::fieldsOf(record.join(QLatin1Char(';')))) {
      if (field.contains(QLatin1Char('\n'))) {
        std::abort();
      }
    }
  }
  return 0;
}
