'use strict'
// Association line appearance: the engine's `assocLines` plugin draws the
// lines in the theme's colour, raises the lines of the selection above the
// nodes, keeps line texts clear and attaches the ends to the node anchors;
// this script installs those parts on the editor's map in their order.

function setupAssocLineAppearance(map) {
  const lines = map.assocLines
  if (!lines) return
  lines.setupLayering()
  lines.setupTextHoles()
  lines.setupEndpoints()
  lines.syncTheme()
}

function onAssocRenderEnd() {
  if (mindMap && mindMap.assocLines) mindMap.assocLines.syncTheme()
}

onMapCreated(setupAssocLineAppearance, 'features')
onRenderEnd(onAssocRenderEnd)
