#ifndef KTETABLERECORDS_H
#define KTETABLERECORDS_H

#include <QList>
#include <QString>
#include <QStringList>

// The records of a caster's source-table: one per line, fields separated by ";", empty fields
// kept, the line end not part of the last field. What the program looks up in a table goes
// through here: the streams the mountpoint dialog shows, the registration page a refused stream
// points to, and the directory of a station's public RINEX skeleton.
//   STR;mountpoint;identifier;format;format-details;carrier;nav-system;network;country;...
//   NET;identifier;operator;authentication;fee;web-net;web-str;web-reg;misc
class kteTableRecords {
 public:
  explicit kteTableRecords(const QStringList& lines);

  // The fields of every record of the type ("STR", "NET", "CAS"), the type itself as field 0.
  QList<QStringList> records(const QString& type) const;
  // The first STR record of the mountpoint that is long enough to name its network.
  QStringList stream(const QString& mountPoint) const;
  // The network a mountpoint belongs to; empty when the table does not list the stream.
  QString networkOf(const QString& mountPoint) const;
  // NET field 7 (web-reg) of the stream's network.
  QString registrationPage(const QString& mountPoint) const;
  // NET field 6 (web-str) of the stream's network.
  QString skeletonDirectory(const QString& mountPoint) const;

  static QStringList fieldsOf(QString line);

 private:
  QStringList network(const QString& id, int fieldsNeeded) const;
  QStringList lines;
};

#endif
