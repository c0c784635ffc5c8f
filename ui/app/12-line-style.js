'use strict'
// Line styles and interactive connectors.
