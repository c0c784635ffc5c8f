// Document benchmark: maps of 1,000, 10,000 and 50,000 nodes opened from
// .smm, .mm, .md and .xmind until the first complete render (the engine's
// render end and the frame that shows it), saved, and
// exported as interactive HTML, in the real program (cdp backend, headless);
// against the bare engine rendering the same tree in a minimal page of the
// same Chromium. Prints medians and ratios (program / bare engine).
//   VELMARIS_BIN=<build>/velmaris node bench/documents.mjs
import { writeFile } from 'node:fs/promises'
import { startHost } from '../tests/e2e/harness.mjs'
import { makeWorkDir } from '../tests/e2e/documents-kit.mjs'

const SIZES = (process.env.BENCH_SIZES ?? '1000,10000,50000').split(',').map(Number)
const RUNS = Number(process.env.BENCH_RUNS ?? 3)
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]

// The median of RUNS timings, each taken by `measure`.
async function medianOf(measure) {
  const times = []
  for (let i = 0; i < RUNS; i++) times.push(await measure())
  return median(times)
}

// A tree of `count` nodes, 8 children per node, breadth first.
function makeTree(count) {
  const root = { data: { text: 'Root' }, children: [] }
  const queue = [root]
  for (let made = 1; made < count;) {
    const parent = queue.shift()
    for (let i = 0; i < 8 && made < count; i++, made++) {
      const child = { data: { text: 'Node ' + made }, children: [] }
      parent.children.push(child)
      queue.push(child)
    }
  }
  return root
}

const work = await makeWorkDir()
const dialogs = []
const host = await startHost({ dialogs })
const { page, context } = host

try {
  // The bare engine in a page of its own: no application script at all.
  const engineSource = await page.evaluate(async () => htmlExportPatchEngine(await (await fetch('/lib/simple-mind-map.js')).text()))
  const bare = await context.newPage()
  await bare.setContent('<!DOCTYPE html><html><body style="margin:0"><div id="m" style="width:1280px;height:720px"></div></body></html>')
  await bare.addScriptTag({ content: engineSource, type: 'module' })
  await bare.waitForFunction(() => window.MindMap)
  await bare.evaluate(() => { window.bareMap = new MindMap({ el: document.getElementById('m'), data: { data: { text: 'x' }, children: [] } }) })

  const rows = []
  // Each row as soon as it is measured, then the table at the end.
  const record = (row) => {
    rows.push(row)
    console.log(`${row.size} ${row.what}: ${row.ms.toFixed(0)} ms (bare engine ${row.baseline.toFixed(0)} ms)`)
  }
  for (const size of SIZES) {
    const tree = makeTree(size)
    const files = await page.evaluate(async (tree) => {
      mindMap.setData(tree)
      await waitRenderIdle(60000)
      return {
        smm: JSON.stringify(mindMap.getData(true), null, 2),
        mm: buildFreemind(mindMap.getData()),
        md: buildMarkdown(mindMap.getData()),
        xmind: await xmindBase64('bench'),
      }
    }, tree)
    for (const [ext, text] of Object.entries(files)) {
      await writeFile(work.file(`m${size}.${ext}`), ext === 'xmind' ? Buffer.from(text, 'base64') : text)
    }

    // Whichever page is measured is the one in front: a page behind another
    // may have its timers and frames held back.
    await bare.bringToFront()
    const baseline = await medianOf(() => bare.evaluate(async (tree) => {
      const start = performance.now()
      await new Promise((resolve) => {
        const done = () => { bareMap.off('node_tree_render_end', done); resolve() }
        bareMap.on('node_tree_render_end', done)
        bareMap.setData(tree)
      })
      // The frame that shows it.
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
      return performance.now() - start
    }, tree))

    await page.bringToFront()
    for (const ext of ['smm', 'mm', 'md', 'xmind']) {
      const ms = await medianOf(() => page.evaluate(async (file) => {
        await waitRenderIdle(120000)
        const start = performance.now()
        const rendered = new Promise((resolve) => {
          const done = () => { mindMap.off('node_tree_render_end', done); resolve() }
          mindMap.on('node_tree_render_end', done)
        })
        if (!(await openPath(file, { force: true }))) throw new Error('open failed: ' + file)
        await rendered
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
        return performance.now() - start
      }, work.file(`m${size}.${ext}`)))
      record({ size, what: 'open .' + ext, ms, baseline })
    }

    await page.evaluate((file) => openPath(file, { force: true }).then(() => waitRenderIdle(120000)), work.file(`m${size}.smm`))
    const timed = (action) => page.evaluate(async (name) => {
      const start = performance.now()
      await window[name]()
      return performance.now() - start
    }, action)
    record({ size, what: 'save .smm', ms: await medianOf(() => timed('doSave')), baseline })
    record({ size, what: 'html export', ms: await medianOf(() => timed('buildHtmlExport')), baseline })
  }

  console.log('nodes    what          program ms   bare engine ms   ratio')
  for (const row of rows) {
    console.log(`${String(row.size).padEnd(8)} ${row.what.padEnd(13)} ${row.ms.toFixed(0).padStart(10)}   ${row.baseline.toFixed(0).padStart(14)}   ${(row.ms / row.baseline).toFixed(2)}`)
  }
} finally {
  await host.close()
  await work.remove()
}
