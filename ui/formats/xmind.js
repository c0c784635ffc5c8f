// XMind files: the zip archive with `content.json` (XMind 2020 and later) or
// `content.xml` (XMind 8). Topics with notes, links, labels, markers, styles,
// images, summaries and boundaries; relationships between topics; several
// sheets, of which one is shown and the others kept when saving in place.
import JSZip from 'jszip'
import { LossReport, escapeHtml, htmlToPlainText, newUid, plainToNodeText, record, safeColor, safeLink, xmlEscape } from './text.js'
import { childElements, firstChild, localName, parseXml, textOf } from './xml.js'

const MAX_UNPACKED = 256 * 1024 * 1024
const MAX_RATIO = 100
const RATIO_FLOOR = 1024 * 1024
const MAX_IMAGE = 8 * 1024 * 1024
const ERR_FILE = '不是有效的 XMind 文件'

// ---- The archive ----------------------------------------------------------------
// The central directory states how large every entry unpacks; a hostile
// archive is refused before anything is inflated.

export function xmindArchiveProblem(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
  const n = bytes.byteLength
  let eocd = -1
  for (let i = n - 22; i >= Math.max(0, n - 22 - 65535); i--) {
    if (view.getUint32(i, true) === 0x06054b50) {
      eocd = i
      break
    }
  }
  if (eocd < 0) return ERR_FILE
  const count = view.getUint16(eocd + 10, true)
  let p = view.getUint32(eocd + 16, true)
  let packed = 0
  let unpacked = 0
  for (let k = 0; k < count; k++) {
    if (p + 46 > n || view.getUint32(p, true) !== 0x02014b50) return ERR_FILE
    const compressed = view.getUint32(p + 20, true)
    const size = view.getUint32(p + 24, true)
    packed += compressed
    unpacked += size
    if (unpacked > MAX_UNPACKED) return '解压后超过 256 MiB'
    p += 46 + view.getUint16(p + 28, true) + view.getUint16(p + 30, true) + view.getUint16(p + 32, true)
  }
  if (unpacked > RATIO_FLOOR && unpacked > MAX_RATIO * Math.max(1, packed)) return '压缩比超过 100:1'
  return ''
}

async function openArchive(bytes) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)
  const problem = xmindArchiveProblem(data)
  if (problem) throw new Error(problem)
  let zip
  try {
    zip = await JSZip.loadAsync(data)
  } catch (error) {
    throw new Error(ERR_FILE)
  }
  const entry = name => zip.file(name) || zip.file('/' + name)
  const read = async (name, type = 'string') => {
    const file = entry(name)
    if (!file) return null
    try {
      return await file.async(type)
    } catch (error) {
      throw new Error(ERR_FILE)
    }
  }
  const json = await read('content.json')
  if (json !== null) {
    let sheets
    try {
      sheets = JSON.parse(json)
    } catch (error) {
      throw new Error('文件格式错误：XMind 内容不是有效的 JSON')
    }
    if (!Array.isArray(sheets) || !sheets.length) throw new Error('文件格式错误：XMind 文件没有画布')
    return { zip, read, kind: 'json', sheets, titles: sheets.map((s, i) => sheetTitle(s && s.title, i)) }
  }
  const xml = await read('content.xml')
  if (xml === null) throw new Error('文件格式错误：XMind 文件没有内容')
  const doc = parseXml(xml, () => new Error('文件格式错误：XMind 内容不是有效的 XML'))
  const sheetEls = childElements(doc, 'sheet')
  if (!sheetEls.length) throw new Error('文件格式错误：XMind 文件没有画布')
  const stylesXml = await read('styles.xml')
  let styles = new Map()
  if (stylesXml !== null) {
    try {
      styles = readStyles(parseXml(stylesXml, () => new Error(ERR_FILE)))
    } catch (error) {
      styles = new Map()
    }
  }
  return {
    zip, read, kind: 'xml', xml, sheetEls, styles,
    titles: sheetEls.map((el, i) => sheetTitle(textOf(firstChild(el, 'title')), i))
  }
}

function sheetTitle(title, index) {
  const text = typeof title === 'string' ? title.trim() : ''
  return text || '画布 ' + (index + 1)
}

// The titles of the sheets in an XMind file.
export async function xmindSheets(bytes) {
  return (await openArchive(bytes)).titles
}

// ---- Shared mapping ----------------------------------------------------------------

const MARKERS = [
  ['priority-1', 'priority_1'], ['priority-2', 'priority_2'], ['priority-3', 'priority_3'],
  ['priority-4', 'priority_4'], ['priority-5', 'priority_5'], ['priority-6', 'priority_6'],
  ['priority-7', 'priority_7'], ['priority-8', 'priority_8'], ['priority-9', 'priority_9'],
  ['task-start', 'progress_1'], ['task-oct', 'progress_2'], ['task-quarter', 'progress_3'],
  ['task-3oct', 'progress_4'], ['task-half', 'progress_5'], ['task-5oct', 'progress_6'],
  ['task-3quar', 'progress_7'], ['task-done', 'progress_8'], ['task-7oct', 'progress_7'],
  ['smiley-smile', 'face_smile'], ['smiley-laugh', 'face_laugh'], ['smiley-angry', 'face_angry'],
  ['smiley-cry', 'face_cry'], ['smiley-surprise', 'face_surprised'], ['smiley-boring', 'face_sleepy'],
  ['smiley-embarrass', 'face_embarrassed'], ['smiley-wink', 'face_wink'],
  ['star-red', 'sign_1'], ['flag-red', 'sign_2'],
  ['star-orange', 'sign_1'], ['star-yellow', 'sign_1'], ['star-blue', 'sign_1'], ['star-green', 'sign_1'],
  ['star-purple', 'sign_1'], ['flag-orange', 'sign_2'], ['flag-yellow', 'sign_2'], ['flag-blue', 'sign_2'],
  ['flag-green', 'sign_2'], ['flag-purple', 'sign_2']
]
const MARKER_IN = new Map(MARKERS)
const MARKER_OUT = new Map()
for (const [id, marker] of MARKERS) if (!MARKER_OUT.has(marker)) MARKER_OUT.set(marker, id)

// XMind style properties and the node style keys that show them.
const STYLE_KEYS = [
  ['svg:fill', 'fillColor', 'color'], ['fo:color', 'color', 'color'], ['fo:font-family', 'fontFamily', 'text'],
  ['fo:font-size', 'fontSize', 'pt'], ['fo:font-weight', 'fontWeight', 'weight'], ['fo:font-style', 'fontStyle', 'italic'],
  ['fo:text-decoration', 'textDecoration', 'text'], ['line-color', 'lineColor', 'color'], ['line-width', 'lineWidth', 'pt'],
  ['border-line-color', 'borderColor', 'color'], ['border-line-width', 'borderWidth', 'pt']
]

function styleIn(props, data) {
  if (!props || typeof props !== 'object') return
  for (const [prop, key, kind] of STYLE_KEYS) {
    const value = props[prop]
    if (typeof value !== 'string' || !value) continue
    if (kind === 'color') {
      if (safeColor(value) && value !== 'none') data[key] = value
    } else if (kind === 'pt') {
      const n = parseFloat(value)
      if (Number.isFinite(n) && n >= 0 && n < 400) data[key] = n
    } else if (kind === 'weight') {
      if (value === 'bold' || Number(value) >= 600) data[key] = 'bold'
    } else if (kind === 'italic') {
      if (value === 'italic') data[key] = 'italic'
    } else if (/^[\w\s,'"-]{1,80}$/u.test(value)) {
      data[key] = value
    }
  }
}

function styleOut(data) {
  const props = {}
  for (const [prop, key, kind] of STYLE_KEYS) {
    const value = data[key]
    if (value === undefined || value === null || value === '') continue
    if (kind === 'pt') {
      if (Number.isFinite(Number(value))) props[prop] = Number(value) + 'pt'
    } else if (kind === 'weight') {
      if (value === 'bold' || Number(value) >= 600) props[prop] = 'bold'
    } else if (kind === 'italic') {
      if (value === 'italic') props[prop] = 'italic'
    } else if (typeof value === 'string') {
      props[prop] = value
    }
  }
  return Object.keys(props).length ? props : null
}

function parseRange(range, count) {
  if (range === 'master') return count ? [0, count - 1] : null
  const m = /^\((\d+),(\d+)\)$/.exec(String(range || '').replace(/\s+/g, ''))
  if (!m) return null
  const a = Number(m[1])
  const b = Number(m[2])
  if (a > b || b >= count) return null
  return [a, b]
}

function linkIn(href, data, lost) {
  if (typeof href !== 'string' || !href) return
  if (/^(https?|file|mailto):/i.test(href)) data.hyperlink = href
  else if (/^xmind:/i.test(href)) lost.add('个指向主题的链接')
  else if (/^xap:/i.test(href)) lost.add('个附件')
  else if (safeLink(href)) data.hyperlink = safeLink(href)
  else lost.add('个链接')
}

// Width and height of a PNG, JPEG or GIF picture, or null.
function imageDimensions(bytes) {
  const b = bytes
  if (b.length > 24 && b[0] === 0x89 && b[1] === 0x50) {
    return { width: (b[16] << 24 | b[17] << 16 | b[18] << 8 | b[19]) >>> 0, height: (b[20] << 24 | b[21] << 16 | b[22] << 8 | b[23]) >>> 0 }
  }
  if (b.length > 10 && b[0] === 0x47 && b[1] === 0x49) return { width: b[6] | b[7] << 8, height: b[8] | b[9] << 8 }
  if (b.length > 4 && b[0] === 0xff && b[1] === 0xd8) {
    let p = 2
    while (p + 9 < b.length) {
      if (b[p] !== 0xff) return null
      const marker = b[p + 1]
      const len = b[p + 2] << 8 | b[p + 3]
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
        return { width: b[p + 7] << 8 | b[p + 8], height: b[p + 5] << 8 | b[p + 6] }
      }
      p += 2 + len
    }
  }
  return null
}

const IMAGE_TYPES = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', svg: 'image/svg+xml', webp: 'image/webp' }

function bytesToBase64(bytes) {
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000))
  return btoa(binary)
}

async function imageIn(archive, src, width, height, data, lost) {
  const m = /^xap:(.+)$/.exec(String(src || ''))
  const ext = m ? (/\.([a-z0-9]+)$/i.exec(m[1]) || [])[1] : ''
  const type = ext ? IMAGE_TYPES[ext.toLowerCase()] : ''
  const bytes = type ? await archive.read(m[1], 'uint8array') : null
  if (!bytes || bytes.length > MAX_IMAGE) {
    lost.add('张图片')
    return
  }
  const size = imageDimensions(bytes)
  let w = Number(width) || (size && size.width) || 120
  let h = Number(height) || (size && size.height) || 120
  const scale = Math.min(1, 300 / Math.max(w, h))
  w = Math.round(w * scale)
  h = Math.round(h * scale)
  data.image = 'data:' + type + ';base64,' + bytesToBase64(bytes)
  data.imageSize = { width: w, height: h, custom: false }
}

// Adds relationships as association lines: `from` node data gets `to` as target.
function linkRelationships(rels, byId, lost) {
  for (const rel of rels) {
    const from = byId.get(rel.from)
    if (!from || !byId.has(rel.to) || rel.from === rel.to) {
      lost.add('条关系连线')
      continue
    }
    const targets = from.associativeLineTargets || (from.associativeLineTargets = [])
    if (targets.includes(rel.to)) continue
    targets.push(rel.to)
    if (rel.title) (from.associativeLineText || (from.associativeLineText = {}))[rel.to] = rel.title
  }
}

function uidFor(id, used) {
  if (typeof id === 'string' && id && !used.has(id)) {
    used.add(id)
    return id
  }
  const uid = newUid()
  used.add(uid)
  return uid
}

// ---- content.json --------------------------------------------------------------------

async function readJsonSheet(archive, sheet, lost) {
  if (!sheet || typeof sheet !== 'object' || !sheet.rootTopic || typeof sheet.rootTopic !== 'object') {
    throw new Error('文件格式错误：XMind 画布没有中心主题')
  }
  const used = new Set()
  const byId = new Map()
  const makeNode = async topic => {
    const data = { text: plainToNodeText(typeof topic.title === 'string' ? topic.title : ''), richText: true }
    data.uid = uidFor(topic.id, used)
    byId.set(topic.id, data)
    const notes = topic.notes
    if (notes && typeof notes === 'object') {
      const plain = notes.plain && typeof notes.plain.content === 'string' ? notes.plain.content
        : notes.realHTML && typeof notes.realHTML.content === 'string' ? htmlToPlainText(notes.realHTML.content) : ''
      if (plain.trim()) data.note = escapeHtml(plain.replace(/\s+$/, ''))
    }
    linkIn(topic.href, data, lost)
    if (Array.isArray(topic.labels) && topic.labels.length) data.tag = topic.labels.filter(l => typeof l === 'string')
    const markers = []
    for (const marker of Array.isArray(topic.markers) ? topic.markers : []) {
      const mapped = MARKER_IN.get(marker && marker.markerId)
      if (mapped && !markers.includes(mapped)) markers.push(mapped)
      else if (!mapped) lost.add('个标记')
    }
    if (markers.length) data.icon = markers
    if (topic.style && topic.style.properties) styleIn(topic.style.properties, data)
    if (topic.image && topic.image.src) await imageIn(archive, topic.image.src, topic.image.width, topic.image.height, data, lost)
    const kids = topic.children && typeof topic.children === 'object' ? topic.children : {}
    const attached = Array.isArray(kids.attached) ? kids.attached.filter(t => t && typeof t === 'object') : []
    if (Array.isArray(kids.detached) && kids.detached.length) lost.add('个自由主题', kids.detached.length)
    if (Array.isArray(kids.callout) && kids.callout.length) lost.add('个标注', kids.callout.length)
    const summaryTopics = Array.isArray(kids.summary) ? kids.summary : []
    const generalization = []
    for (const summary of Array.isArray(topic.summaries) ? topic.summaries : []) {
      const range = parseRange(summary && summary.range, attached.length)
      const summaryTopic = summaryTopics.find(t => t && t.id === summary.topicId)
      if (!range) {
        lost.add('个概要')
        continue
      }
      const title = summaryTopic && typeof summaryTopic.title === 'string' ? summaryTopic.title : ''
      generalization.push({ text: plainToNodeText(title), richText: true, range })
      const sub = summaryTopic && summaryTopic.children && summaryTopic.children.attached
      if (Array.isArray(sub) && sub.length) lost.add('个概要下的主题', sub.length)
    }
    if (generalization.length) data.generalization = generalization
    return { node: { data, children: [] }, attached, boundaries: Array.isArray(topic.boundaries) ? topic.boundaries : [] }
  }
  const first = await makeNode(sheet.rootTopic)
  const queue = [first]
  while (queue.length) {
    const { node, attached, boundaries } = queue.pop()
    for (const topic of attached) {
      const child = await makeNode(topic)
      node.children.push(child.node)
      queue.push(child)
    }
    applyBoundaries(node, boundaries.map(b => ({ range: b && b.range, title: b && typeof b.title === 'string' ? b.title : '' })), lost)
  }
  const rels = (Array.isArray(sheet.relationships) ? sheet.relationships : [])
    .filter(r => r && typeof r === 'object')
    .map(r => ({ from: r.end1Id, to: r.end2Id, title: typeof r.title === 'string' ? r.title : '' }))
  linkRelationships(rels, byId, lost)
  return first.node
}

function applyBoundaries(node, boundaries, lost) {
  for (const boundary of boundaries) {
    const range = parseRange(boundary.range, node.children.length)
    if (!range) {
      lost.add('个外框')
      continue
    }
    const groupId = newUid()
    const frame = boundary.title ? { groupId, text: boundary.title } : { groupId }
    for (let k = range[0]; k <= range[1]; k++) {
      if (node.children[k].data.outerFrame) lost.add('个重叠的外框')
      else node.children[k].data.outerFrame = { ...frame }
    }
  }
}

// ---- content.xml (XMind 8) --------------------------------------------------------------

function readStyles(doc) {
  const styles = new Map()
  const stack = [doc]
  while (stack.length) {
    const el = stack.pop()
    if (localName(el.name) === 'style' && el.attrs.id) {
      const props = firstChild(el, 'topic-properties')
      if (props) styles.set(el.attrs.id, props.attrs)
    }
    for (const kid of el.kids) if (typeof kid !== 'string') stack.push(kid)
  }
  return styles
}

function xmlTitle(el) {
  return textOf(firstChild(el, 'title'))
}

async function readXmlSheet(archive, sheetEl, lost) {
  const rootEl = firstChild(sheetEl, 'topic')
  if (!rootEl) throw new Error('文件格式错误：XMind 画布没有中心主题')
  const used = new Set()
  const byId = new Map()
  const makeNode = async el => {
    const data = { text: plainToNodeText(xmlTitle(el)), richText: true }
    data.uid = uidFor(el.attrs.id, used)
    byId.set(el.attrs.id, data)
    const notes = firstChild(el, 'notes')
    const plain = notes ? textOf(firstChild(notes, 'plain')) : ''
    if (plain.trim()) data.note = escapeHtml(plain.replace(/\s+$/, ''))
    linkIn(el.attrs['xlink:href'], data, lost)
    const labels = firstChild(el, 'labels')
    if (labels) {
      const tags = childElements(labels, 'label').map(textOf).filter(Boolean)
      if (tags.length) data.tag = tags
    }
    const refs = firstChild(el, 'marker-refs')
    const markers = []
    for (const ref of refs ? childElements(refs, 'marker-ref') : []) {
      const mapped = MARKER_IN.get(ref.attrs['marker-id'])
      if (mapped && !markers.includes(mapped)) markers.push(mapped)
      else if (!mapped) lost.add('个标记')
    }
    if (markers.length) data.icon = markers
    if (el.attrs['style-id'] && archive.styles.has(el.attrs['style-id'])) styleIn(archive.styles.get(el.attrs['style-id']), data)
    const img = firstChild(el, 'img')
    if (img) await imageIn(archive, img.attrs['xhtml:src'] || img.attrs.src, img.attrs['svg:width'], img.attrs['svg:height'], data, lost)
    const children = firstChild(el, 'children')
    let attached = []
    let summaryTopics = []
    for (const topics of children ? childElements(children, 'topics') : []) {
      const list = childElements(topics, 'topic')
      if (topics.attrs.type === 'attached') attached = attached.concat(list)
      else if (topics.attrs.type === 'summary') summaryTopics = summaryTopics.concat(list)
      else if (topics.attrs.type === 'detached') lost.add('个自由主题', list.length)
      else lost.add('个标注', list.length)
    }
    const summariesEl = firstChild(el, 'summaries')
    const generalization = []
    for (const summary of summariesEl ? childElements(summariesEl, 'summary') : []) {
      const range = parseRange(summary.attrs.range, attached.length)
      if (!range) {
        lost.add('个概要')
        continue
      }
      const topic = summaryTopics.find(t => t.attrs.id === summary.attrs['topic-id'])
      generalization.push({ text: plainToNodeText(topic ? xmlTitle(topic) : ''), richText: true, range })
    }
    if (generalization.length) data.generalization = generalization
    const boundariesEl = firstChild(el, 'boundaries')
    const boundaries = (boundariesEl ? childElements(boundariesEl, 'boundary') : [])
      .map(b => ({ range: b.attrs.range, title: xmlTitle(b) }))
    return { node: { data, children: [] }, attached, boundaries }
  }
  const first = await makeNode(rootEl)
  const queue = [first]
  while (queue.length) {
    const { node, attached, boundaries } = queue.pop()
    for (const topicEl of attached) {
      const child = await makeNode(topicEl)
      node.children.push(child.node)
      queue.push(child)
    }
    applyBoundaries(node, boundaries, lost)
  }
  const relsEl = firstChild(sheetEl, 'relationships')
  const rels = (relsEl ? childElements(relsEl, 'relationship') : [])
    .map(r => ({ from: r.attrs.end1, to: r.attrs.end2, title: xmlTitle(r) }))
  linkRelationships(rels, byId, lost)
  return first.node
}

// Reads one sheet (by index) of an XMind file: { root, lost, sheets }.
export async function readXmind(bytes, sheetIndex = 0) {
  const archive = await openArchive(bytes)
  const index = Math.max(0, Math.min(archive.titles.length - 1, Number(sheetIndex) || 0))
  const lost = new LossReport()
  const root = archive.kind === 'json'
    ? await readJsonSheet(archive, archive.sheets[index], lost)
    : await readXmlSheet(archive, archive.sheetEls[index], lost)
  lost.add('个画布未显示', archive.titles.length - 1)
  return { root, lost: lost.list(), sheets: archive.titles, sheet: index }
}

export async function parseXmindBytes(bytes) {
  return (await readXmind(bytes, 0)).root
}

// ---- Writer ------------------------------------------------------------------------------

function summaryItems(data) {
  return Array.isArray(data.generalization) ? data.generalization
    : data.generalization && typeof data.generalization === 'object' ? [data.generalization] : []
}

function dataUrlImage(url) {
  const m = /^data:image\/(png|jpeg|gif|svg\+xml|webp);base64,([A-Za-z0-9+/=\s]+)$/i.exec(String(url || ''))
  if (!m) return null
  const ext = { png: 'png', jpeg: 'jpg', gif: 'gif', 'svg+xml': 'svg', webp: 'webp' }[m[1].toLowerCase()]
  const binary = atob(m[2].replace(/\s+/g, ''))
  const bytes = new Uint8Array(binary.length)
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i)
  return { ext, bytes }
}

// The map as a neutral topic tree both writers serialise.
function topicsOf(root, resources) {
  const imgMap = record(root).data.imgMap || {}
  const rels = []
  const convert = node => {
    const { data } = record(node)
    const topic = {
      id: typeof data.uid === 'string' && data.uid ? data.uid : newUid(),
      title: htmlToPlainText(data.text),
      note: data.note ? htmlToPlainText(data.note) : '',
      href: typeof data.hyperlink === 'string' ? data.hyperlink : '',
      labels: Array.isArray(data.tag) ? data.tag.map(t => (t && typeof t === 'object' ? String(t.text || '') : String(t))).filter(Boolean) : [],
      markers: (Array.isArray(data.icon) ? data.icon : []).map(m => MARKER_OUT.get(m)).filter(Boolean),
      style: styleOut(data),
      image: null,
      children: [],
      summaries: [],
      boundaries: [],
      data
    }
    const image = typeof data.image === 'string' ? (imgMap[data.image] || data.image) : ''
    const decoded = image ? dataUrlImage(image) : null
    if (decoded) {
      const name = newUid().replace(/-/g, '') + '.' + decoded.ext
      resources.push({ name, bytes: decoded.bytes })
      const size = data.imageSize || {}
      topic.image = { src: 'xap:resources/' + name, width: Number(size.width) || undefined, height: Number(size.height) || undefined }
    }
    return topic
  }
  const top = convert(root)
  const stack = [[root, top]]
  while (stack.length) {
    const [node, topic] = stack.pop()
    const { children } = record(node)
    children.forEach((child, index) => {
      const sub = convert(child)
      topic.children.push(sub)
      stack.push([child, sub])
      for (const item of summaryItems(sub.data)) {
        if (item && !Array.isArray(item.range)) topic.summaries.push({ range: [index, index], title: htmlToPlainText(item.text) })
      }
    })
    for (const item of summaryItems(topic.data)) {
      if (item && Array.isArray(item.range) && item.range[1] < children.length) {
        topic.summaries.push({ range: item.range, title: htmlToPlainText(item.text) })
      }
    }
    // Outer frames: runs of neighbouring children sharing one group.
    let k = 0
    while (k < topic.children.length) {
      const frame = topic.children[k].data.outerFrame
      if (!frame || typeof frame !== 'object') {
        k++
        continue
      }
      let j = k
      while (j + 1 < topic.children.length && (topic.children[j + 1].data.outerFrame || {}).groupId === frame.groupId && frame.groupId) j++
      topic.boundaries.push({ range: [k, j], title: typeof frame.text === 'string' ? frame.text : '' })
      k = j + 1
    }
    const targets = Array.isArray(topic.data.associativeLineTargets) ? topic.data.associativeLineTargets : []
    for (const target of targets) {
      const label = topic.data.associativeLineText && topic.data.associativeLineText[target]
      rels.push({ from: topic.id, to: target, title: typeof label === 'string' ? label : '' })
    }
  }
  return { top, rels }
}

function jsonTopic(topic) {
  const out = { id: topic.id, class: 'topic', title: topic.title }
  if (topic.note) out.notes = { plain: { content: topic.note } }
  if (topic.href) out.href = topic.href
  if (topic.labels.length) out.labels = topic.labels
  if (topic.markers.length) out.markers = topic.markers.map(markerId => ({ markerId }))
  if (topic.style) out.style = { id: newUid(), properties: topic.style }
  if (topic.image) out.image = { src: topic.image.src, width: topic.image.width, height: topic.image.height }
  if (topic.children.length || topic.summaries.length) {
    out.children = { attached: topic.children.map(jsonTopic) }
  }
  if (topic.summaries.length) {
    out.children.summary = []
    out.summaries = topic.summaries.map(s => {
      const topicId = newUid()
      out.children.summary.push({ id: topicId, title: s.title })
      return { id: newUid(), range: '(' + s.range[0] + ',' + s.range[1] + ')', topicId }
    })
  }
  if (topic.boundaries.length) {
    out.boundaries = topic.boundaries.map(b => {
      const boundary = { id: newUid(), range: '(' + b.range[0] + ',' + b.range[1] + ')' }
      if (b.title) boundary.title = b.title
      return boundary
    })
  }
  return out
}

function xmlTopic(topic, structureClass) {
  let out = '<topic id="' + xmlEscape(topic.id) + '"'
  if (structureClass) out += ' structure-class="' + xmlEscape(structureClass) + '"'
  if (topic.href) out += ' xlink:href="' + xmlEscape(topic.href) + '"'
  out += '><title>' + xmlEscape(topic.title) + '</title>'
  if (topic.note) out += '<notes><plain>' + xmlEscape(topic.note) + '</plain></notes>'
  if (topic.labels.length) out += '<labels>' + topic.labels.map(l => '<label>' + xmlEscape(l) + '</label>').join('') + '</labels>'
  if (topic.markers.length) out += '<marker-refs>' + topic.markers.map(m => '<marker-ref marker-id="' + xmlEscape(m) + '"/>').join('') + '</marker-refs>'
  if (topic.children.length || topic.summaries.length) {
    out += '<children>'
    if (topic.children.length) out += '<topics type="attached">' + topic.children.map(t => xmlTopic(t)).join('') + '</topics>'
    const ids = topic.summaries.map(() => newUid())
    if (topic.summaries.length) {
      out += '<topics type="summary">' + topic.summaries.map((s, i) => '<topic id="' + ids[i] + '"><title>' + xmlEscape(s.title) + '</title></topic>').join('') + '</topics>'
    }
    out += '</children>'
    if (topic.summaries.length) {
      out += '<summaries>' + topic.summaries.map((s, i) =>
        '<summary id="' + newUid() + '" range="(' + s.range[0] + ',' + s.range[1] + ')" topic-id="' + ids[i] + '"/>').join('') + '</summaries>'
    }
  }
  if (topic.boundaries.length) {
    out += '<boundaries>' + topic.boundaries.map(b => '<boundary id="' + newUid() + '" range="(' + b.range[0] + ',' + b.range[1] + ')">' +
      (b.title ? '<title>' + xmlEscape(b.title) + '</title>' : '') + '</boundary>').join('') + '</boundaries>'
  }
  return out + '</topic>'
}

function xmlRelationships(rels) {
  if (!rels.length) return ''
  return '<relationships>' + rels.map(r => '<relationship id="' + newUid() + '" end1="' + xmlEscape(r.from) + '" end2="' + xmlEscape(r.to) + '">' +
    (r.title ? '<title>' + xmlEscape(r.title) + '</title>' : '') + '</relationship>').join('') + '</relationships>'
}

// Writes the map as an XMind file. With `origin` ({ bytes, sheet }, the file
// it was opened from) the other sheets and every other entry of that archive
// stay as they were; only the shown sheet is replaced.
export async function writeXmind(root, title, origin = null) {
  const resources = []
  const { top, rels } = topicsOf(root, resources)
  const archive = origin && origin.bytes ? await openArchive(origin.bytes) : null
  const zip = archive ? archive.zip : new JSZip()
  const index = archive ? Math.max(0, Math.min(archive.titles.length - 1, Number(origin.sheet) || 0)) : 0
  if (archive && archive.kind === 'xml') {
    const sheetEl = archive.sheetEls[index]
    const rootEl = firstChild(sheetEl, 'topic')
    const relsEl = firstChild(sheetEl, 'relationships')
    const src = archive.xml
    const topicXml = xmlTopic(top, rootEl.attrs['structure-class'])
    const relXml = xmlRelationships(rels)
    let sheetXml
    if (relsEl) {
      const [a, b] = rootEl.start < relsEl.start ? [rootEl, relsEl] : [relsEl, rootEl]
      const first = a === rootEl ? topicXml : relXml
      const second = b === rootEl ? topicXml : relXml
      sheetXml = src.slice(sheetEl.start, a.start) + first + src.slice(a.end, b.start) + second + src.slice(b.end, sheetEl.end)
    } else {
      sheetXml = src.slice(sheetEl.start, rootEl.start) + topicXml + relXml + src.slice(rootEl.end, sheetEl.end)
    }
    zip.file('content.xml', src.slice(0, sheetEl.start) + sheetXml + src.slice(sheetEl.end))
  } else {
    const sheets = archive ? archive.sheets.slice() : []
    const old = sheets[index] && typeof sheets[index] === 'object' ? sheets[index] : null
    const rootTopic = jsonTopic(top)
    rootTopic.structureClass = old && old.rootTopic && old.rootTopic.structureClass ? old.rootTopic.structureClass : 'org.xmind.ui.logic.right'
    const sheet = {
      ...(old || { id: newUid(), class: 'sheet', title: String(title || '画布 1'), topicPositioning: 'fixed' }),
      rootTopic,
      relationships: rels.map(r => {
        const rel = { id: newUid(), end1Id: r.from, end2Id: r.to }
        if (r.title) rel.title = r.title
        return rel
      })
    }
    if (!sheet.relationships.length) delete sheet.relationships
    sheets[index] = sheet
    zip.file('content.json', JSON.stringify(sheets))
    if (!archive) {
      zip.file('metadata.json', JSON.stringify({ creator: { name: 'Velmaris' }, activeSheetId: sheet.id }))
    }
  }
  const manifestText = archive ? await archive.read('manifest.json') : null
  let manifest = null
  try {
    manifest = manifestText ? JSON.parse(manifestText) : null
  } catch (error) {
    manifest = null
  }
  // XMind 8 archives keep pictures elsewhere; only the newer form gets them.
  if (archive && archive.kind === 'xml') return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' })
  for (const res of resources) zip.file('resources/' + res.name, res.bytes)
  if (!archive || manifest) {
    manifest = manifest && typeof manifest === 'object' ? manifest : {}
    const entries = manifest['file-entries'] && typeof manifest['file-entries'] === 'object' ? manifest['file-entries'] : {}
    if (!archive) {
      entries['content.json'] = {}
      entries['metadata.json'] = {}
    }
    for (const res of resources) entries['resources/' + res.name] = {}
    manifest['file-entries'] = entries
    zip.file('manifest.json', JSON.stringify(manifest))
  }
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' })
}
