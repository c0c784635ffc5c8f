// Where an association line leaves and enters its nodes. Always derived from
// the nodes' current positions: the endpoint snapshot a line stores is not
// read, so badly chosen sides heal and endpoints follow the layout. Two nodes
// in one column are joined right edge to right edge, the line bowing out to
// the right; otherwise the engine's choice by relative position applies.
import AssociativeLine from 'simple-mind-map/src/plugins/AssociativeLine.js'
import {
  computeNodePoints,
  getNodePoint
} from 'simple-mind-map/src/plugins/associativeLine/associativeLineUtils.js'
import { dxWrap } from './dx-wrap.js'

function inOneColumn(node, toNode) {
  const centreA = node.left + node.width / 2
  const centreB = toNode.left + toNode.width / 2
  return Math.abs(centreA - centreB) <= Math.min(node.width, toNode.width) / 2
}

function currentEndpoints(node, toNode) {
  if (inOneColumn(node, toNode)) {
    return [getNodePoint(node, 'right'), getNodePoint(toNode, 'right')]
  }
  return computeNodePoints(node, toNode)
}

export function applyAssocEndpoints() {
  dxWrap(AssociativeLine.prototype, 'updateAllLinesPos', () =>
    function updateAllLinesPosFromLayout(node, toNode) {
      return currentEndpoints(node, toNode)
    }
  )
}
