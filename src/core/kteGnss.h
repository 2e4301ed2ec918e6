#ifndef KTEGNSS_H
#define KTEGNSS_H

// The physical constants of the signals the decoders read, written once. Wavelengths are derived
// from the speed of light and the carrier frequencies; the asserts below pin them to the values the
// decoders have always used, bit for bit, so that moving them here changes no record.
namespace kteGnss {

constexpr double speedOfLight = 299792458.0;  // m/s

// GPS carriers.
constexpr double gpsFrequencyL1 = 1575420000.0;                    // Hz
constexpr double gpsFrequencyL2 = 1227600000.0;                    // Hz
constexpr double gpsWavelengthL1 = speedOfLight / gpsFrequencyL1;  // m
constexpr double gpsWavelengthL2 = speedOfLight / gpsFrequencyL2;  // m

// GLONASS FDMA carriers: base frequency plus the channel number (-7 .. +6) times the step.
constexpr double glonassBaseG1 = 1602000000.0;  // Hz
constexpr double glonassStepG1 = 562500.0;      // Hz
constexpr double glonassBaseG2 = 1246000000.0;  // Hz
constexpr double glonassStepG2 = 437500.0;      // Hz
constexpr double glonassWavelengthG1(int channel) { return speedOfLight / (glonassBaseG1 + channel * glonassStepG1); }
constexpr double glonassWavelengthG2(int channel) { return speedOfLight / (glonassBaseG2 + channel * glonassStepG2); }

// The distance light travels in one and in two milliseconds: the units in which RTCM 3 sends the
// whole part of GPS and of GLONASS pseudoranges.
constexpr double lightMillisecond = speedOfLight / 1000.0;     // m
constexpr double lightTwoMilliseconds = speedOfLight / 500.0;  // m

static_assert(gpsWavelengthL1 == 0.19029367279836487, "GPS L1 wavelength changed");
static_assert(gpsWavelengthL2 == 0.24421021342456825, "GPS L2 wavelength changed");
static_assert(lightMillisecond == 299792.458, "one light-millisecond changed");
static_assert(lightTwoMilliseconds == 599584.916, "two light-milliseconds changed");

}  // namespace kteGnss

#endif
