// OPML outlines: read (outline `text`, `_note`, nested outlines) and written.
import { escapeHtml, htmlToPlainText, plainToNodeText, record, xmlAttr } from './text.js'
import { childElements, firstChild, localName, parseXml, textOf } from './xml.js'

function xmlFail() {
  return new Error('文件格式错误：不是有效的 OPML')
}

// Attributes of an outline that the map shows in its own way.
const SHOWN_ATTRS = new Set(['text', '_note'])
const ATTR_NAME_RE = /^[A-Za-z_][\w.-]{0,63}$/

function outlineNode(el) {
  const text = el.attrs.text !== undefined ? el.attrs.text : el.attrs.title || ''
  const data = { text: plainToNodeText(text), richText: true }
  if (el.attrs._note) data.note = escapeHtml(el.attrs._note)
  const link = el.attrs.htmlUrl || el.attrs.url || el.attrs.xmlUrl || ''
  if (/^(https?|file):/i.test(link)) data.hyperlink = link
  // The rest (feed addresses, types, dates) is kept for writing the file back.
  const kept = {}
  for (const [name, value] of Object.entries(el.attrs)) {
    if (!SHOWN_ATTRS.has(name) && ATTR_NAME_RE.test(name)) kept[name] = value
  }
  if (Object.keys(kept).length) data.opmlAttrs = kept
  return { data, children: [] }
}

// Reads an OPML file: the title is the root, the outlines its descendants.
export function readOpml(xmlText, name) {
  const opmlEl = parseXml(xmlText, xmlFail)
  if (localName(opmlEl.name) !== 'opml') throw new Error('文件格式错误：未找到 <opml> 根元素')
  const body = firstChild(opmlEl, 'body')
  if (!body) throw new Error('文件格式错误：OPML 文件没有 <body>')
  const head = firstChild(opmlEl, 'head')
  const title = head ? textOf(firstChild(head, 'title')).trim() : ''
  const top = childElements(body, 'outline')
  let root
  const stack = []
  // A single top outline named like the title (as the writer puts the map's
  // root) is the root itself.
  if (top.length === 1 && (!title || (top[0].attrs.text || '').trim() === title)) {
    root = outlineNode(top[0])
    stack.push([top[0], root])
  } else {
    const base = String(name || '').replace(/\.[^.]*$/, '').trim()
    root = { data: { text: plainToNodeText(title || base || '中心主题'), richText: true }, children: [] }
    stack.push([body, root])
  }
  while (stack.length) {
    const [el, rec] = stack.pop()
    for (const childEl of childElements(el, 'outline')) {
      const child = outlineNode(childEl)
      rec.children.push(child)
      stack.push([childEl, child])
    }
  }
  return { root, lost: [] }
}

function outlineLines(node, depth, out) {
  const { data, children } = record(node)
  const pad = ' '.repeat(2 * (depth + 2))
  let open = pad + '<outline text="' + xmlAttr(htmlToPlainText(data.text)) + '"'
  const kept = data.opmlAttrs && typeof data.opmlAttrs === 'object' ? data.opmlAttrs : {}
  const link = typeof data.hyperlink === 'string' ? data.hyperlink : ''
  for (const [name, value] of Object.entries(kept)) {
    if (ATTR_NAME_RE.test(name) && !SHOWN_ATTRS.has(name) && !(name === 'url' && link)) open += ' ' + name + '="' + xmlAttr(value) + '"'
  }
  if (link && kept.htmlUrl !== link && kept.xmlUrl !== link) open += ' url="' + xmlAttr(link) + '"'
  const note = data.note ? htmlToPlainText(data.note) : ''
  if (note.trim()) open += ' _note="' + xmlAttr(note) + '"'
  if (!children.length) {
    out.push(open + '/>')
    return
  }
  out.push(open + '>')
  for (const child of children) outlineLines(child, depth + 1, out)
  out.push(pad + '</outline>')
}

export function buildOpml(root) {
  const out = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<opml version="2.0">',
    '  <head>',
    '    <title>' + xmlAttr(htmlToPlainText(record(root).data.text)) + '</title>',
    '  </head>',
    '  <body>'
  ]
  outlineLines(root, 0, out)
  out.push('  </body>', '</opml>')
  return out.join('\n') + '\n'
}
