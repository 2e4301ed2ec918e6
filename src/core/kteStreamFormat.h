#ifndef KTESTREAMFORMAT_H
#define KTESTREAMFORMAT_H

#include <QByteArray>
#include <QString>

// The one table of stream formats: which decoder reads a stream, judged from the format text of
// a source-table record or of an entry. Casters write the same format many ways ("RTCM 3.2",
// "RTCM3", "rtcm_3.x", "RTCM 2.3"); entries store blanks as "_". Everything that judges a format
// (the settings check, the stream thread, the dialog, the conversion, the demo) asks here, so that
// a format the check accepts is one a stream thread decodes.
//
// Read, case, blanks, underscores and hyphens aside, at both ends and within:
//   RTCM 3, RTCM 3.<digit>, RTCM 3.x   RTCM 3 decoder
//   RTCM 2, RTCM 2.<digit>, RTCM 2.x   RTCM 2 decoder
//   RTIGS                              RTIGS decoder
//   ZERO, SP3                          kept byte for byte (raw file)
// Anything else ("RTCM32", "RTCM 3.10", "CMR+", "BINEX", "") is read by no decoder: a number
// without its dot is not guessed at.
namespace kteStreamFormat {

enum class Kind { none, rtcm2, rtcm3, rtigs, raw };

Kind kindOf(const QString& format);

// True for every kind but none: a stream thread has a decoder or the raw file for it.
inline bool known(const QString& format) { return kindOf(format) != Kind::none; }

// True for the kinds that yield records (RTCM 2, RTCM 3, RTIGS).
inline bool yieldsRecords(Kind kind) { return kind == Kind::rtcm2 || kind == Kind::rtcm3 || kind == Kind::rtigs; }

// The format field an entry gets for a source-table's format text: a form every version of KTE
// reads ("RTCM 3.2" and "RTCM3.2" become "RTCM_3.2", "RTCM3" becomes "RTCM_3", "rtigs" becomes
// "RTIGS"). A format no decoder reads becomes "ZERO": the stream is kept byte for byte.
QString entryText(const QString& format);

// What "STATION: Get Data in <name> format" says for a kind: "RTCM 2.x", "RTCM 3.0", "RTIGS",
// "original"; empty for none.
QByteArray logName(Kind kind);

}  // namespace kteStreamFormat

#endif
