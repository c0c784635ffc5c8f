'use strict'
// Edit-state insertion and shortcut dispatch.
