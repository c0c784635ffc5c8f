'use strict'
// Association line appearance.
