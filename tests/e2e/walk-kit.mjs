// Helpers for the step-by-step presentation's end-to-end tests.

// The focus's text and where its enlarged box lies on the canvas, once the
// walk has settled on `text` (render done, no pan running). `view` is the
// editor (its map through the test surface) or an exported page.
export function settledFocus(view, text) {
  return view.waitForFunction(({ text }) => {
    const map = window.velmarisTest ? velmarisTest.mindMap : window.mindMap
    const walk = map && map.walk
    const focus = walk && walk.focusNode()
    if (!focus || walk.state.panRaf || walk.state.drawnUid !== walk.state.uid) return null
    const box = document.createElement('div')
    box.innerHTML = focus.getData('text')
    if (box.textContent !== text) return null
    const fb = walk.state.focusBox
    const t = map.draw.transform()
    return {
      cx: (fb.x + fb.w / 2) * t.scaleX + t.translateX,
      cy: (fb.y + fb.h / 2) * t.scaleY + t.translateY,
      x: fb.x * t.scaleX + t.translateX,
      y: fb.y * t.scaleY + t.translateY,
      r: (fb.x + fb.w) * t.scaleX + t.translateX,
      b: (fb.y + fb.h) * t.scaleY + t.translateY,
      w: map.width,
      h: map.height,
      current: focus.group.node.classList.contains('walk-current'),
    }
  }, { text }, { timeout: 20000 }).then((handle) => handle.jsonValue())
}
