// The page skeleton and its boot loader, in the real host's Chromium: the
// application scripts load one after the other, every element the scripts look
// up exists, a failing load is shown over the window while the host is still
// told that the page is ready, and tooltips appear under their element.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { startHost, waitForHostCall } from './harness.mjs'

const PARTS = [
  '01-core.js', '02-theme.js', '04-map-file.js', '05-formats.js', '05-save-prompts.js',
  '05-lossy-save.js', '05-dorvex.js', '05-file-progress.js', '05-open-save.js', '05-export.js',
  '06-snapshot.js', '07-paste.js', '08-editors.js', '09-assoc-line.js', '10-assoc-route.js',
  '11-structural.js', '12-line-style.js', '13-image-export.js', '13-print.js', '13-search.js',
  '13-presentation.js', '14-sidebar-scrollbars.js', '14-sidebar.js', '14-outline.js',
  '15-sidebar-files.js', '16-sidebar-lib.js', '17-window.js', '18-canvas-menu.js',
  '19-settings.js', '20-poline-colour.js', '20-palettes.js', '20-poline-panel.js', '21-key-nav.js',
  '21-keymap.js', '21-fold.js', '21-key-actions.js', '21-keymap-editor.js', '22-shortcuts.js',
  '22-box-select.js', '23-init.js'
]

// Every id the application scripts look up, region by region.
const ELEMENT_IDS = [
  'app',
  'titlebar', 'fileName', 'dirtyDot', 'appVersion', 'dragArea', 'btnSettings', 'btnFullscreen',
  'winMin', 'winMax', 'winClose',
  'sidebar', 'sbInner', 'sbTabs', 'sbBody', 'sbOutline', 'sbOutlineScroll', 'sbFiles',
  'sbHistory', 'sbHistoryScroll', 'sbFav', 'sbFavScroll',
  'toolbar', 'btnNew', 'btnOpen', 'btnOpenMenu', 'btnSave', 'btnSaveMenu', 'btnExport',
  'btnUndo', 'btnRedo', 'btnChild', 'btnSibling', 'btnParent', 'btnDelete', 'btnLongText',
  'btnSummary', 'btnZoomOut', 'zoomLabel', 'btnZoomIn', 'btnFit', 'btnCenter', 'btnLayout',
  'btnTheme', 'btnLine', 'btnSearch',
  'main', 'mindMapContainer', 'walkBar', 'walkGrip', 'walkBack', 'walkPrev', 'walkNext',
  'walkInto', 'walkFs', 'walkExit', 'walkHelp', 'walkHelpOk', 'sbToggle', 'searchBar',
  'searchInput', 'searchCount', 'searchPrev', 'searchNext', 'searchReplaceToggle',
  'searchFilterToggle', 'searchClose', 'replaceRow', 'replaceInput', 'replaceOne', 'replaceAll',
  'recoveryBar', 'recName', 'recTime', 'recRestore', 'recDiscard', 'toast',
  'statusbar', 'stLayout', 'stZoom', 'stRecovered', 'stRecoveredDiscard', 'stSaved', 'stDot',
  'stSavedText',
  'settingsMask', 'settingsPanel', 'settingsHead', 'settingsClose', 'navAbout', 'navAboutDot',
  'navFeedback', 'prefNodeFillOpacity', 'prefNodeFillOpacityValue', 'prefNodeFillOpacityReset',
  'prefReopenLast', 'kmPresets', 'kmReset', 'kmList', 'kmError',
  'polinePanel', 'polineHead', 'polineMode', 'polineClose', 'polinePicker', 'polineAdd',
  'polineRemove', 'polineHueLeft', 'polineHueRight', 'polineSpaces', 'polineCount',
  'polineShuffle', 'polineReset', 'polineSwatches', 'polineSchemeSelect', 'polineLoadScheme',
  'polineDeleteScheme', 'polineName', 'polineSave', 'polineRestore',
  'longTextMask', 'longTextPanel', 'ltNodeTitle', 'longTextArea', 'ltCancel', 'ltSave',
  'noteMask', 'notePanel', 'noteNodeTitle', 'noteArea', 'noteCancel', 'noteSave',
  'linkMask', 'linkPanel', 'linkNodeTitle', 'linkInput', 'linkRemove', 'linkCancel', 'linkSave',
  'dorvexDlMask', 'dorvexDlPanel', 'dorvexDlCancel', 'dorvexDlGo',
  'iconMask', 'iconPanel', 'iconNodeTitle', 'iconBody', 'iconClear', 'iconDone',
  'styleMask', 'stylePanel', 'styleTitle', 'styleNodeTitle', 'styleTextColors', 'styleFillColors',
  'styleFillOpacity', 'styleFillOpacityValue', 'styleFillOpacityReset', 'styleLineColors',
  'styleLineDash', 'styleLineWidth', 'styleLineAlpha', 'styleAssocFromSide', 'styleAssocToSide',
  'styleAssocReroute', 'styleFontDec', 'styleFontSize', 'styleFontInc', 'styleBold',
  'styleFontHint', 'styleReset', 'styleDone',
  'imgExportMask', 'imgExportPanel', 'imgExportNode', 'imgTransparent', 'imgScale',
  'imgSelection', 'imgSelectionName', 'imgExportCancel', 'imgExportDo',
  'printFrame',
  'fsNewMask', 'fsNewPanel', 'fsNewTitle', 'fsNewInput', 'fsNewDir', 'fsNewErr', 'fsNewHint', 'fsNewCancel',
  'fsNewCreate', 'fsDelMask', 'fsDelPanel', 'fsDelTitle', 'fsDelText', 'fsDelCancel', 'fsDelOk'
]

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

test('the page boots with every element, loading the scripts one after the other', async () => {
  const events = []
  const onRequest = req => { if (req.url().includes('/app/')) events.push('start ' + req.url().split('/').pop()) }
  const onFinished = req => { if (req.url().includes('/app/')) events.push('end ' + req.url().split('/').pop()) }
  page.on('request', onRequest)
  page.on('requestfinished', onFinished)
  try {
    await reloadAndWaitForHost()
  } finally {
    page.off('request', onRequest)
    page.off('requestfinished', onFinished)
  }

  assert.deepEqual(await page.evaluate(() => window.__bootErrors), [])
  assert.equal(await bootFailureText(), null)
  assert.equal(await page.evaluate(() => typeof window.MindMap), 'function')
  assert.equal(await page.evaluate(() => Array.isArray(window.pluginThemeList)), true)
  const libs = await page.evaluate(() => performance.getEntriesByType('resource')
    .map(e => new URL(e.name).pathname).filter(p => p.startsWith('/lib/')).sort())
  for (const lib of ['/lib/simple-mind-map.js', '/lib/themes.js', '/lib/s9.js', '/lib/poline-picker-0.13.1.min.js', '/lib/purify.min.js', '/lib/formats.js']) {
    assert.ok(libs.includes(lib), `${lib} was loaded`)
  }
  assert.equal(await page.evaluate(() => typeof window.polinePicker.Poline), 'function')
  assert.equal(await page.evaluate(() => typeof window.DOMPurify.sanitize), 'function')
  assert.equal(await page.evaluate(() => typeof window.VelmarisFormats.readXmind), 'function')

  // Each application script is requested only after the previous one arrived.
  const names = ['boot.js', ...PARTS]
  for (const [i, name] of names.entries()) {
    const start = events.indexOf('start ' + name)
    const end = events.indexOf('end ' + name)
    assert.ok(start >= 0 && end > start, `${name} loaded: ${events.join(', ')}`)
    if (i > 0) assert.ok(start > events.indexOf('end ' + names[i - 1]), `${name} waited for ${names[i - 1]}`)
  }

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
  assert.deepEqual(markup.scripts, [['/corvel.js', 'classic'], ['/app/boot.js', 'module']])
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
    name: 'an application script that throws at its top level',
    path: '/app/13-view.js',
    body: "'use strict'\n// stands in for the real script\nthrow new Error('boom from the view script')\n",
    expected: () => '初始化失败：boom from the view script @ 13-view.js:3',
    exact: false
  },
  {
    name: 'an application script the server does not have',
    path: '/app/15-sidebar-files.js',
    status: 404,
    expected: origin => `初始化失败：脚本加载失败：${origin}/app/15-sidebar-files.js`,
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
