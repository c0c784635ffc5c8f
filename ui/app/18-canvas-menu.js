'use strict'
// Canvas context menus and the toolbar's editing buttons.
