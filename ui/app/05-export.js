// Export: the export menu's formats, the bytes of each, and the single-page
// HTML and presentation pages.

import { ASSOC_LINE_TEXT_FONT_SIZE, feature, mindMap, showToast } from './01-core.js'
import { prefs } from './02-theme.js'
import {
  escapeHtml, exportNodeText, mapCommitTextEdit, mapDeepCopy, singleLine, utf8ToBase64,
  VELMARIS_ICON_LIST, waitRenderIdle
} from './04-map-file.js'
import { buildFreemind, buildMarkdown, buildOpml, buildTxtOutline, xmindBase64 } from './05-formats.js'
import {
  BUSY_LARGE_CHARS, busyDocChars, busyEnd, busySend, busyStage, busyStart, busyStep
} from './05-file-progress.js'
import { fileBaseName } from './05-open-save.js'

export const EXPORT_ITEMS = [
  ['PNG 图片…', '.png', 'png'],
  ['SVG 矢量图', '.svg', 'svg'],
  ['PDF 文档', '.pdf', 'pdf'],
  ['HTML 网页（可交互）', '.html', 'html'],
  ['HTML 演示文件（逐级演示）', '.html', 'walkhtml'],
  ['XMind 文件', '.xmind', 'xmind'],
  ['FreeMind 文件', '.mm', 'mm'],
  ['Markdown 文件', '.md', 'md'],
  ['OPML 大纲', '.opml', 'opml'],
  ['TXT 大纲', '.txt', 'txt']
]

// ---- Export ---------------------------------------------------------------------------

export function dataUrlPayload(url) {
  const text = String(url || '')
  const comma = text.indexOf(',')
  return comma >= 0 ? text.slice(comma + 1) : ''
}

async function exportBytes(kind, name) {
  switch (kind) {
    case 'walkhtml': return utf8ToBase64(await buildWalkHtmlExport())
    case 'html': return utf8ToBase64(await buildHtmlExport())
    case 'xmind': return xmindBase64(fileBaseName())
    case 'mm': return utf8ToBase64(buildFreemind(mindMap.getData()))
    case 'md': return utf8ToBase64(buildMarkdown(mindMap.getData()))
    case 'opml': return utf8ToBase64(buildOpml(mindMap.getData()))
    case 'txt': return utf8ToBase64(buildTxtOutline(mindMap.getData()))
    case 'png': return dataUrlPayload(await exportPngDataUrl(name))
    case 'svg':
    case 'pdf':
      await exportCommitEditing()
      return dataUrlPayload(await mindMap.export(kind, false, name))
    default: throw new Error('未知的导出格式：' + kind)
  }
}

const EXPORT_RENDER_WAIT_MS = 60000

// A picture shows what the user sees: a node being edited keeps what was
// typed, and the layout has caught up with it before the map is drawn.
export async function exportCommitEditing() {
  mapCommitTextEdit()
  // A large map may take longer to lay out than the usual wait allows.
  await waitRenderIdle(EXPORT_RENDER_WAIT_MS)
}

// The image options' renderer when it is there (default options), else the
// engine's own PNG export.
async function exportPngDataUrl(name) {
  const imageExport = feature('imageExport')
  if (imageExport) return imageExport.render({})
  await exportCommitEditing()
  return mindMap.export('png', false, name)
}

// Hands the bytes to the host, which asks where to write them. Resolves true
// when the file was written; a cancelled dialog shows nothing.
// The bar of the export `task` ends once the host has the bytes, before it
// asks where to write them.
export async function exportPost(name, kind, base64, task = busyStart('正在导出')) {
  let answer
  try {
    answer = await busySend('/_export', JSON.stringify({ defaultName: name, kind, base64 }), task, () => busyEnd(task))
  } catch (error) {
    showToast('导出失败：' + error.message)
    return false
  } finally {
    busyEnd(task)
  }
  if (answer.saved) showToast('已导出到 ' + answer.path)
  return !!answer.saved
}

export async function doExport(kind) {
  if (!mindMap) return false
  const name = kind === 'walkhtml' ? fileBaseName() + '-演示.html' : fileBaseName() + '.' + kind
  const task = busyStart('正在导出')
  let base64
  try {
    await busyStep(task, '生成文件', busyDocChars >= BUSY_LARGE_CHARS)
    base64 = await exportBytes(kind, name)
  } catch (error) {
    console.error('[export] 导出失败：', kind, error)
    base64 = ''
  }
  if (!base64) {
    busyEnd(task)
    showToast('导出失败')
    return false
  }
  busyStage(task, '写入文件')
  return exportPost(name, kind === 'walkhtml' ? 'html' : kind, base64, task)
}

// ---- Single-page HTML exports -----------------------------------------------------------

const HTML_EXPORT_DEFAULT_RE = /export\s*\{\s*([A-Za-z_$][\w$]*)\s+as\s+default\s*\}\s*;?/g

export async function htmlExportFetch(urls) {
  try {
    return await Promise.all(urls.map(async url => {
      const res = await fetch(url)
      if (!res.ok) throw new Error(url + ' ' + res.status)
      return res.text()
    }))
  } catch (error) {
    console.warn('[export] library not read:', error && error.message)
    throw new Error('读取渲染库失败')
  }
}

// The engine bundle ends by exporting its class as default; inlined into a
// page it publishes the class on window instead.
function htmlExportPatchEngine(source) {
  const matches = source.match(HTML_EXPORT_DEFAULT_RE)
  if (!matches || matches.length !== 1) throw new Error('渲染库构建格式不支持')
  HTML_EXPORT_DEFAULT_RE.lastIndex = 0
  return source.replace(HTML_EXPORT_DEFAULT_RE, (m, id) => 'window.MindMap=' + id + ';')
}

function htmlExportPayloadJson(payload) {
  return JSON.stringify(payload)
    .replace(/</g, '\\u003c')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029')
}

function htmlExportScript(source) {
  return String(source).replace(/<\/script/gi, '<\\/script')
}

function htmlExportStyle(source) {
  return String(source).replace(/<\/style/gi, '<\\/style')
}

function htmlExportTitle(root) {
  const text = singleLine(exportNodeText(root && root.data)).trim()
  return text || fileBaseName()
}

function htmlExportNodeFillOpacity() {
  const value = Number(prefs.nodeFillOpacity)
  return Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 100
}

// A link of an exported page opens only a web, mail or file target: the
// reader's browser would run a javascript: link and show a data: one as a
// page of its own. The scheme is read as the browser reads the address
// (tabs and line breaks inside it are ignored there). Drive and UNC paths
// become file URLs; an address without a scheme stays relative to the page.
const HTML_EXPORT_LINK_SCHEMES = ['http:', 'https:', 'mailto:', 'file:']

function htmlExportSafeLink(link) {
  const value = String(link === undefined || link === null ? '' : link).trim()
  if (!value) return ''
  if (/^[A-Za-z]:[\\/]/.test(value)) return 'file:///' + encodeURI(value.replace(/\\/g, '/'))
  if (value.startsWith('\\\\')) return 'file:' + encodeURI(value.replace(/\\/g, '/'))
  let scheme
  try {
    scheme = new URL(value, 'http://relative.invalid/').protocol
  } catch (error) {
    return ''
  }
  return HTML_EXPORT_LINK_SCHEMES.includes(scheme.toLowerCase()) ? value : ''
}

// Drops, in place, the links of a node tree that an exported page must not open.
export function htmlExportSafeLinks(root) {
  const stack = root ? [root] : []
  while (stack.length) {
    const node = stack.pop()
    if (!node || typeof node !== 'object') continue
    const data = node.data
    if (data && typeof data === 'object' && 'hyperlink' in data) {
      const link = htmlExportSafeLink(data.hyperlink)
      if (link) {
        data.hyperlink = link
      } else {
        delete data.hyperlink
        delete data.hyperlinkTitle
      }
    }
    if (Array.isArray(node.children)) stack.push(...node.children)
  }
  return root
}

function htmlExportPayload() {
  const full = mindMap.getData(true)
  htmlExportSafeLinks(full.root)
  const themeConfig = mapDeepCopy(mindMap.getThemeConfig())
  themeConfig.associativeLineTextFontSize = ASSOC_LINE_TEXT_FONT_SIZE
  return {
    layout: full.layout,
    root: full.root,
    themeConfig,
    iconList: VELMARIS_ICON_LIST,
    nodeFillOpacity: htmlExportNodeFillOpacity()
  }
}

export const HTML_EXPORT_CSS =
  '*{margin:0;padding:0;box-sizing:border-box}' +
  'html,body{height:100%;overflow:hidden}' +
  "body{font:13px 'Segoe UI',Roboto,'Microsoft YaHei','PingFang SC',system-ui,sans-serif}" +
  '#map{position:absolute;inset:0;width:100%;height:100%}' +
  'svg{display:block}' +
  '.smm-expand-btn-circle{fill:var(--dx-exp-fill)!important;stroke:var(--dx-exp-line)!important;stroke-width:1px!important}' +
  '.smm-expand-btn-icon{fill:var(--dx-exp-ink)!important}' +
  '.smm-expand-btn-text{fill:var(--dx-exp-ink)!important;font-size:10px!important}' +
  '.smm-assoc-foreground,.dx-assoc-foreground-path,.dx-assoc-active-glow{pointer-events:none}'

// The page around a viewer mode: the engine bundle, then the viewer bundle
// (built from its own sources), which starts the mode the payload names.
export async function htmlExportPage({ title, payload, styles, body }) {
  const [engine, css, viewer] = await htmlExportFetch(['/lib/simple-mind-map.js', '/lib/simple-mind-map.css', '/lib/viewer.js'])
  const patched = htmlExportPatchEngine(engine)
  return '<!DOCTYPE html>\n<html lang="zh-CN">\n<head>\n' +
    '<meta charset="utf-8">\n<meta name="viewport" content="width=device-width, initial-scale=1">\n' +
    '<title>' + escapeHtml(title) + '</title>\n' +
    '<style>' + htmlExportStyle(css) + '</style>\n' +
    styles.map(style => '<style>' + htmlExportStyle(style) + '</style>\n').join('') +
    '</head>\n<body>\n' + body + '\n' +
    '<script type="application/json" id="dx-data">' + htmlExportPayloadJson(payload) + '</script>\n' +
    '<script type="module">\n' + htmlExportScript(patched) + '\n' + htmlExportScript(viewer) + '\n</script>\n</body>\n</html>\n'
}

export async function buildHtmlExport() {
  const payload = { mode: 'map', ...htmlExportPayload() }
  return htmlExportPage({
    title: htmlExportTitle(payload.root),
    payload,
    styles: [HTML_EXPORT_CSS],
    body: '<div id="map"></div>'
  })
}

// ---- Presentation export ---------------------------------------------------------------

// The presentation page is the viewer bundle's `walk` mode. The presentation
// feature provides `exportPage(payload)` → { payload, styles, body } (its
// payload additions, style sheets and page body); without it the export is
// refused.
export async function buildWalkHtmlExport() {
  const presentation = feature('presentation')
  if (!presentation) throw new Error('演示运行时尚未内置')
  const page = await presentation.exportPage(htmlExportPayload())
  return htmlExportPage({
    title: htmlExportTitle(page.payload.root) + ' · 演示',
    payload: { ...page.payload, mode: 'walk' },
    styles: page.styles,
    body: page.body
  })
}
