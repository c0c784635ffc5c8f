'use strict'
// Canvas view: zoom, fitting, search bar and step-by-step presentation.
