// The S9 interpolating spline used for association lines.
