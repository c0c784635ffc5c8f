'use strict'
// Keyboard navigation and shortcut customisation.
