// The page skeleton and its boot, in the real host's Chromium: the application
// arrives as one script, every element its modules look up exists, a failing load is shown over the window while the host is still
// told that the page is ready, and tooltips appear under their element.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { startHost, waitForHostCall } from './harness.mjs'

const UI = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui')

// Every id the application looks up: the ids its modules name in a lookup
// ($, getElementById, polineEl, els.x and the core's id list) or anywhere as a
// string that is an id of index.html, less the ids the modules give elements
// they make themselves.
function lookedUpIds() {
  const html = readFileSync(path.join(UI, 'index.html'), 'utf8')
  const pageIds = new Set([...html.matchAll(/\sid="([^"]+)"/g)].map(m => m[1]))
  const ids = new Set()
  const made = new Set()
  for (const name of readdirSync(path.join(UI, 'app')).filter(n => n.endsWith('.js'))) {
    const code = readFileSync(path.join(UI, 'app', name), 'utf8')
    for (const m of code.matchAll(/(?:\$|getElementById|polineEl)\(\s*'([A-Za-z][\w-]*)'\s*\)/g)) ids.add(m[1])
    for (const m of code.matchAll(/\bels\.([A-Za-z]\w*)/g)) ids.add(m[1])
    const core = /CORE_ELEMENT_IDS = \[([^\]]*)\]/.exec(code)
    if (core) for (const m of core[1].matchAll(/'([^']+)'/g)) ids.add(m[1])
    for (const m of code.matchAll(/'([A-Za-z][\w-]*)'/g)) if (pageIds.has(m[1])) ids.add(m[1])
    for (const m of code.matchAll(/\.id = '([A-Za-z][\w-]*)'/g)) made.add(m[1])
  }
  return [...ids].filter(id => !made.has(id)).sort()
}

const ELEMENT_IDS = lookedUpIds()

// Elements the served page starts with hidden.
const HIDDEN_IDS = [
  'dirtyDot', 'walkBar', 'walkHelp', 'searchBar', 'replaceRow', 'recoveryBar', 'stRecovered',
  'navAboutDot', 'kmError', 'polinePanel', 'settingsMask', 'longTextMask', 'noteMask', 'linkMask',
  'dorvexDlMask', 'iconMask', 'styleMask', 'imgExportMask', 'fsNewMask', 'fsDelMask'
]

const MASK_IDS = [
  'settingsMask', 'longTextMask', 'noteMask', 'linkMask', 'dorvexDlMask', 'iconMask', 'styleMask',
  'imgExportMask', 'fsNewMask', 'fsDelMask'
]

const TOOLTIPS = [
  ['btnSettings', '设置 (Ctrl+,)'], ['btnFullscreen', '全屏'],
  ['btnNew', '新建 (Ctrl+N)'], ['btnOpen', '打开 (Ctrl+O)'], ['btnOpenMenu', '最近文件'],
  ['btnSave', '保存 (Ctrl+S)'], ['btnSaveMenu', '另存为 (Ctrl+Shift+S)'], ['btnExport', '导出'],
  ['btnUndo', '撤销 (Ctrl+Z)'], ['btnRedo', '重做 (Ctrl+Y)'],
  ['btnChild', '插入子节点 (Tab)'], ['btnSibling', '插入同级节点 (Enter)'], ['btnParent', '插入父节点'],
  ['btnDelete', '删除节点 (Del)'], ['btnLongText', '长文本编辑 (Ctrl+Shift+E)'],
  ['btnSummary', '概要 / 外框'], ['btnZoomOut', '缩小 (Ctrl+-)'], ['zoomLabel', '重置为 100%'],
  ['btnZoomIn', '放大 (Ctrl+=)'], ['btnFit', '适应画布 (Ctrl+0)'], ['btnCenter', '回到中心'],
  ['btnLayout', '结构'], ['btnTheme', '配色'], ['btnLine', '连线'], ['btnSearch', '搜索 (Ctrl+F)']
]

const INITIAL_TEXTS = [
  ['fileName', '未命名'], ['dirtyDot', '●'], ['stLayout', '逻辑结构图'], ['stZoom', '100%'],
  ['stSavedText', '已保存'], ['zoomLabel', '100%'], ['walkHelpOk', '知道了'],
  ['recRestore', '恢复'], ['recDiscard', '丢弃'], ['stRecoveredDiscard', '丢弃'],
  ['prefNodeFillOpacityReset', '默认'], ['kmReset', '全部重置'], ['navFeedback', '问题反馈'],
  ['dorvexDlCancel', '取消'], ['dorvexDlGo', '前往下载'], ['iconClear', '清除全部'], ['iconDone', '完成']
]

let host
let page

// Reloads the page and waits for the host's answer to its `ui-ready`: after a
// reload there is no start-up document left to hand over, so the host calls
// window.__launchReady, which the harness records.
async function reloadAndWaitForHost() {
  await page.reload({ waitUntil: 'load' })
  await waitForHostCall(page, '__launchReady')
}

function bootFailureText() {
  return page.evaluate(() => {
    const overlay = [...document.body.children].find(el => el.textContent.startsWith('初始化失败：'))
    if (!overlay) return null
    const style = getComputedStyle(overlay)
    return { text: overlay.textContent, position: style.position, zIndex: style.zIndex }
  })
}

before(async () => {
  host = await startHost()
  page = host.page
})

after(async () => {
  if (host) await host.close()
})

test('the page boots with every element, the application in one script', async () => {
  const appRequests = []
  const onRequest = req => { if (new URL(req.url()).pathname.startsWith('/app/')) appRequests.push(new URL(req.url()).pathname) }
  page.on('request', onRequest)
  try {
    await reloadAndWaitForHost()
  } finally {
    page.off('request', onRequest)
  }

  assert.deepEqual(await page.evaluate(() => window.__bootErrors), [])
  assert.equal(await bootFailureText(), null)
  assert.equal(await page.evaluate(() => typeof window.MindMap), 'function')
  assert.equal(await page.evaluate(() => Array.isArray(window.pluginThemeList)), true)
  const scripts = await page.evaluate(() => performance.getEntriesByType('resource')
    .map(e => new URL(e.name).pathname).filter(p => p.endsWith('.js')).sort())
  assert.deepEqual(scripts, ['/app/app.js', '/corvel.js', '/lib/poline-picker-0.13.1.min.js', '/lib/purify.min.js',
    '/lib/s9.js', '/lib/simple-mind-map.js', '/lib/themes.js'])
  assert.deepEqual(appRequests, ['/app/app.js'])
  assert.equal(await page.evaluate(() => typeof window.polinePicker.Poline), 'function')
  assert.equal(await page.evaluate(() => typeof window.DOMPurify.sanitize), 'function')
  assert.equal(await page.evaluate(() => typeof velmarisTest.mindMap.getData), 'function')

  assert.ok(ELEMENT_IDS.length > 150, `the looked-up ids are read: ${ELEMENT_IDS.length}`)
  const missing = await page.evaluate(ids => ids.filter(id => !document.getElementById(id)), ELEMENT_IDS)
  assert.deepEqual(missing, [])
})

test('the served markup matches the skeleton and allows no inline script', async () => {
  const markup = await page.evaluate(async ({ hidden, masks, tips, texts }) => {
    const html = await (await fetch('/')).text()
    const doc = new DOMParser().parseFromString(html, 'text/html')
    const $ = id => doc.getElementById(id)
    const inlineHandlers = [...doc.querySelectorAll('*')].flatMap(el =>
      [...el.attributes].filter(a => a.name.startsWith('on')).map(a => el.tagName + ' ' + a.name))
    return {
      lang: doc.documentElement.lang,
      title: doc.title,
      csp: doc.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? '',
      styles: [...doc.querySelectorAll('head link[rel="stylesheet"]')].map(l => l.getAttribute('href')),
      scripts: [...doc.querySelectorAll('script')].map(s => [s.getAttribute('src'), s.type || 'classic']),
      bodyScriptsAtEnd: [...doc.body.children].slice(-2).every(el => el.tagName === 'SCRIPT'),
      inlineHandlers,
      notHidden: hidden.filter(id => !$(id)?.hasAttribute('hidden')),
      masksWithoutClass: masks.filter(id => !$(id)?.classList.contains('modal-mask') ||
        $(id).querySelectorAll(':scope > .modal').length !== 1),
      outsideApp: ['settingsMask', 'polinePanel'].filter(id => $(id) && !$('app').contains($(id))),
      tips: tips.map(([id]) => [id, $(id)?.getAttribute('data-tip')]),
      texts: texts.map(([id]) => [id, $(id)?.textContent.trim()]),
      tabs: [...doc.querySelectorAll('#sbTabs .sb-tab')].map(b => [b.dataset.tab, b.dataset.tip, b.classList.contains('on')]),
      views: [...doc.querySelectorAll('#sbBody > .sb-view')].map(v => [v.id, v.classList.contains('on')]),
      spaces: [...doc.querySelectorAll('#polineSpaces [data-space]')].map(b => [b.dataset.space, b.classList.contains('on')]),
      presets: [...doc.querySelectorAll('#kmPresets [data-preset]')].map(b => [b.dataset.preset, b.textContent.trim()]),
      navs: [...doc.querySelectorAll('.set-nav-item')].map(b => [b.dataset.sec, b.textContent.trim()]),
      sections: [...doc.querySelectorAll('.set-sec')].map(s => s.dataset.sec),
      appearance: [...doc.querySelectorAll('input[type=radio][name=appearance]')].map(r => r.value),
      opacity: ['min', 'max', 'step', 'value'].map(a => $('prefNodeFillOpacity').getAttribute(a)),
      fontSize: ['min', 'max'].map(a => $('styleFontSize').getAttribute(a)),
      scales: [...$('imgScale').options].map(o => o.value),
      pickerTag: $('polinePicker').tagName.toLowerCase(),
      nameMax: $('polineName').maxLength,
      searchPlaceholder: $('searchInput').placeholder,
      dataAttrs: [$('btnFullscreen').hasAttribute('data-fs'), $('walkFs').hasAttribute('data-fs'),
        $('winMax').hasAttribute('data-max'), $('winClose').classList.contains('close'),
        $('btnSettings').parentElement.classList.contains('tb-btns')]
    }
  }, { hidden: HIDDEN_IDS, masks: MASK_IDS, tips: TOOLTIPS, texts: INITIAL_TEXTS })

  assert.equal(markup.lang, 'zh-CN')
  assert.equal(markup.title, 'Velmaris')
  assert.match(markup.csp, /script-src 'self'(;|$)/)
  assert.match(markup.csp, /style-src 'self' 'unsafe-inline'(;|$)/)
  assert.match(markup.csp, /img-src 'self' data: blob:(;|$)/)
  assert.doesNotMatch(markup.csp, /unsafe-eval|script-src[^;]*unsafe-inline/)
  assert.deepEqual(markup.styles, ['/lib/simple-mind-map.css', '/corvel.css', '/app.css'])
  assert.deepEqual(markup.scripts, [[null, 'application/json'], ['/corvel.js', 'classic'], ['/app/app.js', 'module']])
  assert.equal(markup.bodyScriptsAtEnd, true)
  assert.deepEqual(markup.inlineHandlers, [])
  assert.deepEqual(markup.notHidden, [])
  assert.deepEqual(markup.masksWithoutClass, [])
  assert.deepEqual(markup.outsideApp, ['settingsMask', 'polinePanel'])
  assert.deepEqual(markup.tips, TOOLTIPS)
  assert.deepEqual(markup.texts, INITIAL_TEXTS)
  assert.deepEqual(markup.tabs, [['outline', '大纲', true], ['files', '文件', false], ['history', '历史', false], ['fav', '收藏', false]])
  assert.deepEqual(markup.views, [['sbOutline', true], ['sbFiles', false], ['sbHistory', false], ['sbFav', false]])
  assert.deepEqual(markup.spaces, [['hsl', false], ['oklch', true], ['lch', false]])
  assert.deepEqual(markup.presets, [['default', 'Velmaris 默认'], ['freemind', 'FreeMind'], ['xmind', 'XMind']])
  assert.deepEqual(markup.navs, [['appearance', '外观'], ['startup', '启动'], ['shortcut', '快捷键']])
  assert.deepEqual(markup.sections, ['appearance', 'startup', 'shortcut'])
  assert.deepEqual(markup.appearance, ['light', 'dark'])
  assert.deepEqual(markup.opacity, ['0', '100', '5', '100'])
  assert.deepEqual(markup.fontSize, ['8', '72'])
  assert.deepEqual(markup.scales, ['1', '2', '3'])
  assert.equal(markup.pickerTag, 'poline-picker')
  assert.equal(markup.nameMax, 40)
  assert.equal(markup.searchPlaceholder, '搜索节点…')
  assert.deepEqual(markup.dataAttrs, [true, true, true, true, true])
})

test('the style sheet lays out the grid and switches the theme variables', async () => {
  const look = await page.evaluate(() => {
    const app = getComputedStyle(document.getElementById('app'))
    const vars = () => {
      const s = getComputedStyle(document.body)
      return ['--bg', '--text', '--accent', '--border'].map(v => s.getPropertyValue(v).trim())
    }
    const dark = vars()
    const wasLight = document.body.classList.contains('light')
    document.body.classList.add('light')
    const light = vars()
    document.body.classList.toggle('light', wasLight)
    const mask = getComputedStyle(document.getElementById('settingsMask'))
    // The engine measures node text as paragraphs without margins.
    const wrap = document.createElement('div')
    wrap.className = 'smm-richtext-node-wrap'
    wrap.innerHTML = '<p>节点</p>'
    document.body.appendChild(wrap)
    const paragraphMargin = getComputedStyle(wrap.firstChild).marginTop
    wrap.remove()
    return {
      paragraphMargin,
      areas: app.gridTemplateAreas,
      rows: app.gridTemplateRows.split(' ').filter((r, i) => i !== 2),
      dark: wasLight ? null : dark,
      light,
      mask: [mask.position, mask.zIndex, mask.display]
    }
  })
  assert.equal(look.areas, '"title title" "side tool" "side main" "status status"')
  assert.deepEqual(look.rows, ['36px', '36px', '24px'])
  if (look.dark) assert.deepEqual(look.dark, ['#1e1e24', '#e6e6eb', '#7c5cff', '#34343e'])
  assert.deepEqual(look.light, ['#f5f5f7', '#1d1d22', '#7c5cff', '#d8d8de'])
  assert.deepEqual(look.mask, ['fixed', '400', 'none'])
  assert.equal(look.paragraphMargin, '0px')
})

test('a tooltip appears below its button after hovering', async () => {
  const tipOf = () => page.evaluate(() => {
    const el = document.getElementById('btnNew')
    const tip = getComputedStyle(el, '::after')
    return { visibility: tip.visibility, content: tip.content, top: parseFloat(tip.top), height: el.offsetHeight }
  })
  await page.mouse.move(5, 400)
  const before = await tipOf()
  assert.equal(before.visibility, 'hidden')
  assert.equal(before.content, '"新建 (Ctrl+N)"')
  assert.ok(before.top >= before.height, 'the tooltip sits below the button')

  await page.hover('#btnNew')
  await page.waitForFunction(() => getComputedStyle(document.getElementById('btnNew'), '::after').visibility === 'visible')
  await page.mouse.move(5, 400)
  await page.waitForFunction(() => getComputedStyle(document.getElementById('btnNew'), '::after').visibility === 'hidden')
})

// Each case breaks one file of the boot and expects the overlay text.
const FAILURES = [
  {
    name: 'an engine that throws at its top level',
    path: '/lib/simple-mind-map.js',
    body: '// stands in for the real engine\nthrow new Error(\'boom from the engine\')\n',
    expected: () => '初始化失败：模块加载失败：/lib/simple-mind-map.js — boom from the engine',
    exact: true
  },
  {
    name: 'a sanitiser the server does not have',
    path: '/lib/purify.min.js',
    status: 404,
    expected: origin => `初始化失败：脚本加载失败：${origin}/lib/purify.min.js`,
    exact: true
  },
  {
    name: 'a palette picker without its generator',
    path: '/lib/poline-picker-0.13.1.min.js',
    body: 'var polinePicker = {}\n',
    expected: () => '初始化失败：Poline 取色器初始化失败',
    exact: true
  },
  {
    name: 'a palette picker that does not load',
    path: '/lib/poline-picker-0.13.1.min.js',
    status: 404,
    expected: () => '初始化失败：Poline 取色器加载失败',
    exact: true
  }
]

for (const failure of FAILURES) {
  test(`the boot fails visibly with ${failure.name} and the window is still shown`, async () => {
    const origin = new URL(page.url()).origin
    const pattern = origin + failure.path
    const handler = route => route.fulfill(failure.status
      ? { status: failure.status, contentType: 'text/plain; charset=utf-8', body: 'unknown app script' }
      : { status: 200, contentType: 'text/javascript; charset=utf-8', body: failure.body })
    await page.route(pattern, handler)
    try {
      await reloadAndWaitForHost()
      const overlay = await bootFailureText()
      assert.ok(overlay, 'the failure overlay is shown')
      if (failure.exact) assert.equal(overlay.text, failure.expected(origin))
      else assert.ok(overlay.text.startsWith(failure.expected(origin)), overlay.text)
      assert.equal(overlay.position, 'fixed')
      assert.equal(overlay.zIndex, '999')
    } finally {
      await page.unroute(pattern, handler)
    }
  })
}

test('after the failures a reload boots cleanly again', async () => {
  await reloadAndWaitForHost()
  assert.deepEqual(await page.evaluate(() => window.__bootErrors), [])
  assert.equal(await bootFailureText(), null)
})
