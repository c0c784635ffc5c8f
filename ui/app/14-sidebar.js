'use strict'
// Sidebar shell and the outline tab.
