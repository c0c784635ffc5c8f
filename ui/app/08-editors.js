'use strict'
// Node editors: long text, note, hyperlink, markers and the style dialog.
