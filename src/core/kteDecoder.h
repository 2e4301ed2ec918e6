#ifndef KTEDECODER_H
#define KTEDECODER_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <functional>
#include <utility>
#include <vector>

#include "Observation.h"
#include "kteEphemeris.h"

// What the stream thread drives without knowing the stream's format.
//
// Feeding: Decode is called once per chunk read from the socket, with count at least 1, and only
// from the thread of the stream that owns the decoder (no locking). Chunk boundaries are
// arbitrary: a decoder keeps incomplete input between calls, so every byte passed is taken.
//
// Result: the number of bytes consumed, that is count (a decoder that does not count may return
// decodeOk); any result of 0 or more means "go on". decodeFailed means the stream cannot be
// decoded any further as it stands: the decoder has said why through message(), and the stream
// thread reconnects. Nothing is thrown.
//
// Records: every complete observation becomes an Observation appended to obsList, in stream
// order, held by value. The stream thread moves them out and clears the list between calls (its
// room stays, so that a busy stream appends without allocating); the decoder never looks at a
// record again. Records appended in a call that fails stay listed and are handed on like the
// others.
//
// Messages: what the operator should read about the stream (a warning, or the reason for a
// failure) goes to the sink given with setMessageSink, as text without the station's name, which
// the sink's owner adds. The sink is called from within Decode, in the stream's thread. Without a
// sink a message is dropped; no decoder writes to the standard streams.
class kteDecoder {
 public:
  enum DecodeResult { decodeOk = 0, decodeFailed = -1 };

  virtual int Decode(char* bytes, int count) = 0;
  // Frames seen so far by message number, for the stream's status; empty for formats whose
  // decoder does not count them.
  virtual QMap<int, qint64> messageTypes() const { return {}; }
  virtual ~kteDecoder() = default;

  void setMessageSink(std::function<void(const QByteArray&)> sink) { messageSink = std::move(sink); }

  // What the stream broadcasts about its station, the latest of it, with its revision raised on
  // every change; null for formats that carry none. Read in the stream's thread between calls.
  virtual const kteStationInfo* stationInfo() const { return nullptr; }

  // A message type of the stream and how often it came.
  struct MessageCount {
    int type;
    long count;
  };
  // Appends to counts the message types seen since the previous call, in the order they first
  // appeared, and counts afresh from here. False for formats whose decoder does not count message
  // types (then counts is left as it is).
  virtual bool takeMessageCounts(std::vector<MessageCount>& counts) {
    (void)counts;
    return false;
  }

  // Appends to sets the broadcast ephemerides the stream brought since the previous call, each
  // set once (a set the stream repeats, or an older one of the satellite after a newer, is not
  // handed on again), in stream order. False for
  // formats that carry none (then sets is left as it is).
  virtual bool takeEphemerides(std::vector<kteEphemeris>& sets) {
    (void)sets;
    return false;
  }

  std::vector<Observation> obsList;

 protected:
  void message(const QByteArray& text) {
    if (messageSink) {
      messageSink(text);
    }
  }

 private:
  std::function<void(const QByteArray&)> messageSink;
};

#endif
