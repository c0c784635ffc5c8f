'use strict'
// Association line routing and spline editing.
