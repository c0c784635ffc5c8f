// The sidebar's self-hiding scroll bar in the GTK window: WebKit keeps the
// style of a scroll bar it has drawn, so this checks the real pixels that
// WebKitGTK paints while the outline scrolls and after it rests.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { gtkTestFolder, startGtkHost, waitFor } from './gtk-harness.mjs'
import { countOffColour, decodePng } from './png-pixels.mjs'

const PANEL_RGB = [0x26, 0x26, 0x2e] // --panel of the dark appearance

async function thumbPixels(inspector) {
  const box = await inspector.evaluate(
    'JSON.stringify(document.getElementById("sbOutlineScroll").getBoundingClientRect())')
  const r = JSON.parse(box)
  const { dataURL } = await inspector.send('Page.snapshotRect', {
    x: Math.round(r.right - 8), y: Math.round(r.top), width: 6, height: Math.round(r.height), coordinateSystem: 'Viewport',
  })
  return countOffColour(decodePng(Buffer.from(dataURL.split(',')[1], 'base64')), PANEL_RGB)
}

test('the GTK view shows the outline scroll bar while scrolling and hides it again', { timeout: 180_000 }, async (t) => {
  const { root } = await gtkTestFolder(t, 'velmaris-gtk-sb-')

  const { inspector, exited, log } = await startGtkHost(t, root)
  await waitFor('the page to start', () => inspector.evaluate('!!window.velmarisTest && !!velmarisTest.mindMap'))
  await waitFor('the window to be shown', () => inspector.evaluate("document.visibilityState === 'visible'"))

  await inspector.evaluate(`(() => {
    const children = Array.from({ length: 80 }, (_, i) => ({ data: { text: '节点 ' + i }, children: [] }))
    velmarisTest.loadDocument({ tree: { data: { text: '长列表' }, children } })
  })()`)
  await waitFor('the outline rows', () => inspector.evaluate('velmarisTest.sbOutlineList.nodes.length === 81 && !!document.querySelector("#sbOutlineScroll .sb-orow")'))
  assert.equal(await thumbPixels(inspector), 0, log())

  await inspector.evaluate('document.getElementById("sbOutlineScroll").scrollTop = 300')
  await waitFor('the thumb to show', async () => (await thumbPixels(inspector)) > 20)
  await waitFor('the thumb to hide', async () => (await thumbPixels(inspector)) === 0)
  assert.equal(await inspector.evaluate('document.getElementById("sbOutlineScroll").scrollTop'), 300)

  void inspector.send('Runtime.evaluate', { expression: "window.ipc.postMessage('win-close')" })
  const [code] = await exited
  assert.equal(code, 0, log())
})
