#pragma once

namespace kestrova::domain {

// Great-circle distance in kilometres between two points in decimal degrees
// (mean Earth radius 6371 km), rounded to a whole number, halves away from
// zero. Symmetric; never NaN for finite inputs.
double HaversineDistance(double lat1, double lng1, double lat2, double lng2);

}  // namespace kestrova::domain
