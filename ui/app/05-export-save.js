'use strict'
// Open, save and export flows, including the single-page HTML export.
