'use strict'
// Window controls and the toolbar's file buttons.
