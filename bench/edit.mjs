// Edit benchmark: the time of one edit (insert a child, set a text, undo,
// fold, unfold) on maps of 100, 10,000 and 100,000 nodes in the real program
// (cdp backend, headless), from the command to the frame that shows its
// result. The edited node is a leaf in the middle of the map, brought to the
// middle of the window first, as a person edits what they look at. Prints
// medians per action and size and the ratios of each size to the smallest.
//   VELMARIS_BIN=<build>/velmaris node bench/edit.mjs
//   BENCH_SIZES=100,10000 BENCH_RUNS=5 node bench/edit.mjs
//   BENCH_FAST_PATHS=0: the same with the engine's fast paths switched off
//
// Top costs (CPU profiles through the DevTools `Profiler` domain, engine
// bundle built with VELMARIS_PLAIN_LIBS=1, on a loaded 2-core machine):
// - before, one insert on 5,000 nodes (27.6 s): the drawing library's `has`,
//   which listed every node group to find one, once per node (21.6 s); the
//   layout's branch moves walking each moved branch to its leaves for every
//   node that needs room (2.5 s); per-node `update`, `setAttribute` and the
//   position setter (1.5 s);
// - opening 3,000 nodes (277 s): text measuring (`getBoundingClientRect` in
//   the rich-text node, one forced layout per node, 43 s), then per node
//   `setAttribute`, `css`, `appendChild`, `createElementNS` and event
//   listeners for groups that were off screen (70 s) and garbage (22 s);
// - after (draw near the window, unchanged nodes kept, noted branch moves),
//   one insert on 3,000 nodes: no single cost above 10%; what is left is
//   walks of the whole tree per command: the layout pass (`walk`,
//   `createNode`, the data check, summaries' `formatGetGeneralization`), the
//   history's copy and JSON of the whole map, and the page's own render-end
//   hooks.
// - now (history entries written straight from the tree and taken when the
//   page is idle, no frame or line walk on maps without them, layout passes
//   without a list of ancestors per node, outline rows kept and a large
//   map's outline following a fold after the canvas (both replaced since,
//   see the outline below), autosave when idle),
//   one edit on 10,000 nodes, 250-600 ms busy under load: native style and
//   layout of the page ("(program)", 50-300 ms: the drawn nodes and the
//   outline's 10,000 rows), the layout pass's visit of every node
//   (`createNode` with the data check's JSON of each node, `walkTree`,
//   `updateBrothers` and `handDown` for the noted moves), the drawing's pass
//   over every node to find those near the window (`render`, `drawBranch`,
//   `mapBox`), garbage; undo also parses the whole entry and re-checks a
//   node object per node. Left to make an edit independent of the map's
//   size: a layout of the changed branch only (positions shifted by group
//   transforms), a drawing pass over the window's nodes only, and a
//   virtualised outline.
// - the outline: the program starts with the sidebar shown on the outline
//   tab, and so does this bench (it checks that and prints the rows drawn).
//   The outline now draws only the rows near its visible part (40 of
//   10,000), checks only those after a command and changes its list in
//   place for a fold. Style and layout of the page per edit on 10,000 nodes,
//   the idle work after it included (DevTools `Performance` metrics, load
//   9-13): style 30-960 ms before, 6-94 ms after; layout 0.13-6.2 s before,
//   13-217 ms after; script 0.6-2.9 s before, 0.16-1.4 s after. Opening
//   10,000 nodes: the second after the first screen went from 0.8 s style,
//   1.0 s layout and 0.8 s script to 2, 3 and 83 ms. What the outline still
//   does per edit: a walk of the shown nodes (about 1 ms for 10,000 on an
//   idle machine) 300 ms after the last change, off the edit's frame.
// - engine passes now (undo and redo keep the tree items and node objects of
//   the nodes a step did not change; the logical structure's room made by
//   sums in two walks instead of sibling moves per node; reused nodes laid
//   out with the render's facts asked once per pass and their data checked
//   against remembered plain values instead of JSON; the drawing's shown
//   nodes marked on the nodes, the map's box taken in the same walks), medians
//   of 7 runs, load 10 on 2 cores, 10,000 vs 100 nodes: insert 5.5× (292 ms),
//   set text 2.9× (153 ms), undo 9.9× (387 ms), fold 6.0× (272 ms), unfold
//   3.4× (228 ms); the same bench at the start of this work (before the
//   outline above too), same load: 6.7× (386 ms), 12.4× (390 ms), 35.5×
//   (1,343 ms), 23.1× (1,007 ms), 8.4× (657 ms); again at load 4-5: 4.9×
//   (186 ms), 5.1× (141 ms), 9.9× (257 ms), 5.6× (180 ms), 4.5× (162 ms).
//   100,000 nodes (1 run, load 9): insert 2.9 s, set text 2.0 s,
//   undo 4.5 s, fold 4.7 s, unfold 0.9 s, 686 MB of page heap: each pass
//   still visits every node. What bounds an edit now is no single function
//   but one visit of every node in each pass, a few hundred nanoseconds to
//   a microsecond each on an idle core: the layout's first pass
//   (`reuseNode`: reset, the node cache, the data check), `computedTopValue`,
//   the room sums, the drawing's list of shown nodes and its two loops
//   (`render`, `drawBranch`), `destroyNodesNotReused` over the last pass's
//   uids and the page's connector hit bands; undo adds the parse of the whole
//   entry and the match of every node against the tree on screen
//   (`itemsByUid`, `sameValue`); the history entry written when idle
//   (`entryText`) is paid by an undo that follows an edit at once. Left:
//   a layout that skips unchanged branches (a note of the branches a command
//   changed and a node cache kept across passes), the shown nodes found from
//   an index of branch boxes, and undo applying only the difference between
//   the two entries' texts.
// - layout of the changed branches only (fast-layout-skip.js): the commands
//   whose changes are known (texts, styles and other node data, folding,
//   inserting and removing nodes, and steps through the history that replace
//   one item) note the nodes they change; the next logical-structure pass
//   runs the engine's steps only for those nodes and their way up to the
//   root, walks whole only the branches new to it (inserted, unfolded,
//   replaced by a step), keeps every other branch's node objects, sizes and
//   room sums, places the nodes it laid out, and moves each kept branch by
//   the difference of its top node's place (exact: every size and place is a
//   multiple of 1/1024, else the passes over every node run as before), in
//   one task. Anything else (another command, a render asked for outside a
//   command, a theme, layout or node placed by hand) takes the full pass.
//   The line "N of M edits laid out only the branches they changed" counts
//   those passes. Medians of 3 runs, load 11-13 on 2 cores, before → after:
//   10,000 vs 100 nodes: insert 259 ms (9.1×) → 37 ms (0.6×), set text
//   273 ms (12.1×) → 41 ms (1.8×), undo 516 ms (15.4×) → 75 ms (3.1×),
//   fold 542 ms (11.8×) → 95 ms (1.8×), unfold 227 ms (5.7×) → 152 ms
//   (5.0×); 100,000 nodes (before: 1 run, load 9, see above): insert 2.9 s →
//   113 ms (1.9×), set text 2.0 s → 52 ms (2.2×), undo 4.5 s → 27 ms (1.1×,
//   with undo by difference), fold 4.7 s → 164 ms (3.1×), unfold 0.9 s →
//   314 ms (10.2×); 711 MB of page heap. The layout is no longer a top cost
//   in the profiles of one edit on 10,000 nodes: what is left of it is the
//   move of the kept branches below the change (`moveKept`, their top and
//   order, about half the map for an insert or a fold: 3-7 ms on 10,000
//   nodes), beside the page's native style and layout ("(program)", 20-80
//   ms) and the outline's list (`sbOutlineItems`). Left: kept branches moved
//   without visiting their nodes (places relative to the branch's node, the
//   order kept as offsets), and a pass that skips branches for the mind-map
//   and organization layouts, which still take the full pass.
// - drawing, hit bands and undo now: the drawing finds the nodes near the
//   window through branch boxes kept on the nodes, each relative to its own
//   node (a branch the layout moves whole keeps its box; only a node whose
//   size, children, fold or place against its parent changed makes its way
//   up to the root again), and what it no longer draws through the last
//   pass's lists; connector hit bands follow the drawn connectors only; undo
//   and redo compare the two entries' texts from both ends and parse and
//   match only the item that holds the difference (found by the lengths of
//   the items' texts noted when the entry was written), which also tells the
//   layout the one branch to lay out. With the layout that skips unchanged
//   branches, medians of 2-3 runs, load 9-13 on 2 cores: 10,000 nodes insert
//   21-69 ms, set text 36-51 ms, undo 28-57 ms, fold 88-91 ms, unfold
//   25-116 ms (10,000 vs 100: 0.2-3.0×, the 100-node times being as noisy);
//   100,000 nodes insert 76 ms, set text 27 ms, undo 84 ms, fold 69 ms,
//   unfold 467 ms, 599 MB of page heap. The same bench on the build before
//   this work, same load: 10,000 nodes 324, 188, 711, 377, 250 ms; 100,000
//   nodes 3,745, 5,700, 6,671, 4,209, 3,207 ms. Per edit on 100,000 nodes the
//   drawing takes about a millisecond and the hit bands less (CPU profile of
//   the action alone). What is left in an edit's time is no walk of the map
//   by the engine passes: the page's autosave when idle (a copy of the whole
//   map and its Blob, 1-2 s of CPU on 100,000 nodes) lands in an edit's time
//   when it starts just before it (the unfold above), and the layout's
//   placing of the kept branches; the outline's walk of the shown nodes runs
//   300 ms after the edit, off its frame. The bench's own lookup of the
//   edited node by uid (the engine's `findNodeByUid`, 100 ms on 100,000
//   nodes) is outside the time.
// - 100,000 vs 100 nodes (profiles of each action alone, page libraries built
//   with VELMARIS_PLAIN_LIBS=1, load 4-8): every undo asked the history for
//   the edit's waiting entry, and the history wrote the whole map's text
//   (`nodeText`, 110-150 ms, and the engine plugins' `beforeAddHistory`
//   walks, 25 ms) only to find it equal to the last entry: undo 238-261 ms,
//   10-13×. The history now notes when its entry holds the tree on screen
//   and skips that write: undo 37 ms (1.4×). The bench's pause between
//   actions (250 ms) was shorter than the outline's delay (300 ms), so each
//   action also paid the last one's outline walk (`sbOutlineItems`, 45-90
//   ms on 100,000 nodes): the pause now waits past it and for the history's
//   idle entry. Medians of 3, load 4-8, 100 → 100,000 nodes: insert 26 → 43
//   ms (1.7×), set text 27 → 24 ms (0.9×), undo 27 → 37 ms (1.4×), fold 38 →
//   60 ms (1.6×), unfold 36 → 92 ms (2.6×). What bounds insert, fold and
//   unfold: the layout's move of the kept branches (`moveKept`, 25-60 ms at
//   100,000 nodes) visits each node of every branch after the change in the
//   map's order to add the difference to its top and its order; removing it
//   needs tops and orders kept relative to their branch.
// - autosave (the lines "autosave of N nodes"): the page copied the whole
//   map (`getData(true)`, its JSON and a Blob of it) in one task, 330-640 ms
//   on 100,000 nodes (this bench's "whole copy in one task"). The map's text
//   is now written straight from the tree in slices of 8 ms, each slice's
//   text handed to a Blob at once: the longest main-thread task while a
//   snapshot of 100,000 nodes (13.7 MB) is written and stored was 50 ms, in
//   440 ms in all (load 4-8). Again with the width handle's accessor on the
//   node class, load 9: no task over 50 ms while a snapshot of 100,000 nodes
//   was written and stored (621 ms in all; the whole copy in one task 371
//   ms); edits 100 → 100,000 nodes: insert 35 → 77 ms (2.2×), set text 44 →
//   22 ms (0.5×), undo 30 → 36 ms (1.2×), fold 39 → 68 ms (1.7×), unfold 49
//   → 122 ms (2.5×), 495 MB of page heap.
/* global __editBench -- the page-side actions that installEditActions() puts on window */
import { startHost } from '../tests/e2e/harness.mjs'
import { RUNS, count, goalLine, installEditActions, makeTree, median, profiled } from './bench-kit.mjs'

const SIZES = (process.env.BENCH_SIZES ?? '100,10000,100000').split(',').map(Number)
const FAST_PATHS = process.env.BENCH_FAST_PATHS !== '0'
// BENCH_PROFILE=1: one more run of each action on the largest map under the
// page's CPU profiler, printing the functions that took the most time.
const PROFILE = process.env.BENCH_PROFILE === '1'
const ACTIONS = ['insert child', 'set text', 'undo', 'fold', 'unfold']

// Runs in the page: the edit actions on the node `target` (and its parent for
// folding), each timed from the command to the frame after the render.
const host = await startHost()
const { page } = host
const results = new Map() // size → action → median ms
const autosaveGoals = []
try {
  await page.evaluate(installEditActions)
  if (!FAST_PATHS) await page.evaluate(() => velmarisTest.mindMap.updateConfig({ fastPaths: false }))
  for (const size of SIZES) {
    const openStart = Date.now()
    await page.evaluate(async (tree) => {
      velmarisTest.mindMap.setData(tree)
      await __editBench.settle()
    }, makeTree(size))
    const target = 'Node ' + Math.floor(size / 2)
    const ids = await page.evaluate((index) => __editBench.focus(index), Math.floor(size / 2))
    console.log(`${count(size)} nodes: opened in ${Date.now() - openStart} ms; editing "${target}"`)
    // The sidebar shows the outline tab, as the program starts by default.
    const side = await page.evaluate(() => ({
      shown: velmarisTest.sbState.visible && velmarisTest.sbState.tab === 'outline',
      rows: document.querySelectorAll('#sbOutlineScroll .sb-orow').length,
    }))
    if (!side.shown) throw new Error('the sidebar does not show the outline tab')
    console.log(`${count(size)} nodes: the sidebar shows the outline, ${count(side.rows)} rows drawn`)
    const passes = () => page.evaluate(() => [velmarisTest.mindMap.renderer.__dxSkipPasses || 0, velmarisTest.mindMap.renderer.__dxPlacedPasses || 0])
    const passesBefore = await passes()
    const times = Object.fromEntries(ACTIONS.map((name) => [name, []]))
    for (let run = 0; run < RUNS; run++) {
      for (const name of ACTIONS) {
        times[name].push(await page.evaluate(([n, u]) => __editBench.run(n, u), [name, ids]))
      }
    }
    if (PROFILE && size === Math.max(...SIZES)) {
      for (const name of ACTIONS) {
        // What the previous action left for idle time is not this one's.
        await page.evaluate(() => __editBench.settle())
        await profiled(page, `${name} on ${count(size)} nodes`, () => page.evaluate(([n, u]) => __editBench.run(n, u, true), [name, ids]))
      }
    }
    const passesAfter = await passes()
    console.log(`${count(size)} nodes: ${passesAfter[0] - passesBefore[0]} of ${RUNS * ACTIONS.length} edits laid out only the branches they changed, ${passesAfter[1] - passesBefore[1]} moving the others as a whole`)
    const row = new Map(ACTIONS.map((name) => [name, median(times[name])]))
    results.set(size, row)
    console.log(`${count(size)} nodes: ` + ACTIONS.map((name) => `${name} ${row.get(name).toFixed(0)} ms`).join(', '))
    // The autosave of the edited map, as the page takes it when idle: the
    // longest main-thread task while it is written and stored (a
    // PerformanceObserver of long tasks, which reports those over 50 ms),
    // beside the whole copy in one task that the autosave used to take.
    const measureAutosave = () => page.evaluate(async () => {
      await __editBench.settle()
      if (!velmarisTest.state.dirty) throw new Error('the edits left the document unchanged')
      // The last edit's history entry, which the page takes when idle too,
      // is not the autosave's.
      velmarisTest.mindMap.command.takePendingEntry()
      await new Promise((resolve) => setTimeout(resolve, 0))
      const long = []
      const observer = new PerformanceObserver((list) => { for (const entry of list.getEntries()) long.push(entry.duration) })
      observer.observe({ type: 'longtask' })
      const start = performance.now()
      await velmarisTest.mapAutosaveNow()
      const ms = performance.now() - start
      // Long tasks are reported after they end.
      await new Promise((resolve) => setTimeout(resolve, 50))
      observer.disconnect()
      const copyStart = performance.now()
      const bytes = JSON.stringify(velmarisTest.mapSnapshotObject()).length
      return { ms, longest: Math.max(0, ...long), count: long.length, copy: performance.now() - copyStart, bytes }
    })
    const autosave = PROFILE && size === Math.max(...SIZES)
      ? await profiled(page, `autosave of ${count(size)} nodes`, measureAutosave)
      : await measureAutosave()
    const autosaveLine = `autosave of ${count(size)} nodes: longest main-thread task ${autosave.longest.toFixed(0)} ms (${autosave.count} over 50 ms), stored in ${autosave.ms.toFixed(0)} ms, ${(autosave.bytes / 2 ** 20).toFixed(1)} MB; the whole copy in one task: ${autosave.copy.toFixed(0)} ms`
    console.log(autosaveLine)
    if (size >= 100000) autosaveGoals.push(`goal: ${autosaveLine.split(':')[0]}: longest main-thread task ${autosave.longest.toFixed(0)} ms (goal ≤ 50 ms, ${autosave.longest <= 50 ? 'met' : 'NOT met'})`)
    if (size >= 100000) {
      const heap = await page.evaluate(() => performance.memory ? performance.memory.usedJSHeapSize : 0)
      console.log(`${count(size)} nodes: page heap in use ${(heap / 2 ** 20).toFixed(0)} MB (goal: below 2 GB)`)
    }
  }

  const base = SIZES[0]
  console.log(`\naction         ${SIZES.map((s) => (count(s) + ' ms').padStart(12)).join('')}${SIZES.slice(1).map((s) => (count(s) + '/' + count(base)).padStart(16)).join('')}`)
  for (const name of ACTIONS) {
    const cells = SIZES.map((s) => results.get(s).get(name).toFixed(0).padStart(12)).join('')
    const ratios = SIZES.slice(1).map((s) => (results.get(s).get(name) / results.get(base).get(name)).toFixed(2).padStart(16)).join('')
    console.log(`${name.padEnd(15)}${cells}${ratios}`)
  }
  // A goal holds for every action: the line shows the worst one.
  const goals = [[10000, 2], [100000, 2]]
  for (const [size, limit] of goals) {
    if (!results.has(size) || !results.has(base)) continue
    const ratios = ACTIONS.map((name) => [name, results.get(size).get(name) / results.get(base).get(name)])
    const [worst, ratio] = ratios.reduce((a, b) => (b[1] > a[1] ? b : a))
    console.log(goalLine(`one edit on ${count(size)} vs ${count(base)} nodes (worst: ${worst})`, ratio, limit))
  }
  for (const line of autosaveGoals) console.log(line)
} finally {
  await host.close()
}
