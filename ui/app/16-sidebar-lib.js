'use strict'
// Sidebar history and favourites tabs and the new file or folder dialog.
