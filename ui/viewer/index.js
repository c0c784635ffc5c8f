// The viewer bundle of exported pages: the map page and, registered beside
// it, the presentation page.
import './entry.js'
import './walk.js'
