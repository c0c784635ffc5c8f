// A summary's connector is a curly brace whose point faces the summarised
// group, with the summary node on its open side. Beside the group for the
// horizontal layouts (to the right, or to the left for leftward branches),
// below it in the organisation structure. The brace always spans at least the
// summary node itself, and the whole group when that is larger.
import { CONSTANTS } from 'simple-mind-map/src/constants/constant.js'
import LogicalStructure from 'simple-mind-map/src/layouts/LogicalStructure.js'
import MindMapLayout from 'simple-mind-map/src/layouts/MindMap.js'
import OrganizationStructure from 'simple-mind-map/src/layouts/OrganizationStructure.js'
import CatalogOrganization from 'simple-mind-map/src/layouts/CatalogOrganization.js'
import Timeline from 'simple-mind-map/src/layouts/Timeline.js'
import VerticalTimeline from 'simple-mind-map/src/layouts/VerticalTimeline.js'
import Fishbone from 'simple-mind-map/src/layouts/Fishbone.js'
import { dxWrap } from './dx-wrap.js'

const BRACE_DEPTH = 20
const BRACE_GAP = 6
const BRACE_MAX_RADIUS = (BRACE_DEPTH * 3) / 7

function arc(r, sweep, x, y) {
  return `A ${r},${r} 0 0 ${sweep} ${x},${y}`
}

// Brace beside the group; dir 1 opens to the right, -1 to the left.
// Returns the path and where the summary node's top-left corner goes.
function horizontalBrace(bounds, nodeSize, dir, lineMargin, nodeMargin) {
  const { left, right, top, bottom } = bounds
  const base = dir === 1 ? right + lineMargin + BRACE_GAP : left - lineMargin - BRACE_GAP
  const cy = (top + bottom) / 2
  const span = Math.max(bottom - top, nodeSize.height)
  const y0 = cy - span / 2
  const y1 = cy + span / 2
  const r = Math.min(BRACE_MAX_RADIUS, span / 4)
  const stub = BRACE_DEPTH - 2 * r
  const outer = base + BRACE_DEPTH * dir
  const x1 = outer - dir * stub
  const x2 = outer - dir * (stub + r)
  const outerSweep = dir === 1 ? 0 : 1
  const pointSweep = dir === 1 ? 1 : 0
  const path = [
    `M ${outer},${y0}`,
    `L ${x1},${y0}`,
    arc(r, outerSweep, x2, y0 + r),
    `L ${x2},${cy - r}`,
    arc(r, pointSweep, base, cy),
    arc(r, pointSweep, x2, cy + r),
    `L ${x2},${y1 - r}`,
    arc(r, outerSweep, x1, y1),
    `L ${outer},${y1}`
  ].join(' ')
  const nodeLeft = dir === 1 ? base + nodeMargin : base - nodeMargin - nodeSize.width
  return { path, left: nodeLeft, top: cy - nodeSize.height / 2 }
}

// Brace below the group, its point upward.
function verticalBrace(bounds, nodeSize, lineMargin, nodeMargin) {
  const { left, right, bottom } = bounds
  const base = bottom + lineMargin + BRACE_GAP
  const cx = (left + right) / 2
  const span = Math.max(right - left, nodeSize.width)
  const x0 = cx - span / 2
  const x1 = cx + span / 2
  const r = Math.min(BRACE_MAX_RADIUS, span / 4)
  const stub = BRACE_DEPTH - 2 * r
  const outer = base + BRACE_DEPTH
  const spine = outer - stub - r
  const path = [
    `M ${x0},${outer}`,
    `L ${x0},${outer - stub}`,
    arc(r, 1, x0 + r, spine),
    `L ${cx - r},${spine}`,
    arc(r, 0, cx, base),
    arc(r, 0, cx + r, spine),
    `L ${x1 - r},${spine}`,
    arc(r, 1, x1, outer - stub),
    `L ${x1},${outer}`
  ].join(' ')
  return { path, left: cx - nodeSize.width / 2, top: base + nodeMargin }
}

function drawBrace(item, brace) {
  item.generalizationLine.plot(brace.path)
  item.generalizationLine.attr({ 'stroke-linecap': 'round', 'stroke-linejoin': 'round' })
  item.generalizationNode.left = brace.left
  item.generalizationNode.top = brace.top
}

function nodeSize(item) {
  const { width, height } = item.generalizationNode
  return { width, height }
}

function renderHorizontalBraces(layout, list, dirOf) {
  list.forEach(item => {
    const bounds = layout.getNodeGeneralizationRenderBoundaries(item, 'h')
    const { generalizationLineMargin, generalizationNodeMargin } = bounds
    const brace = horizontalBrace(
      bounds,
      nodeSize(item),
      dirOf(item),
      generalizationLineMargin,
      generalizationNodeMargin
    )
    drawBrace(item, brace)
  })
}

function renderVerticalBraces(layout, list) {
  list.forEach(item => {
    const bounds = layout.getNodeGeneralizationRenderBoundaries(item, 'v')
    const { generalizationLineMargin, generalizationNodeMargin } = bounds
    drawBrace(item, verticalBrace(bounds, nodeSize(item), generalizationLineMargin, generalizationNodeMargin))
  })
}

const toTheRight = () => 1
const byBranchSide = item => (item.node.dir === CONSTANTS.LAYOUT_GROW_DIR.LEFT ? -1 : 1)

function replaceRenderGeneralization(Layout, render) {
  dxWrap(Layout.prototype, 'renderGeneralization', () => render)
}

export function applySummaryBrace() {
  replaceRenderGeneralization(LogicalStructure, function renderBracesLogical(list) {
    renderHorizontalBraces(this, list, () => (this.isUseLeft ? -1 : 1))
  })
  replaceRenderGeneralization(MindMapLayout, function renderBracesBySide(list) {
    renderHorizontalBraces(this, list, byBranchSide)
  })
  replaceRenderGeneralization(VerticalTimeline, function renderBracesBySide(list) {
    renderHorizontalBraces(this, list, byBranchSide)
  })
  replaceRenderGeneralization(OrganizationStructure, function renderBracesBelow(list) {
    renderVerticalBraces(this, list)
  })
  for (const Layout of [CatalogOrganization, Timeline, Fishbone]) {
    replaceRenderGeneralization(Layout, function renderBracesRight(list) {
      renderHorizontalBraces(this, list, toTheRight)
    })
  }
}
