'use strict'
// Summaries, outer frames and structural node operations.
