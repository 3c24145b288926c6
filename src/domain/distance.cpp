#include "domain/distance.h"

#include <algorithm>
#include <cmath>

namespace kestrova::domain {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kEarthRadiusKm = 6371;

// Multiply first, then divide: the order is part of the result's last bits.
double degreesToRadians(double deg) { return deg * kPi / 180; }

}  // namespace

double HaversineDistance(double lat1, double lng1, double lat2, double lng2) {
  const double dLat = degreesToRadians(lat2 - lat1);
  const double dLng = degreesToRadians(lng2 - lng1);
  const double lat1Rad = degreesToRadians(lat1);
  const double lat2Rad = degreesToRadians(lat2);

  double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
             (std::sin(dLng / 2) * (std::cos(lat1Rad) * std::cos(lat2Rad))) * std::sin(dLng / 2);
  // Rounding can push a just past 1 for nearly antipodal points.
  a = std::clamp(a, 0.0, 1.0);
  const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
  return std::round(kEarthRadiusKm * c);
}

}  // namespace kestrova::domain
