// PNG export of a 2,000-node map in the real program, against drawing the
// same SVG text through a plain canvas in the same browser.
//
//   node bench/png_export.mjs            (VELMARIS_BIN picks the binary, as for the e2e tests)
//
// The export is the image options' renderer (commit the editor, SVG of the
// map, occluding fills, canvas, PNG); the baseline takes the SVG text the
// engine produced for the same map, loads it as an image, draws it on a
// canvas of the same size and encodes a PNG. Each figure is the median of
// alternating runs, with the page's garbage collected before each; peak heap
// is the largest JavaScript heap the page reported while the run went on.
// The ratios are what to compare across machines.
import { startHost } from '../tests/e2e/harness.mjs'
import { call, makeWorkDir } from '../tests/e2e/documents-kit.mjs'

const runs = Number(process.env.BENCH_RUNS || 5)
const NODE_COUNT = 2000
const FAN_OUT = 12

function bigDoc(count) {
  const root = { data: { text: 'Bench root' }, children: [] }
  const queue = [root]
  let made = 1
  while (made < count) {
    const parent = queue.shift()
    for (let i = 0; i < FAN_OUT && made < count; i++) {
      const child = { data: { text: '节点 ' + made + ' with some text' }, children: [] }
      parent.children.push(child)
      queue.push(child)
      made++
    }
  }
  return { layout: 'mindMap', root }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length / 2)]
}

// Runs `kind` once in the page: { ms, peakHeap, bytes, width, height }.
function runOnce(page, kind) {
  return page.evaluate(async (kind) => {
    const heap = () => (performance.memory ? performance.memory.usedJSHeapSize : 0)
    let peak = heap()
    const sampler = setInterval(() => { peak = Math.max(peak, heap()) }, 2)
    const start = performance.now()
    let url
    if (kind === 'export') {
      url = await velmarisTest.feature('imageExport').render({ scale: 1 })
    } else {
      const { src, width, height } = window.__benchSvg
      const img = new Image()
      await new Promise((resolve, reject) => {
        img.onload = resolve
        img.onerror = reject
        img.src = src
      })
      // The same canvas size limit as the engine's.
      const fit = Math.min(1, velmarisTest.mindMap.opt.maxCanvasSize / Math.max(width, height))
      const canvas = document.createElement('canvas')
      canvas.width = width * fit
      canvas.height = height * fit
      canvas.getContext('2d').drawImage(img, 0, 0, canvas.width, canvas.height)
      url = canvas.toDataURL('image/png')
    }
    const ms = performance.now() - start
    clearInterval(sampler)
    peak = Math.max(peak, heap())
    const probe = new Image()
    await new Promise((resolve) => { probe.onload = resolve; probe.src = url })
    return { ms, peakHeap: peak, bytes: url.length, width: probe.width, height: probe.height }
  }, kind)
}

const work = await makeWorkDir({ 'bench.smm': JSON.stringify(bigDoc(NODE_COUNT)) })
const host = await startHost()
try {
  const page = host.page
  const cdp = await host.context.newCDPSession(page)
  await call(page, 'openPath', work.file('bench.smm'), { force: true })
  // The baseline draws the SVG text the engine makes of this very map, with
  // the engine's fixes for XML (entities, self-closing tags) already applied.
  await page.evaluate(async () => {
    await velmarisTest.waitRenderIdle(60000)
    const { node, str } = await velmarisTest.mindMap.doExport.getSvgData()
    const src = await velmarisTest.mindMap.doExport.fixSvgStrAndToBlob(str)
    window.__benchSvg = { src, width: node.width(), height: node.height() }
  })
  const results = { export: [], plain: [] }
  for (let i = 0; i < runs; i++) {
    for (const kind of ['export', 'plain']) {
      await cdp.send('HeapProfiler.collectGarbage')
      results[kind].push(await runOnce(page, kind))
    }
  }
  const summary = {}
  for (const [kind, list] of Object.entries(results)) {
    summary[kind] = {
      ms: median(list.map((r) => r.ms)),
      peakHeapMB: median(list.map((r) => r.peakHeap)) / 1e6,
      size: list[0].width + '×' + list[0].height,
      pngMB: list[0].bytes / 1e6,
    }
  }
  console.log(`PNG export of a ${NODE_COUNT}-node map, median of ${runs} runs`)
  for (const [kind, s] of Object.entries(summary)) {
    console.log(`  ${kind.padEnd(6)} ${s.ms.toFixed(0).padStart(6)} ms  peak heap ${s.peakHeapMB.toFixed(1)} MB  ${s.size}  data URL ${s.pngMB.toFixed(1)} MB`)
  }
  console.log(`  time ratio export / plain canvas: ${(summary.export.ms / summary.plain.ms).toFixed(2)}`)
  console.log(`  peak heap ratio export / plain canvas: ${(summary.export.peakHeapMB / summary.plain.peakHeapMB).toFixed(2)}`)
} finally {
  await host.close()
  await work.remove()
}
