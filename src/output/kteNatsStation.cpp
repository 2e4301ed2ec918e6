/*
 * Packs what is known of a station into a fixed 220-byte message and reads it back, both
 * directions using the same offsets. encode() starts from zeros and writes only the parts told, so
 * equal knowledge gives equal bytes and therefore an equal messageId(). merge() adds newly told
 * parts to what is known already and raises the revision when that changed something.
 */
#include "kteNatsStation.h"

#include <QCryptographicHash>
#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kteWireReal.h"

namespace {

// Bits of the parts byte: position and receiver together make 1 | 8 = 9.
enum Part : char { position = 1, antennaHeight = 2, antenna = 4, receiver = 8 };

constexpr int stationAt = 8;
// Each offset is the end of the field before it: 8 + 20 = 28, 28 + 3 * 8 = 52, 52 + 8 = 60, and 60
// + 5 * 32 = 220 is the whole size. Changing one moves all that follow and needs a new version.
constexpr int positionAt = 28;
constexpr int heightAt = 52;
constexpr int textsAt = 60;
constexpr int textSize = 32;

// Up to the text's end only: what follows a decoder's NUL is no part of it.
void putText(char* out, const char* text) { std::memcpy(out, text, strnlen(text, textSize - 1)); }

// Ends the text within its 32 bytes even when the message holds no NUL there.
void getText(char* out, const char* in) {
  std::memcpy(out, in, textSize - 1);
  out[textSize - 1] = 0;
}

// The texts in their order in the message.
template <typename Info, typename Text>
void eachText(Info& info, Text&& text) {
  // The last argument is the text's slot: receiverType, slot 2, lies at 60 + 2 * 32 = 124.
  text(info.hasAntenna, info.antennaType, 0);
  text(info.hasAntenna, info.antennaSerial, 1);
  text(info.hasReceiver, info.receiverType, 2);
  text(info.hasReceiver, info.receiverVersion, 3);
  text(info.hasReceiver, info.receiverSerial, 4);
}

}  // namespace

QByteArray kteNatsStation::encode(const QByteArray& station, const kteStationInfo& info) {
  QByteArray out(size, 0);
  char* at = out.data();
  at[0] = 'K';
  at[1] = 'T';
  at[2] = 'S';
  at[3] = version;
  at[4] = char((info.hasPosition ? position : 0) | (info.hasAntennaHeight ? antennaHeight : 0) |
               (info.hasAntenna ? antenna : 0) | (info.hasReceiver ? receiver : 0));
  // A longer ID is cut to 20 bytes; one of exactly 20 has no NUL after it, which is why decode()
  // bounds its search.
  std::memcpy(at + stationAt, station.constData(), size_t(std::min<qsizetype>(station.size(), 20)));
  if (info.hasPosition) {
    kteWirePutReal(at + positionAt, info.x);
    kteWirePutReal(at + positionAt + 8, info.y);
    kteWirePutReal(at + positionAt + 16, info.z);
  }
  if (info.hasAntennaHeight) {
    kteWirePutReal(at + heightAt, info.antennaHeight);
  }
  eachText(info, [&](bool told, const char* text, int n) {
    if (told) {
      putText(at + textsAt + n * textSize, text);
    }
  });
  return out;
}

bool kteNatsStation::decode(const QByteArray& message, QByteArray& station, kteStationInfo& info) {
  info = kteStationInfo();
  station.clear();
  // The size is checked first, so that every fixed offset read below lies inside the message.
  if (message.size() != size || !message.startsWith("KTS") || message[3] != version) {
    return false;
  }
  const char* at = message.constData();
  const char parts = at[4];
  station = QByteArray(at + stationAt, int(strnlen(at + stationAt, 20)));
  info.hasPosition = (parts & position) != 0;
  info.hasAntennaHeight = (parts & antennaHeight) != 0;
  info.hasAntenna = (parts & antenna) != 0;
  info.hasReceiver = (parts & receiver) != 0;
  // Read whatever the parts byte says; the has flags tell whether a value counts.
  info.x = kteWireGetReal(at + positionAt);
  info.y = kteWireGetReal(at + positionAt + 8);
  info.z = kteWireGetReal(at + positionAt + 16);
  info.antennaHeight = kteWireGetReal(at + heightAt);
  eachText(info, [&](bool, char* text, int n) { getText(text, at + textsAt + n * textSize); });
  // A message without a station ID is refused as well, although info is filled by then.
  return !station.isEmpty();
}

QByteArray kteNatsStation::messageId(const QByteArray& station, const QByteArray& body) {
  return station + ".station." + QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex().left(16);
}

void kteNatsStation::merge(kteStationInfo& known, const kteStationInfo& told) {
  bool changed = false;
  if (told.hasPosition) {
    changed = changed || !known.hasPosition || known.x != told.x || known.y != told.y || known.z != told.z;
    known.hasPosition = true;
    known.x = told.x;
    known.y = told.y;
    known.z = told.z;
  }
  if (told.hasAntennaHeight) {
    changed = changed || !known.hasAntennaHeight || known.antennaHeight != told.antennaHeight;
    known.hasAntennaHeight = true;
    known.antennaHeight = told.antennaHeight;
  }
  auto copy = [&](bool has, bool& knownHas, char* to, const char* from) {
    if (has) {
      // The comparison stops at the NUL, so differing bytes behind a text's end are no change.
      changed = changed || !knownHas || std::strncmp(to, from, textSize) != 0;
      std::memcpy(to, from, textSize);
    }
  };
  copy(told.hasAntenna, known.hasAntenna, known.antennaType, told.antennaType);
  copy(told.hasAntenna, known.hasAntenna, known.antennaSerial, told.antennaSerial);
  // Set only after the copies, which need the old flag to notice a part told for the first time,
  // even with empty texts.
  known.hasAntenna = known.hasAntenna || told.hasAntenna;
  copy(told.hasReceiver, known.hasReceiver, known.receiverType, told.receiverType);
  copy(told.hasReceiver, known.hasReceiver, known.receiverVersion, told.receiverVersion);
  copy(told.hasReceiver, known.hasReceiver, known.receiverSerial, told.receiverSerial);
  known.hasReceiver = known.hasReceiver || told.hasReceiver;
  // One step per call, however many parts changed.
  if (changed) {
    ++known.revision;
  }
}
