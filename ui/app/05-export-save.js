'use strict'
// Open, save and export flows, including the single-page HTML export; before
// them, the readers and writers of the external formats they call.

// ============================================================================
// External formats: FreeMind, Markdown, OPML, text outline, companion viewer
// ============================================================================

// ---- A small XML reader -------------------------------------------------------
// FreeMind files are plain XML; reading them here keeps the converters free of
// the browser's DOM, so they run the same in the page and under tests.

function fmXmlError() {
  return new Error('文件格式错误：不是有效的 FreeMind XML')
}

function fmXmlText(raw) {
  return decodeEntities(raw)
}

// An attribute value: literal white space becomes a space (XML attribute
// normalisation), references such as &#10; keep their characters.
function fmXmlAttrValue(raw) {
  return decodeEntities(raw.replace(/[\t\n\r]/g, ' '))
}

function fmXmlLocalName(name) {
  return name.slice(name.indexOf(':') + 1)
}

const FM_XML_ATTR_RE = /\s*([^\s=/>"']+)\s*=\s*("[^"]*"|'[^']*')/y

// Parses XML text into { name, attrs, kids } elements, where `kids` holds
// elements and text strings in document order. Throws on malformed input.
function fmParseXml(text) {
  const src = String(text)
  const doc = { name: '#document', attrs: {}, kids: [] }
  const stack = [doc]
  let i = src.charCodeAt(0) === 0xfeff ? 1 : 0
  while (i < src.length) {
    const lt = src.indexOf('<', i)
    const end = lt < 0 ? src.length : lt
    if (end > i) {
      const run = src.slice(i, end)
      if (stack.length === 1) {
        if (/\S/.test(run)) throw fmXmlError()
      } else {
        stack[stack.length - 1].kids.push(fmXmlText(run))
      }
    }
    if (lt < 0) break
    if (src.startsWith('<!--', lt)) {
      const close = src.indexOf('-->', lt + 4)
      if (close < 0) throw fmXmlError()
      i = close + 3
    } else if (src.startsWith('<![CDATA[', lt)) {
      const close = src.indexOf(']]>', lt + 9)
      if (close < 0 || stack.length === 1) throw fmXmlError()
      stack[stack.length - 1].kids.push(src.slice(lt + 9, close))
      i = close + 3
    } else if (src.startsWith('<?', lt)) {
      const close = src.indexOf('?>', lt + 2)
      if (close < 0) throw fmXmlError()
      i = close + 2
    } else if (src.startsWith('<!', lt)) {
      let depth = 0
      let j = lt + 2
      for (; j < src.length; j++) {
        const ch = src[j]
        if (ch === '[') depth++
        else if (ch === ']') depth--
        else if (ch === '>' && depth <= 0) break
      }
      if (j >= src.length) throw fmXmlError()
      i = j + 1
    } else if (src[lt + 1] === '/') {
      const m = /^<\/([^\s>]+)\s*>/.exec(src.slice(lt, lt + 300))
      const top = stack[stack.length - 1]
      if (!m || stack.length === 1 || top.name !== m[1]) throw fmXmlError()
      stack.pop()
      i = lt + m[0].length
    } else {
      const nameMatch = /^<([A-Za-z_:][\w:.-]*)/.exec(src.slice(lt, lt + 300))
      if (!nameMatch) throw fmXmlError()
      const el = { name: nameMatch[1], attrs: {}, kids: [] }
      let j = lt + nameMatch[0].length
      for (;;) {
        FM_XML_ATTR_RE.lastIndex = j
        const attr = FM_XML_ATTR_RE.exec(src)
        if (!attr) break
        el.attrs[attr[1]] = fmXmlAttrValue(attr[2].slice(1, -1))
        j = FM_XML_ATTR_RE.lastIndex
      }
      const tail = /^\s*(\/?)>/.exec(src.slice(j, j + 300))
      if (!tail) throw fmXmlError()
      const parent = stack[stack.length - 1]
      if (parent === doc && doc.kids.some(kid => typeof kid !== 'string')) throw fmXmlError()
      parent.kids.push(el)
      if (!tail[1]) stack.push(el)
      i = j + tail[0].length
    }
  }
  if (stack.length !== 1) throw fmXmlError()
  const rootEl = doc.kids.find(kid => typeof kid !== 'string')
  if (!rootEl) throw fmXmlError()
  return rootEl
}

function fmChildElements(el, localName) {
  return el.kids.filter(kid => typeof kid !== 'string' && fmXmlLocalName(kid.name) === localName)
}

function fmFindFirst(el, localName) {
  for (const kid of el.kids) {
    if (typeof kid === 'string') continue
    if (fmXmlLocalName(kid.name).toLowerCase() === localName) return kid
    const found = fmFindFirst(kid, localName)
    if (found) return found
  }
  return null
}

const FM_BLOCK_NAMES = new Set(['p', 'div', 'li', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'pre', 'tr', 'ul', 'ol', 'table'])

function fmPlainLines(lines) {
  const out = lines.map(line => line.replace(/\u00a0/g, ' ').replace(/^ +| +$/g, ''))
  while (out.length && out[out.length - 1] === '') out.pop()
  while (out.length && out[0] === '') out.shift()
  return out.join('\n')
}

function fmSkippedElement(name) {
  return name === 'head' || name === 'script' || name === 'style' || name === 'title'
}

// The plain text of an XHTML fragment: white space collapses as a browser
// shows it, block elements end a line, <br> breaks one.
function fmRichPlainText(el) {
  const lines = ['']
  const walk = (node, pre) => {
    for (const kid of node.kids) {
      if (typeof kid === 'string') {
        if (pre) {
          const parts = kid.replace(/\r\n?/g, '\n').split('\n')
          lines[lines.length - 1] += parts[0]
          for (const part of parts.slice(1)) lines.push(part)
        } else {
          lines[lines.length - 1] += kid.replace(/[ \t\r\n\f]+/g, ' ')
        }
        continue
      }
      const name = fmXmlLocalName(kid.name).toLowerCase()
      if (name === 'br') {
        lines.push('')
        continue
      }
      if (fmSkippedElement(name)) continue
      const block = FM_BLOCK_NAMES.has(name)
      if (block && lines[lines.length - 1].trim() !== '') lines.push('')
      walk(kid, pre || name === 'pre')
      if (block && lines[lines.length - 1].trim() !== '') lines.push('')
    }
  }
  walk(el, false)
  return fmPlainLines(lines)
}

// Older FreeMind and Freeplane files keep formatted node text as HTML inside
// the TEXT attribute, often not well-formed (<br> without its end tag).
function fmLooseHtmlText(html) {
  const lines = ['']
  let skip = 0
  for (const m of String(html).matchAll(/<(\/?)([A-Za-z][\w:-]*)[^>]*>|<!--[\s\S]*?-->|([^<]+)|</g)) {
    if (m[3] !== undefined || m[0] === '<') {
      if (!skip) lines[lines.length - 1] += decodeEntities((m[3] || '<').replace(/[ \t\r\n\f]+/g, ' '))
      continue
    }
    if (!m[2]) continue
    const name = fmXmlLocalName(m[2]).toLowerCase()
    if (fmSkippedElement(name)) {
      if (!m[0].endsWith('/>')) skip = Math.max(0, skip + (m[1] ? -1 : 1))
    } else if (name === 'br') {
      lines.push('')
    } else if (FM_BLOCK_NAMES.has(name) && lines[lines.length - 1].trim() !== '') {
      lines.push('')
    }
  }
  return fmPlainLines(lines)
}

function fmRichContent(nodeEl, type) {
  for (const rich of fmChildElements(nodeEl, 'richcontent')) {
    if (String(rich.attrs.TYPE || '').toUpperCase() !== type) continue
    const body = fmFindFirst(rich, 'body') || rich
    return fmRichPlainText(body)
  }
  return ''
}

function fmNodeText(text) {
  const value = String(text)
  return /[\r\n]/.test(value) ? linesToRichText(value) : escapeHtml(value)
}

function fmReadNode(nodeEl) {
  let text = nodeEl.attrs.TEXT
  if (text !== undefined && /^\s*<html[\s>]/i.test(text)) text = fmLooseHtmlText(text)
  if (text === undefined || !/\S/.test(text)) {
    const rich = fmRichContent(nodeEl, 'NODE')
    if (rich) text = rich
  }
  // The text is HTML: flagged as rich text, so the engine shows it as it is
  // instead of escaping it once more.
  const data = { text: fmNodeText(text === undefined ? '' : text), richText: true }
  if (String(nodeEl.attrs.FOLDED || '').toLowerCase() === 'true') data.expand = false
  const link = nodeEl.attrs.LINK
  if (link && !link.startsWith('#')) data.hyperlink = link
  const note = fmRichContent(nodeEl, 'NOTE')
  if (note) data.note = escapeHtml(note)
  const icons = []
  for (const icon of fmChildElements(nodeEl, 'icon')) {
    const m = /^full-([1-9])$/.exec(icon.attrs.BUILTIN || '')
    if (m) icons.push('priority_' + m[1])
  }
  if (icons.length) data.icon = icons
  return { data, children: [] }
}

function parseFreemind(xmlText) {
  const mapEl = fmParseXml(xmlText)
  if (fmXmlLocalName(mapEl.name) !== 'map') throw new Error('文件格式错误：未找到 <map> 根元素')
  const first = fmChildElements(mapEl, 'node')[0]
  if (!first) throw new Error('文件格式错误：FreeMind 文件没有节点')
  const root = fmReadNode(first)
  // Deep maps must not exhaust the call stack: walk with an explicit stack.
  const stack = [[first, root]]
  while (stack.length) {
    const [el, record] = stack.pop()
    for (const childEl of fmChildElements(el, 'node')) {
      const child = fmReadNode(childEl)
      record.children.push(child)
      stack.push([childEl, child])
    }
  }
  return root
}

function fmEscapeAttr(value) {
  return String(value === undefined || value === null ? '' : value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/\r\n?/g, '\n')
    .replace(/\n/g, '&#10;')
}

function fmEscapeText(value) {
  return String(value).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
}

// A node record as the writers read it: anything malformed is an empty node.
function fmRecord(node) {
  const ok = node && typeof node === 'object'
  const data = ok && node.data && typeof node.data === 'object' ? node.data : {}
  const children = ok && Array.isArray(node.children) ? node.children : []
  return { data, children }
}

function fmNodeLines(node, depth, out) {
  const { data, children } = fmRecord(node)
  const pad = ' '.repeat(2 * (depth + 1))
  let tag = pad + '<node TEXT="' + fmEscapeAttr(exportNodeText(data)) + '"'
  if (data.expand === false) tag += ' FOLDED="true"'
  if (data.hyperlink) tag += ' LINK="' + fmEscapeAttr(data.hyperlink) + '"'
  const inner = []
  const innerPad = pad + '  '
  for (const marker of Array.isArray(data.icon) ? data.icon : []) {
    const m = /^priority_([1-9])$/.exec(marker)
    if (m) inner.push(innerPad + '<icon BUILTIN="full-' + m[1] + '"/>')
  }
  const note = data.note ? exportNodeText({ text: data.note }) : ''
  if (note && note.trim()) {
    const paras = note.replace(/\r\n?/g, '\n').split('\n').map(line => '<p>' + fmEscapeText(line) + '</p>').join('')
    inner.push(innerPad + '<richcontent TYPE="NOTE"><html><head></head><body>' + paras + '</body></html></richcontent>')
  }
  if (!inner.length && !children.length) {
    out.push(tag + '/>')
    return
  }
  out.push(tag + '>')
  out.push(...inner)
  for (const child of children) fmNodeLines(child, depth + 1, out)
  out.push(pad + '</node>')
}

function buildFreemind(root) {
  const out = ['<?xml version="1.0" encoding="UTF-8"?>', '<map version="1.0.1">']
  fmNodeLines(root, 0, out)
  out.push('</map>')
  return out.join('\n') + '\n'
}

// ---- Markdown -----------------------------------------------------------------

const MD_HEADING_RE = /^([ \t]{0,3})(#{1,6})(?=[ \t]|$)/
const MD_FENCE_RE = /^[ \t]{0,3}(`{3,}|~{3,})/
const MD_LINK_RE = /^\[([^\]]*)\]\(\s*(?:<([^>\n]*)>|([^\s)<>]+))(?:\s+(?:"[^"]*"|'[^']*'|\([^)]*\)))?\s*\)$/

// Lines with their own terminators; an empty text has none.
function mdSplitLines(text) {
  const lines = []
  const re = /([^\r\n]*)(\r\n|\r|\n|$)/g
  let m
  while ((m = re.exec(text)) && m.index < text.length) {
    lines.push({ body: m[1], eol: m[2] })
    if (!m[2]) break
  }
  return lines
}

function mdSplitHeading(body) {
  const head = MD_HEADING_RE.exec(body)
  const hashesEnd = head[0].length
  const rest = body.slice(hashesEnd)
  const close = /[ \t]+#+[ \t]*$/.exec(rest)
  const suffixStart = close ? close.index : /[ \t]*$/.exec(rest).index
  const lead = /^[ \t]*/.exec(rest)[0].length
  const textStart = Math.min(lead, suffixStart)
  return {
    level: head[2].length,
    prefix: body.slice(0, hashesEnd + textStart),
    inline: rest.slice(textStart, suffixStart),
    suffix: rest.slice(suffixStart)
  }
}

function parseMarkdown(content, name) {
  let text = String(content === undefined || content === null ? '' : content)
  let bom = ''
  if (text.charCodeAt(0) === 0xfeff) {
    bom = '\ufeff'
    text = text.slice(1)
  }
  const lines = mdSplitLines(text)
  const firstEol = lines.find(line => line.eol)
  const mdDoc = { eol: firstEol ? firstEol.eol : '\n', bom, preamble: '', rootText: '', entries: {} }
  const top = []
  const stack = []
  let current = null
  let pending = ''
  let fence = null
  let nextId = 0
  const flush = () => {
    if (!pending) return
    if (current) current.entry.parts.push({ text: pending })
    else mdDoc.preamble += pending
    pending = ''
  }
  lines.forEach((line, index) => {
    const whole = line.body + line.eol
    const fenceMatch = MD_FENCE_RE.exec(line.body)
    if (fence) {
      if (fenceMatch && fenceMatch[1][0] === fence.ch && fenceMatch[1].length >= fence.len) fence = null
      pending += whole
      return
    }
    if (fenceMatch) {
      fence = { ch: fenceMatch[1][0], len: fenceMatch[1].length }
      pending += whole
      return
    }
    if (!MD_HEADING_RE.test(line.body)) {
      pending += whole
      return
    }
    flush()
    const parts = mdSplitHeading(line.body)
    while (stack.length && stack[stack.length - 1].entry.level >= parts.level) stack.pop()
    const parent = stack.length ? stack[stack.length - 1] : null
    const link = MD_LINK_RE.exec(parts.inline)
    const shown = link ? link[1] : parts.inline
    const id = nextId++
    const data = { text: escapeHtml(shown), richText: true, mdId: id }
    if (link) data.hyperlink = link[2] !== undefined ? link[2] : link[3]
    const node = { data, children: [] }
    const entry = {
      level: parts.level,
      lineNo: index + 1,
      rawLine: line.body,
      headingEol: line.eol,
      originalText: shown,
      parts: [],
      parentId: parent ? parent.id : null,
      headingPrefix: parts.prefix,
      headingSuffix: parts.suffix,
      originalInline: parts.inline,
      originalHyperlink: link ? data.hyperlink : '',
      linkLabel: link ? link[1] : null
    }
    mdDoc.entries[id] = entry
    if (parent) {
      parent.node.children.push(node)
      parent.entry.parts.push({ child: id })
    } else {
      top.push(node)
    }
    const item = { id, node, entry }
    stack.push(item)
    current = item
  })
  flush()
  let root
  if (top.length === 1) {
    root = top[0]
  } else {
    root = blankDocData(name)
    root.children = top
  }
  mdDoc.rootText = singleLine(exportNodeText(root.data))
  return { root, mdDoc }
}

function mdNodeLine(text, hyperlink) {
  return hyperlink ? '[' + text + '](' + hyperlink + ')' : text
}

function mdEntryOf(entries, data, used) {
  if (!data || data.mdId === undefined || data.mdId === null) return null
  const key = String(data.mdId)
  if (!Object.prototype.hasOwnProperty.call(entries, key) || used.has(key)) return null
  // A copied heading keeps the mdId of its original; only the first occurrence
  // stands for the source, so the section's text is never written twice.
  used.add(key)
  return entries[key]
}

function buildMarkdownSource(root, mdDoc) {
  if (!mdDoc || typeof mdDoc !== 'object' || !mdDoc.entries || typeof mdDoc.entries !== 'object') {
    throw new Error('Markdown 源结构缺失，请另存为 .smm')
  }
  const entries = mdDoc.entries
  const eol = mdDoc.eol || '\n'
  const used = new Set()
  const newKey = {}
  let out = ''
  const put = chunk => {
    if (!chunk) return
    const last = out.charCodeAt(out.length - 1)
    if (out && last !== 10 && last !== 13) out += eol
    out += chunk
  }
  const emit = (node, parentKey, parentLevel) => {
    const { data, children } = fmRecord(node)
    const entry = mdEntryOf(entries, data, used)
    let level
    if (entry && entry.parentId === parentKey) level = entry.level
    else level = parentKey === null ? 1 : Math.min(6, parentLevel + 1)
    const text = singleLine(exportNodeText(data))
    if (entry) {
      if (text === entry.originalText && level === entry.level) {
        put(entry.rawLine + entry.headingEol)
      } else {
        let line = entry.rawLine
        if (text !== entry.originalText) {
          const url = data.hyperlink || entry.originalHyperlink
          let inline = text
          if (url && url === entry.originalHyperlink && entry.linkLabel !== null && entry.linkLabel !== undefined) {
            inline = '[' + text + String(entry.originalInline).slice(1 + entry.linkLabel.length)
          } else if (url) {
            inline = mdNodeLine(text, url)
          }
          let prefix = entry.headingPrefix
          if (!/#[ \t]/.test(prefix)) prefix += ' '
          line = prefix + inline + entry.headingSuffix
        }
        if (level !== entry.level) line = line.replace(/^([ \t]{0,3})#+/, (m, sp) => sp + '#'.repeat(level))
        put(line + entry.headingEol)
      }
      let next = 0
      for (const part of Array.isArray(entry.parts) ? entry.parts : []) {
        if (part && typeof part.text === 'string') put(part.text)
        else if (part && 'child' in part && next < children.length) emit(children[next++], data.mdId, level)
      }
      while (next < children.length) emit(children[next++], data.mdId, level)
    } else {
      put('#'.repeat(level) + ' ' + mdNodeLine(text, data.hyperlink) + eol)
      for (const child of children) emit(child, newKey, level)
    }
  }
  put(mdDoc.preamble || '')
  const rootRec = fmRecord(root)
  const rootKey = rootRec.data.mdId
  const virtual = rootKey === undefined || rootKey === null || !Object.prototype.hasOwnProperty.call(entries, String(rootKey))
  if (virtual) {
    const rootText = singleLine(exportNodeText(rootRec.data))
    if (rootText !== mdDoc.rootText) put('# ' + rootText + eol)
    for (const child of rootRec.children) emit(child, null, 0)
  } else {
    emit(root, null, 0)
  }
  return (mdDoc.bom || '') + out
}

function mdSummaryTexts(data) {
  const list = Array.isArray(data.generalization) ? data.generalization
    : data.generalization && typeof data.generalization === 'object' ? [data.generalization] : []
  return list.map(item => (item ? singleLine(exportNodeText(item)) : '')).filter(Boolean)
}

// Pre-order walk with an explicit stack: fn(record, depth).
function fmWalk(root, fn) {
  const stack = [[root, 0]]
  while (stack.length) {
    const [node, depth] = stack.pop()
    const rec = fmRecord(node)
    fn(rec, depth)
    for (let i = rec.children.length - 1; i >= 0; i--) stack.push([rec.children[i], depth + 1])
  }
}

function buildMarkdown(root) {
  const lines = []
  fmWalk(root, (rec, depth) => {
    const d = depth + 1
    const mark = d <= 6 ? '#'.repeat(d) : '   '.repeat(d - 6) + '*'
    let line = mark + ' ' + mdNodeLine(singleLine(exportNodeText(rec.data)), rec.data.hyperlink)
    for (const summary of mdSummaryTexts(rec.data)) line += ' [' + summary + ']'
    lines.push(line)
  })
  return lines.join('\n') + '\n'
}

function opmlOutlineLines(node, depth, out) {
  const { data, children } = fmRecord(node)
  const pad = ' '.repeat(2 * (depth + 2))
  const open = pad + '<outline text="' + fmEscapeAttr(exportNodeText(data)) + '"'
  if (!children.length) {
    out.push(open + '/>')
    return
  }
  out.push(open + '>')
  for (const child of children) opmlOutlineLines(child, depth + 1, out)
  out.push(pad + '</outline>')
}

function buildOpml(root) {
  const out = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<opml version="2.0">',
    '  <head>',
    '    <title>' + fmEscapeAttr(exportNodeText(fmRecord(root).data)) + '</title>',
    '  </head>',
    '  <body>'
  ]
  opmlOutlineLines(root, 0, out)
  out.push('  </body>', '</opml>')
  return out.join('\n') + '\n'
}

function buildTxtOutline(root) {
  const lines = []
  fmWalk(root, (rec, depth) => lines.push('\t'.repeat(depth) + singleLine(exportNodeText(rec.data))))
  return lines.join('\n') + '\n'
}

// ---- XMind archives ---------------------------------------------------------------
// An .xmind file is a zip archive. Its central directory states how large every
// entry unpacks; a hostile archive is refused before anything is inflated.

const XMIND_MAX_UNPACKED = 256 * 1024 * 1024
const XMIND_MAX_RATIO = 100
const XMIND_RATIO_FLOOR = 1024 * 1024

function xmindArchiveProblem(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const n = bytes.byteLength
  let eocd = -1
  for (let i = n - 22; i >= Math.max(0, n - 22 - 65535); i--) {
    if (view.getUint32(i, true) === 0x06054b50) {
      eocd = i
      break
    }
  }
  if (eocd < 0) return '不是有效的 XMind 文件'
  const count = view.getUint16(eocd + 10, true)
  let p = view.getUint32(eocd + 16, true)
  let packed = 0
  let unpacked = 0
  for (let k = 0; k < count; k++) {
    if (p + 46 > n || view.getUint32(p, true) !== 0x02014b50) return '不是有效的 XMind 文件'
    const compressed = view.getUint32(p + 20, true)
    const size = view.getUint32(p + 24, true)
    packed += compressed
    unpacked += size
    if (unpacked > XMIND_MAX_UNPACKED) return '解压后超过 256 MiB'
    p += 46 + view.getUint16(p + 28, true) + view.getUint16(p + 30, true) + view.getUint16(p + 32, true)
  }
  if (unpacked > XMIND_RATIO_FLOOR && unpacked > XMIND_MAX_RATIO * Math.max(1, packed)) return '压缩比超过 100:1'
  return ''
}

function base64ToBytes(base64) {
  const binary = atob(String(base64 || ''))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return bytes
}

async function parseXmindBytes(bytes) {
  const problem = xmindArchiveProblem(bytes)
  if (problem) throw new Error(problem)
  return MindMap.xmind.parseXmindFile(bytes)
}

async function xmindBase64(title) {
  const blob = await mindMap.doExportXMind.xmind(mindMap.getData(), title)
  return blobToBase64(blob)
}

// ---- Companion Markdown viewer ----------------------------------------------------

const DORVEX_DOWNLOAD_URL = 'https://dorvex.app/download'

function dorvexLocateNode(node) {
  if (!state.mdDoc || !state.file) return false
  const entries = state.mdDoc.entries || {}
  const mdId = node && (typeof node.getData === 'function' ? node.getData('mdId') : node.data && node.data.mdId)
  const entry = mdId !== undefined && mdId !== null && Object.prototype.hasOwnProperty.call(entries, String(mdId))
    ? entries[String(mdId)] : null
  let url = '/_dorvex-locate?path=' + encodeURIComponent(state.file.path)
  if (entry && Number.isFinite(entry.lineNo)) url += '&line=' + entry.lineNo
  fetch(url)
    .then(res => res.json())
    .then(answer => {
      if (!answer || answer.ok) return
      if (answer.notFound) openDorvexGuide()
      else showToast(answer.error || '无法调用 dorvex', 3600)
    })
    .catch(error => console.warn('[dorvex] request failed:', error && error.message))
  return true
}

function openDorvexGuide() {
  const mask = els.dorvexDlMask
  if (!mask) return
  mask.hidden = false
  requestAnimationFrame(() => { if (els.dorvexDlGo) els.dorvexDlGo.focus() })
}

function closeDorvexGuide() {
  if (els.dorvexDlMask) els.dorvexDlMask.hidden = true
}

function onDorvexGuideGo() {
  closeDorvexGuide()
  openTarget(DORVEX_DOWNLOAD_URL)
}

function onDorvexMaskPress(event) {
  if (event.target === els.dorvexDlMask) closeDorvexGuide()
}

function setupDorvexGuide() {
  if (els.dorvexDlCancel) els.dorvexDlCancel.addEventListener('click', closeDorvexGuide)
  if (els.dorvexDlGo) els.dorvexDlGo.addEventListener('click', onDorvexGuideGo)
  if (els.dorvexDlMask) els.dorvexDlMask.addEventListener('mousedown', onDorvexMaskPress)
}

setupDorvexGuide()

// ============================================================================
// Open, save and export flows
// ============================================================================

const EXPORT_ITEMS = [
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

// Changes since the page started; a save compares it before and after the
// host's answer, so an edit made meanwhile keeps the document dirty.
let docEditSeq = 0

function onDocEdited() {
  docEditSeq++
}

function onDocCommand(name) {
  if (name !== 'SET_NODE_ACTIVE' && name !== 'CLEAR_ACTIVE_NODE') docEditSeq++
}

function setupDocEditCount(map) {
  map.on('data_change', onDocEdited)
  map.on('afterExecCommand', onDocCommand)
}

function jsonPost(path, body) {
  return api(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body)
  })
}

function fileBaseName() {
  if (!state.file || !state.file.name) return '未命名'
  const name = state.file.name
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(0, dot) : name
}

function fileExt(name) {
  const text = String(name || '').toLowerCase()
  const dot = text.lastIndexOf('.')
  return dot >= 0 ? text.slice(dot) : ''
}

// ---- Unsaved changes ----------------------------------------------------------------

let unsavedPrompt = null

function unsavedPromptElements() {
  if (unsavedPrompt) return unsavedPrompt
  const mask = document.createElement('div')
  mask.className = 'modal-mask'
  mask.id = 'unsavedMask'
  mask.hidden = true
  mask.innerHTML =
    '<div class="modal info-modal" role="dialog" aria-labelledby="unsavedTitle">' +
    '<div class="modal-head"><span id="unsavedTitle" class="modal-title">保存更改？</span></div>' +
    '<div class="modal-body"><p id="unsavedText"></p></div>' +
    '<div class="modal-foot"><span class="modal-hint"></span>' +
    '<button id="unsavedCancel" class="btn" type="button">取消</button>' +
    '<button id="unsavedDiscard" class="btn" type="button">不保存</button>' +
    '<button id="unsavedSave" class="btn primary" type="button">保存</button></div></div>'
  document.body.appendChild(mask)
  unsavedPrompt = {
    mask,
    text: mask.querySelector('#unsavedText'),
    save: mask.querySelector('#unsavedSave'),
    discard: mask.querySelector('#unsavedDiscard'),
    cancel: mask.querySelector('#unsavedCancel')
  }
  return unsavedPrompt
}

// Asks what to do with unsaved changes: 'save', 'discard' or 'cancel'.
function askUnsavedChanges() {
  const ui = unsavedPromptElements()
  ui.text.textContent = '“' + (state.file ? state.file.name : '未命名') + '”有未保存的更改，是否先保存？'
  ui.mask.hidden = false
  return new Promise(resolve => {
    const done = answer => {
      ui.mask.hidden = true
      ui.save.removeEventListener('click', onSave)
      ui.discard.removeEventListener('click', onDiscard)
      ui.cancel.removeEventListener('click', onCancel)
      document.removeEventListener('keydown', onKey, true)
      resolve(answer)
    }
    const onSave = () => done('save')
    const onDiscard = () => done('discard')
    const onCancel = () => done('cancel')
    const onKey = event => {
      if (event.key === 'Escape') {
        event.preventDefault()
        event.stopPropagation()
        done('cancel')
      }
    }
    ui.save.addEventListener('click', onSave)
    ui.discard.addEventListener('click', onDiscard)
    ui.cancel.addEventListener('click', onCancel)
    document.addEventListener('keydown', onKey, true)
    requestAnimationFrame(() => ui.save.focus())
  })
}

// Resolves true when the current document may be replaced: it is clean, or
// the user saved it, or chose to drop the changes.
async function confirmLeaveDoc() {
  if (!state.dirty) return true
  const answer = await askUnsavedChanges()
  if (answer === 'discard') return true
  if (answer === 'save') return doSave()
  return false
}

function newDocChecked() {
  return confirmLeaveDoc().then(ok => {
    if (ok) newDoc()
    return ok
  })
}

// ---- Opening -------------------------------------------------------------------------

async function doOpen() {
  if (!(await confirmLeaveDoc())) return false
  let answer
  try {
    answer = await api('/_open-dialog', { method: 'POST' })
  } catch (error) {
    showToast('打开失败：' + error.message)
    return false
  }
  if (answer.cancelled) return false
  return openResult(answer)
}

async function openPath(path, opts = {}) {
  if (!opts.force && !(await confirmLeaveDoc())) return false
  let answer
  try {
    answer = await jsonPost('/_open-path', { path })
  } catch (error) {
    showToast('打开失败：' + error.message)
    return false
  }
  return openResult(answer)
}

async function openResult(res) {
  try {
    await applyLoaded(res)
  } catch (error) {
    showToast('打开失败：' + ((error && error.message) || error))
    return false
  }
  return true
}

// Turns an opened file into map content: { full } for a whole document,
// { tree } for a bare node tree, with the Markdown source where there is one.
async function loadedContent(res) {
  if (!res || typeof res !== 'object') throw new Error('未知的数据类型')
  const name = String(res.name || '')
  const ext = fileExt(name)
  if (res.kind === 'binary') {
    if (ext !== '.xmind') throw new Error('不支持的二进制文件类型')
    return { tree: await parseXmindBytes(base64ToBytes(res.contentBase64)) }
  }
  if (res.kind !== 'text') throw new Error('未知的数据类型')
  const content = typeof res.content === 'string' ? res.content : ''
  if (!/\S/.test(content)) {
    return { tree: blankDocData(name), mdDoc: ext === '.md' ? parseMarkdown(content, name).mdDoc : null }
  }
  if (ext === '.md') {
    const parsed = parseMarkdown(content, name)
    return { tree: parsed.root, mdDoc: parsed.mdDoc }
  }
  if (ext === '.mm') return { tree: parseFreemind(content) }
  let doc
  try {
    doc = JSON.parse(content)
  } catch (error) {
    throw new Error('文件格式错误：不是有效的 JSON')
  }
  if (doc && typeof doc === 'object' && doc.root && typeof doc.root === 'object') return { full: doc }
  if (doc && typeof doc === 'object' && doc.data && typeof doc.data === 'object') return { tree: doc }
  throw new Error('文件格式错误：未找到思维导图数据')
}

async function applyLoaded(res) {
  const content = await loadedContent(res)
  loadDocument(content, { path: res.path, mdDoc: content.mdDoc })
}

// ---- Saving -------------------------------------------------------------------------

async function serializeForSave(name) {
  const ext = fileExt(name)
  if (ext === '.xmind') {
    const base = String(name).replace(/\.[^.]*$/, '')
    return { contentBase64: await xmindBase64(base) }
  }
  if (ext === '.mm') return { content: buildFreemind(mindMap.getData()) }
  if (ext === '.md') return { content: buildMarkdownSource(mindMap.getData(), state.mdDoc) }
  return { content: mapDocText() }
}

// After the host stored the file: the document is clean unless it changed
// since it was serialised, in which case it stays dirty and keeps its snapshot.
function afterSaved(seqAtSerialise) {
  if (docEditSeq !== seqAtSerialise) {
    markDirty()
    return
  }
  clearDirty()
  snapshotDelete()
}

let saveRunning = null

// Resolves true when the document was written.
function doSave() {
  if (saveRunning) return saveRunning
  saveRunning = doSaveNow().finally(() => { saveRunning = null })
  return saveRunning
}

async function doSaveNow() {
  if (!mindMap) return false
  if (!state.file) return doSaveAs()
  const path = state.file.path
  if (fileExt(path) === '.md' && !state.mdDoc) {
    showToast('旧快照缺少 Markdown 源结构，请另存为 .smm', 3600)
    return doSaveAs()
  }
  const seq = docEditSeq
  try {
    const body = await serializeForSave(state.file.name || path)
    await jsonPost('/_save', { path, ...body })
  } catch (error) {
    showToast('保存失败：' + ((error && error.message) || error))
    return false
  }
  afterSaved(seq)
  showToast('已保存')
  return true
}

async function doSaveAs() {
  if (!mindMap) return false
  const seq = docEditSeq
  let answer
  try {
    answer = await jsonPost('/_save-as', { defaultName: fileBaseName() + '.smm', content: mapDocText() })
  } catch (error) {
    showToast('另存失败：' + error.message)
    return false
  }
  if (answer.cancelled) return false
  setFile(answer.path)
  afterSaved(seq)
  showToast('已保存到 ' + answer.path)
  return true
}

// ---- Export ---------------------------------------------------------------------------

function dataUrlPayload(url) {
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
async function exportCommitEditing() {
  const edit = mindMap.renderer && mindMap.renderer.textEdit
  if (edit && typeof edit.isShowTextEdit === 'function' && edit.isShowTextEdit()) edit.hideEditTextBox()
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
async function exportPost(name, kind, base64) {
  let answer
  try {
    answer = await jsonPost('/_export', { defaultName: name, kind, base64 })
  } catch (error) {
    showToast('导出失败：' + error.message)
    return false
  }
  if (answer.saved) showToast('已导出到 ' + answer.path)
  return !!answer.saved
}

async function doExport(kind) {
  if (!mindMap) return false
  const name = kind === 'walkhtml' ? fileBaseName() + '-演示.html' : fileBaseName() + '.' + kind
  let base64
  try {
    base64 = await exportBytes(kind, name)
  } catch (error) {
    console.error('[export] 导出失败：', kind, error)
    base64 = ''
  }
  if (!base64) {
    showToast('导出失败')
    return false
  }
  return exportPost(name, kind === 'walkhtml' ? 'html' : kind, base64)
}

// ---- Single-page HTML exports -----------------------------------------------------------

const HTML_EXPORT_DEFAULT_RE = /export\s*\{\s*([A-Za-z_$][\w$]*)\s+as\s+default\s*\}\s*;?/g

async function htmlExportFetch(urls) {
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

function htmlExportPayload() {
  const full = mindMap.getData(true)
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

const HTML_EXPORT_CSS =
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
async function htmlExportPage({ title, payload, styles, body }) {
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

async function buildHtmlExport() {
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
async function buildWalkHtmlExport() {
  const presentation = feature('presentation')
  if (!presentation || typeof presentation.exportPage !== 'function') throw new Error('演示运行时尚未内置')
  const page = await presentation.exportPage(htmlExportPayload())
  return htmlExportPage({
    title: htmlExportTitle(page.payload.root) + ' · 演示',
    payload: { ...page.payload, mode: 'walk' },
    styles: page.styles,
    body: page.body
  })
}
