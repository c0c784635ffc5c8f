// Association line appearance: the engine's `assocLines` plugin draws the
// lines in the theme's colour, raises the lines of the selection above the
// nodes, keeps line texts clear and attaches the ends to the node anchors;
// this script has the plugin set them up on the editor's map, as the
// exported viewer does.

import { mindMap, onMapCreated, onRenderEnd } from './01-core.js'

function setupAssocLineAppearance(map) {
  if (map.assocLines) map.assocLines.setupLook()
}

function onAssocRenderEnd() {
  if (mindMap && mindMap.assocLines) mindMap.assocLines.syncTheme()
}

export function installAssocLine() {
  onMapCreated(setupAssocLineAppearance, 'features')
  onRenderEnd(onAssocRenderEnd)
}
