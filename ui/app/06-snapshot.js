'use strict'
// Launch recovery: snapshots of unsaved changes and the recovery bar.
