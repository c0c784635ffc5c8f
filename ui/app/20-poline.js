'use strict'
// Custom palette panel.
