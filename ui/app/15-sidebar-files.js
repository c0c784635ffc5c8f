'use strict'
// Sidebar files tab.
