'use strict'
// Paste and copy between the map, the clipboard and other applications.
