// Association line routing and knot editing: new lines are laid out as a
// shallow arc, knots are dragged, added (double-click on the line) and removed
// (double-click on a knot), each change one undo step. The line style panel
// re-routes a line through `feature('assocRoute').reroute(node, toNode)`.

import { mindMap, onMapCreated, provideFeature, showToast } from './01-core.js'
import { currentAppearance } from './02-theme.js'

function assocRouteIsDark() {
  return currentAppearance() === 'dark'
}

function setupAssocRouting(map) {
  const lines = map.assocLines
  if (!lines) return
  lines.setupAutoRouting({ onRouted: message => showToast(message) })
  lines.setupSplineEditor()
  lines.setupTextEditStyle({ isDark: assocRouteIsDark })
}

function assocReroute(node, toNode) {
  const lines = mindMap && mindMap.assocLines
  return lines ? lines.rerouteLine(node, toNode) : false
}

export function installAssocRoute() {
  onMapCreated(setupAssocRouting, 'features')
  provideFeature('assocRoute', { reroute: assocReroute })
}
