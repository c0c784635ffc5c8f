// Document benchmark: maps of 1,000, 10,000, 50,000 and 100,000 nodes opened
// from .smm, .mm, .md and .xmind until the first complete render (the
// engine's render end and the frame that shows it), saved, and exported as
// interactive HTML, in the real program (cdp backend, headless). Two floors
// are measured in the same Chromium: the published engine (the package as
// released, bundled here without our adjustments) drawing the same tree in a
// minimal page, and a static SVG of the same texts set into a page at once.
// Prints medians, the ratios to both floors and the goal lines.
//   VELMARIS_BIN=<build>/velmaris node bench/documents.mjs
//   BENCH_SIZES=1000,10000 BENCH_RUNS=3 BENCH_PUBLISHED_MAX=10000
//   BENCH_PROFILE=1: the top costs of opening the largest map
//   BENCH_FORMATS=smm,md: only these formats (files of others are not made)
//   BENCH_SAVES=0: no save and export rows
// Each .smm open also times its first screen: the first frame that shows the
// new map's root. Goal lines print as soon as they are measured (a run at
// 100,000 nodes used to end before the table and print none of them), e.g.
//   BENCH_SIZES=100000 BENCH_RUNS=1 BENCH_FORMATS=smm BENCH_SAVES=0
//
// Top costs of opening 10,000 nodes (.smm; CPU profiles through the DevTools
// `Profiler` domain, page libraries built with VELMARIS_PLAIN_LIBS=1, on a
// loaded 2-core machine):
// - before (10.7 s profiled): text measuring, `getBoundingClientRect` in the
//   rich-text node, one forced page layout per node (4.2 s); then building
//   every node's content, off-screen nodes too; garbage (0.7 s);
// - after the texts of a layout pass are measured in one go (4.3-7.9 s
//   profiled): the one page layout of all texts (0.7-1.7 s, the text layout
//   itself); building each node's text element for every node, drawn or not
//   (the drawing library's `css` on the foreignObject 0.4 s, moving the text
//   element into it 0.15 s, parsing 0.2 s, `createElementNS` 0.1 s); style
//   lookups of `getNodeRect` (0.3 s); the sidebar outline (0.1 s); drawing
//   the nodes near the window (0.1 s).
// - after a measured text builds its element only when its node is drawn,
//   the measuring boxes are copies of one box with the attributes written at
//   once, and the first layout runs in slices (4.7-6.2 s in all, 3.5-4 s of
//   it the render): garbage (0.7-1.0 s), the page layout of all texts (0.55
//   s), parsing the file's JSON and receiving it (0.35 s), the room-making
//   pass (0.12 s), style lookups (0.13 s), writing the measuring boxes'
//   markup and attributes (0.25 s), drawing the nodes near the window (0.16
//   s). Open 10,000 nodes ÷ static SVG went from 3.46× (.smm), 2.69× (.mm),
//   3.20× (.md), 2.69× (.xmind) to 1.83-1.90×, 1.17-1.67×, 1.18-1.82×,
//   1.24-2.20× (medians of 3, load 8-16); the format opened first after the
//   bench wrote the files is the slowest of a run.
// - opening 100,000 nodes before it (56 s profiled, 181 s in all): the page
//   layout of all texts (5.9 s), garbage (4.3 s), the drawing library's `css`
//   (4.2 s), our size look-ups and the measuring boxes (4.6 s), element
//   creation and moves (3.6 s), reading the file's answer (1.8 s).
// - after it: 61.5-62.4 s in all (1.30-2.71× the static SVG of all 100,000
//   texts, load 10-12), the window answering between slices of 40 ms with
//   the share drawn in the status bar; peak page memory 1,901-1,907 MB with
//   1,576 MB before the open (the map it replaces is still held then). Its
//   profile: the page layout of all texts (5.6 s), garbage (3.1 s), the
//   deferred texts' look-ups and the style lookups (1.4 s), receiving and
//   reading the file's answer (1.3 s), writing the measuring boxes (1.0 s),
//   the engine's `createNode` and width handles (1.0 s). The first screen is
//   the end of the open: every node's place depends on the height of every
//   branch, so nothing can be placed exactly before every text is measured,
//   and reading and parsing the file alone take longer than 5× the static
//   SVG of the 16 nodes in the window (15 ms).
// - after the first screen is drawn before the layout (sizes estimated from
//   each text's length and the theme's fonts, the engine's three layout
//   passes run on them in arrays in one pass down and one up, the nodes and
//   lines in the window drawn in a layer of their own that the render's end
//   removes), the replaced map is let go before the new one is laid out (the
//   outline held it, and held it for good when the same file was opened
//   again: 250 MB of script heap per open at 100,000 nodes), and the parsed
//   tree is taken by the engine without its copy through JSON text (1 s):
//   the first screen comes at 9.5 s of a 40.3 s open (median of 3, load
//   12-14; before, the first screen was the end of the open: 606× instead
//   of about 2,500× the 16 ms static SVG of the 8 nodes in the window); a
//   run of one at load 13 read 26.2 s of 75.8 s (the first open after the
//   bench wrote the file is the slowest). The estimated tops are the exact
//   ones for one-line texts, the left edges within a few pixels.
//   What comes before the first screen now (one open timed, load 7): the
//   host's answer (reading, checking and escaping the 41 MB file into one
//   JSON answer, about 2 s, and sending it, 1-2 s), parsing the answer and
//   then the file's JSON inside it (0.3-1.0 s and 0.4-0.6 s), cleaning the
//   texts (0.2 s), the load's history entry and the document hooks (0.4 s),
//   the estimate (0.2-0.3 s). A first screen within 5× of 15 ms needs the
//   file read and parsed in pieces with the window's part of the tree shown
//   before the rest; the layout is no longer in its way.
//   Memory: after an open (collected) 300 MB of script heap and 520 MB
//   resident, the same after every further open. Peak page memory of an
//   open, the page's garbage collected first: 1,484 MB from 506 MB (load
//   13); without that collection the bench's own files and runs had left
//   1,839 MB uncollected before the open, and the peak read 2,016 MB.
// - after the page asks for the file's own bytes (the host no longer escapes
//   41 MB into a JSON answer) and parses them in a worker that sends the
//   tree back in pieces of 2,000 nodes: the ".smm, host answer" line prints
//   both forms and both parses in one run. 100,000 nodes, one run each,
//   load 8-12: host answer 620-916 ms as JSON, 242-369 ms as bytes; the
//   page's two parses of the JSON form 161-180 ms in one task of its thread,
//   the worker's read 473-744 ms in all with no task of the page's thread of
//   50 ms or more meanwhile. The first screen did not move with it (1,504 ms
//   now, 1,513 ms with the program before, same load): the half second the
//   host's answer saves is partly spent again in the worker's longer read
//   (its decoding, the pieces' copies), the rest is within one run's noise.
// - goals at 100,000 nodes (.smm, medians of 3, load 6-9 on 2 cores): the
//   whole map laid out in 13.3 s, 1.56× the static SVG of all its texts (8.5
//   s; goal ≤ 3×, met); the first screen at 2.4 s, 138× the static SVG of
//   the 8 nodes in the window (17 ms; goal ≤ 5×, not met); peak page memory
//   1,567 MB from 534 MB before the open (goal ≤ 1 GB, not met). The
//   estimate of the first screen passes over a text's characters only where
//   its rows or width are needed (a one-line text away from the window is
//   sized by its length). Profile of the whole open (13 s): the page layout
//   of the measured texts (`getBoundingClientRect` in `measureAll`, 3.6 s),
//   garbage (1.1 s), the engine's style merges (`merge`, 0.6 s), the width
//   drag handle's set-up per node (0.4 s: an accessor defined on each node
//   gave every node a shape of its own; it is one accessor on the node class
//   now), the deferred texts (0.35 s), `setAttribute` (0.3 s), the measuring
//   boxes (0.3 s), `createNode` (0.3 s). Before the first screen come the
//   host's answer and its parsing, then cleaning the texts, the load's
//   history and the document hooks, and the estimate over every node: a
//   first screen within 5× of 17 ms needs the document handed to the page in
//   pieces, the window's levels before the rest.
//   With the width handle's accessor on the node class (same bench, load
//   9): whole map 10.7 s, 1.41× the static SVG (7.6 s); first screen 2.2 s,
//   127× (18 ms); peak page memory 1,238 MB from 390 MB before the open (a
//   rise of 848 MB instead of 1,033 MB), 495 MB of script heap after the
//   edit bench's open of 100,000 nodes instead of 617-680 MB.
import { writeFile } from 'node:fs/promises'
import { build } from 'esbuild'
import { repoRoot, startHost } from '../tests/e2e/harness.mjs'
import { makeWorkDir } from '../tests/e2e/documents-kit.mjs'
import { RUNS, count, goalLine, makeTree, median, medianOf, peakRendererMemory, profiled } from './bench-kit.mjs'

const SIZES = (process.env.BENCH_SIZES ?? '1000,10000,50000,100000').split(',').map(Number)
// The published engine lays out and draws in time that grows with the square
// of the map; above this size it is not measured.
const PUBLISHED_MAX = Number(process.env.BENCH_PUBLISHED_MAX ?? 10000)
// BENCH_PROFILE=1: one more open of the largest .smm under the page's CPU
// profiler, printing the functions that took the most time.
const PROFILE = process.env.BENCH_PROFILE === '1'
const LARGEST = Math.max(...SIZES)
// BENCH_FORMATS=smm,md: the formats opened (all four unless set; the .smm
// opens carry the first-screen and memory lines).
const FORMATS = (process.env.BENCH_FORMATS ?? 'smm,mm,md,xmind').split(',')
// BENCH_SAVES=0: no save and export rows.
const SAVES = process.env.BENCH_SAVES !== '0'

// The published engine as one script that sets `window.MindMap`.
async function publishedEngine() {
  const result = await build({
    stdin: { contents: "import MindMap from 'simple-mind-map/index.js'\nwindow.MindMap = MindMap\n", resolveDir: repoRoot, loader: 'js' },
    bundle: true, format: 'iife', minify: true, write: false, logLevel: 'warning',
    define: { 'process.env.NODE_ENV': '"production"' },
  })
  return result.outputFiles[0].text
}

// A static SVG of the first `limit` texts of the tree, one box and one text
// per node, indented by depth, one row each.
function staticSvg(tree, limit = Infinity) {
  const parts = []
  let row = 0
  const walk = (node, depth) => {
    if (row >= limit) return
    const x = depth * 160
    const y = row++ * 36
    parts.push(`<g transform="translate(${x},${y})"><rect width="140" height="30" rx="4" fill="#fff" stroke="#549688"/><text x="10" y="20" font-size="14">${node.data.text}</text></g>`)
    node.children.forEach((child) => walk(child, depth + 1))
  }
  walk(tree, 0)
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${160 * 8}" height="${row * 36}">${parts.join('')}</svg>`
}

// Runs in the program's page: the first steps of opening `file`, timed apart.
// Before: the host's JSON answer (the file escaped into one string) and the
// page's two parses of it, in one task of the page's thread. Now: the file's
// own bytes and the worker's read, with the longest task the page's thread
// ran meanwhile (the browser reports tasks of 50 ms or more; 0: none).
async function openSteps(file) {
  const post = (headers) => fetch('/_open-path', {
    method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body: JSON.stringify({ path: file })
  })
  let start = performance.now()
  const text = await (await post({})).text()
  const jsonAnswer = performance.now() - start
  start = performance.now()
  const answer = JSON.parse(text)
  const answerParse = performance.now() - start
  start = performance.now()
  JSON.parse(answer.content)
  const fileParse = performance.now() - start
  start = performance.now()
  const res = await post({ Accept: 'application/octet-stream' })
  const bytes = await res.arrayBuffer()
  const bytesAnswer = performance.now() - start
  if (!(res.headers.get('Content-Type') || '').startsWith('application/octet-stream') || !window.velmarisTest) {
    return { jsonAnswer, answerParse, fileParse, bytesAnswer: null, workerRead: null, longest: null }
  }
  const tasks = []
  const observer = new PerformanceObserver((list) => { for (const entry of list.getEntries()) tasks.push(entry.duration) })
  observer.observe({ type: 'longtask' })
  start = performance.now()
  await velmarisTest.readMapBytes([new Uint8Array(bytes)])
  const workerRead = performance.now() - start
  await new Promise((resolve) => setTimeout(resolve, 0))
  for (const entry of observer.takeRecords()) tasks.push(entry.duration)
  observer.disconnect()
  return { jsonAnswer, answerParse, fileParse, bytesAnswer, workerRead, longest: Math.max(0, ...tasks) }
}

// Runs in a floor page: the SVG set into the page until the frame that shows it.
function drawStatic(svg) {
  const box = document.getElementById('m')
  box.innerHTML = ''
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => {
    const start = performance.now()
    box.innerHTML = svg
    requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - start), 0))
  }, 0)))
}

const work = await makeWorkDir()
const dialogs = []
const host = await startHost({ dialogs })
const { page, context } = host

try {
  const floorPage = '<!DOCTYPE html><html><body style="margin:0"><div id="m" style="width:1280px;height:720px"></div></body></html>'
  // The published engine in a page of its own: no application script at all.
  const bare = await context.newPage()
  await bare.setContent(floorPage)
  await bare.addScriptTag({ content: await publishedEngine() })
  await bare.waitForFunction(() => window.MindMap)
  await bare.evaluate(() => { window.bareMap = new MindMap({ el: document.getElementById('m'), data: { data: { text: 'x' }, children: [] } }) })
  // The static floor: the same Chromium, nothing but the SVG.
  const floor = await context.newPage()
  await floor.setContent(floorPage)

  const rows = []
  const goals = []
  const ms = (value) => (value === null ? '—' : value.toFixed(0))
  // Each row as soon as it is measured, then the table at the end.
  const record = (row) => {
    rows.push(row)
    console.log(`${count(row.size)} ${row.what}: ${ms(row.ms)} ms (published engine ${ms(row.baseline)} ms, static SVG ${ms(row.floor)} ms)`)
  }
  for (const size of SIZES) {
    const tree = makeTree(size)
    // The files of the formats opened (the .smm one always: saves and the
    // memory line open it).
    const files = await page.evaluate(async ({ tree, formats }) => {
      velmarisTest.mindMap.setData(tree)
      await velmarisTest.waitRenderIdle(600000)
      const files = { smm: JSON.stringify(velmarisTest.mindMap.getData(true), null, 2) }
      if (formats.includes('mm')) files.mm = velmarisTest.buildFreemind(velmarisTest.mindMap.getData())
      if (formats.includes('md')) files.md = velmarisTest.buildMarkdown(velmarisTest.mindMap.getData())
      if (formats.includes('xmind')) files.xmind = await velmarisTest.xmindBase64('bench')
      return files
    }, { tree, formats: FORMATS })
    for (const [ext, text] of Object.entries(files)) {
      await writeFile(work.file(`m${size}.${ext}`), ext === 'xmind' ? Buffer.from(text, 'base64') : text)
    }

    // Whichever page is measured is the one in front: a page behind another
    // may have its timers and frames held back.
    await floor.bringToFront()
    const svg = staticSvg(tree)
    const floorMs = await medianOf(() => floor.evaluate(drawStatic, svg))
    await bare.bringToFront()
    const baseline = size > PUBLISHED_MAX ? null : await medianOf(() => bare.evaluate(async (tree) => {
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
    // One open, from the call to the frame that shows the render's end, and
    // to the first frame that shows the new map (its root drawn), which comes
    // before the end when the rest of the map follows.
    const openTimes = (file) => page.evaluate(async (file) => {
      await velmarisTest.waitRenderIdle(600000)
      const oldRoot = velmarisTest.mindMap.renderer.root
      const start = performance.now()
      let first = null
      // The new map's root drawn, or the first screen drawn before the
      // layout ends (`first_screen`), whichever a frame shows first.
      let early = false
      let pictured = null
      const onFirst = (count) => {
        early = true
        pictured = count
      }
      velmarisTest.mindMap.on('first_screen', onFirst)
      const shown = new Promise((resolve) => {
        const probe = () => {
          const root = velmarisTest.mindMap.renderer.root
          if (early || (root && root !== oldRoot && root.group && root.group.node.isConnected)) {
            velmarisTest.mindMap.off('first_screen', onFirst)
            setTimeout(() => resolve(first = performance.now() - start), 0)
          } else {
            requestAnimationFrame(probe)
          }
        }
        requestAnimationFrame(probe)
      })
      const rendered = new Promise((resolve) => {
        const done = () => { velmarisTest.mindMap.off('node_tree_render_end', done); resolve() }
        velmarisTest.mindMap.on('node_tree_render_end', done)
      })
      if (!(await velmarisTest.openPath(file, { force: true }))) throw new Error('open failed: ' + file)
      await rendered
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
      const total = performance.now() - start
      await shown
      return { total, first, pictured }
    }, file)
    const openOnce = async (file) => (await openTimes(file)).total
    for (const ext of FORMATS) {
      const times = []
      for (let i = 0; i < RUNS; i++) times.push(await openTimes(work.file(`m${size}.${ext}`)))
      const openMs = median(times.map((time) => time.total))
      record({ size, what: 'open .' + ext, ms: openMs, baseline, floor: floorMs })
      if (ext !== 'smm') continue
      const steps = []
      for (let i = 0; i < RUNS; i++) steps.push(await page.evaluate(openSteps, work.file(`m${size}.smm`)))
      const step = (key) => (steps[0][key] === null ? null : median(steps.map((one) => one[key])))
      console.log(`${count(size)} open .smm, host answer: JSON form ${ms(step('jsonAnswer'))} ms, the file's bytes ${ms(step('bytesAnswer'))} ms; ` +
        `page parse: on its thread ${ms(step('answerParse') + step('fileParse'))} ms (answer ${ms(step('answerParse'))} + file ${ms(step('fileParse'))}), ` +
        `in the worker ${ms(step('workerRead'))} ms, the page's longest task meanwhile ${ms(step('longest'))} ms`)
      const firstMs = median(times.map((time) => time.first))
      // What the first screen shows, and the static floor of that much.
      const visible = await page.evaluate(() => velmarisTest.mindMap.nodeDraw.node.querySelectorAll('.smm-node').length)
      await floor.bringToFront()
      const visibleFloor = await medianOf(() => floor.evaluate(drawStatic, staticSvg(tree, visible)))
      await page.bringToFront()
      const pictured = times[0].pictured === null ? '' : `, ${times[0].pictured} of them estimated before the layout`
      console.log(`${count(size)} first screen .smm: ${ms(firstMs)} ms (${visible} nodes drawn${pictured}, static SVG of them ${ms(visibleFloor)} ms)`)
      // Goal lines as soon as they are known, and again at the end.
      const goal = (line) => {
        goals.push(line)
        console.log(line)
      }
      if (size === 10000) goal(goalLine('open 10,000 nodes vs a static SVG of the same texts', openMs / floorMs, 3))
      if (size === 100000) goal(goalLine('open 100,000 nodes, whole map laid out vs a static SVG of all its texts', openMs / floorMs, 3))
      if (size === 100000) goal(goalLine(`open 100,000 nodes, first screen (${visible} nodes drawn) vs a static SVG of what is visible`, firstMs / visibleFloor, 5))
      if (size === LARGEST) {
        // The open's own peak: what the bench made in the page (the files'
        // texts, the runs before) is collected first, so that the garbage the
        // page has not yet collected does not count as the open's.
        const cdp = await context.newCDPSession(page)
        await cdp.send('HeapProfiler.collectGarbage')
        await cdp.detach()
        const { bytes, before } = await peakRendererMemory(host.browser, () => openOnce(work.file(`m${size}.smm`)))
        const mb = bytes / 2 ** 20
        const line = `peak page memory opening ${count(size)} nodes: ${mb.toFixed(0)} MB (${(before / 2 ** 20).toFixed(0)} MB before the open)`
        goal(size === 100000 ? `goal: ${line} (goal ≤ 1024 MB, ${mb <= 1024 ? 'met' : 'NOT met'})` : line)
        if (PROFILE) await profiled(page, `opening ${count(size)} nodes (.smm)`, () => openOnce(work.file(`m${size}.smm`)))
      }
    }
    if (!SAVES) continue

    await page.evaluate((file) => velmarisTest.openPath(file, { force: true }).then(() => velmarisTest.waitRenderIdle(600000)), work.file(`m${size}.smm`))
    const timed = (action) => page.evaluate(async (name) => {
      const start = performance.now()
      await velmarisTest[name]()
      return performance.now() - start
    }, action)
    record({ size, what: 'save .smm', ms: await medianOf(() => timed('doSave')), baseline, floor: floorMs })
    record({ size, what: 'html export', ms: await medianOf(() => timed('buildHtmlExport')), baseline, floor: floorMs })
  }

  const ratio = (a, b) => (a === null || b === null ? '—' : (a / b).toFixed(2))
  console.log('nodes    what          program ms   published engine ms   static SVG ms   ÷ published   ÷ static')
  for (const row of rows) {
    console.log(`${String(row.size).padEnd(8)} ${row.what.padEnd(13)} ${ms(row.ms).padStart(10)}   ${ms(row.baseline).padStart(19)}   ${ms(row.floor).padStart(13)}   ${ratio(row.ms, row.baseline).padStart(11)}   ${ratio(row.ms, row.floor).padStart(8)}`)
  }
  for (const line of goals) console.log(line)
} finally {
  await host.close()
  await work.remove()
}
