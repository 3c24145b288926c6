#pragma once

namespace kestrova::domain {

// Great-circle distance in kilometres between two points in decimal degrees
// (mean Earth radius 6371 km), rounded to a whole number, halves away from
// zero. Symmetric. NaN when a coordinate, or the difference of the two
// latitudes or longitudes, is too large to be converted to radians (beyond
// about ±5.7e307 degrees) or is not finite; callers check with std::isfinite.
double HaversineDistance(double lat1, double lng1, double lat2, double lng2);

}  // namespace kestrova::domain
