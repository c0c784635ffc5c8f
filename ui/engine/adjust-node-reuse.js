// A layout pass that follows a full re-render builds new node objects under
// the old uids. The engine decides which nodes of the previous pass to destroy
// by uid, so those old objects kept their drawings and several copies of the
// tree piled up (a file opened at start-up while the window is resized). Here
// every node object of the previous pass that the new pass did not reuse, the
// very same object, is destroyed.
//
// The decision sits inside the callback that `_render` hands to the layout, so
// `_render` is replaced as a whole; apart from that comparison it does what the
// engine's does.
import Render from 'simple-mind-map/src/core/render/Render.js'
import { CONSTANTS } from 'simple-mind-map/src/constants/constant.js'
import { dxWrap } from './dx-wrap.js'
import { endLayoutPass, startLayoutPass, takeOutOfActiveList } from './fast-layout-skip.js'

function destroyNodesNotReused(renderer) {
  const { lastNodeCache, nodeCache } = renderer
  // Most nodes are reused under their own uid; the list of every reused
  // object is made only for a node that is not.
  let reused = null
  for (const uid of Object.keys(lastNodeCache)) {
    const node = lastNodeCache[uid]
    if (!node || nodeCache[uid] === node) continue
    if (!reused) reused = new Set(Object.values(nodeCache))
    if (reused.has(node)) continue
    takeOutOfActiveList(renderer, node, Boolean(nodeCache[uid]))
    node.destroy()
  }
}

function renderWithIdentityReuse() {
  if (this.checkHasRenderSource(CONSTANTS.CHANGE_THEME)) {
    this.resetUnExpandNodeStyle()
  }
  if (this.isRendering) {
    this.hasWaitRendering = true
    return
  }
  this.isRendering = true
  // A pass that skips unchanged branches keeps the cache of the nodes laid
  // out and takes out only what it drops (fast-layout-skip.js).
  const skipPass = startLayoutPass(this)
  this.lastNodeCache = this.nodeCache
  if (!skipPass) this.nodeCache = {}
  if (this.reRender) {
    this.clearActiveNodeList()
  }
  if (!this.renderTree) {
    this.onRenderEnd()
    return
  }
  this.mindMap.emit('node_tree_render_start')
  this.root = null
  this.layout.doLayout(root => {
    if (skipPass) endLayoutPass(this, skipPass)
    else destroyNodesNotReused(this)
    this.root = root
    this.root.render(() => {
      this.isRendering = false
      if (this.hasWaitRendering) {
        this.hasWaitRendering = false
        // The changes made meanwhile were noted by their commands.
        this.__dxRenderAgain = true
        try {
          this.render()
        } finally {
          this.__dxRenderAgain = false
        }
        return
      }
      this.onRenderEnd()
    })
  })
  this.emitNodeActiveEvent()
}

export function applyNodeReuse() {
  dxWrap(Render.prototype, '_render', () => renderWithIdentityReuse)
}
