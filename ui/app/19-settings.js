'use strict'
// Settings panel.
